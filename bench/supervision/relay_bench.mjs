#!/usr/bin/env node
// The relay of a ready server's output through the shell.
// 1. Throughput: the server prints N lines as fast as its pipe takes them (the shell's reading
//    paces it); the shell relays each as "[next] fixture flood <i>" on its standard output.
//    Checked here: every line arrives, once, in order. Reported: lines per second, the shell's
//    CPU time per line (user + system from /proc/<pid>/stat, the whole process), and its
//    resident memory before and after each of two floods.
// 2. Threads: how many threads the shell runs with a ready server, idle (`ps -T`).
// 3. Long lines: the server prints three lines of 100 MiB each (no line end until the last
//    byte); reported: the shell's resident memory idle and at its highest while they pass
//    (sampled every 20 ms), and whether each arrived whole, byte for byte, as "[next] " + line.
//
//   node bench/supervision/relay_bench.mjs [--quick]  (200,000 lines, 100 MiB; --quick: 20,000, 10 MiB)
//
// The binary is $BRIVEL_DESKTOP, else build/brivel-desktop. Prints figures; asserts nothing.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import { startDisplay, makeInstall, releaseBinary, fixturesDir, cleanup, tempDir } from '../../tests/e2e/harness.mjs';
import { quick, withReadyShell, cpuMs, statusKiB, sleep } from './supervision_common.mjs';

const lines = quick ? 20000 : 200000;
const longLines = 3;
const longLineMiB = quick ? 10 : 100;
const prefix = Buffer.from('[next] fixture flood ');
const done = new RegExp(`^\\[next\\] fixture flood done ${lines} in (\\d+)ms$`);

// The e2e fixture server, plus: on SIGUSR2 it prints the long lines, then "fixture long done".
const longLineServer = `'use strict';
process.on('SIGUSR2', () => {
  const chunk = Buffer.alloc(1024 * 1024, 'x');
  for (let line = 0; line < ${longLines}; line++) {
    for (let i = 0; i < ${longLineMiB}; i++) process.stdout.write(chunk);
    process.stdout.write('\\n');
  }
  process.stdout.write('fixture long done\\n');
});
require('./e2e-server.js');
`;

// Follows the shell's standard output byte by byte: counts the flood lines, notes the first
// one out of order, and resolves when the server's closing line arrives.
function followFlood(stream) {
  let expected = 0;
  let disorder = null;
  let partial = Buffer.alloc(0);
  return new Promise((resolve) => {
    const onData = (chunk) => {
      let data = partial.length ? Buffer.concat([partial, chunk]) : chunk;
      let from = 0;
      for (let at = data.indexOf(0x0a); at >= 0; at = data.indexOf(0x0a, from)) {
        const line = data.subarray(from, at);
        from = at + 1;
        if (!line.subarray(0, prefix.length).equals(prefix)) continue;
        const text = line.subarray(prefix.length).toString('latin1');
        if (text.startsWith('done ')) {
          stream.off('data', onData);
          resolve({ received: expected, disorder, doneLine: line.toString('latin1') });
          return;
        }
        if (disorder === null && Number(text) !== expected) disorder = `line ${expected} arrived as ${text}`;
        expected++;
      }
      partial = data.subarray(from);
    };
    stream.on('data', onData);
  });
}

async function flood(shell, port) {
  const pid = shell.child.pid;
  const cpuBefore = cpuMs(pid);
  const started = performance.now();
  const following = followFlood(shell.child.stdout);
  http.get({ host: '127.0.0.1', port, path: `/flood?n=${lines}` }, (response) => response.resume());
  const result = await following;
  const seconds = (performance.now() - started) / 1000;
  const cpu = cpuMs(pid) - cpuBefore;
  // The harness keeps every line it reads; ours are checked already.
  shell.stdout.length = 0;
  return { ...result, seconds, cpu, rss: statusKiB(pid, 'VmRSS') };
}

// Reads the shell's standard output without keeping it (the harness's line collector would
// hold every long line whole) and checks each long line as it streams past: "[next] ", then
// only "x" up to the line end, of the expected length. Resolves at "[next] fixture long done".
function followLongLines(stream) {
  stream.removeAllListeners('data');
  const expectedLength = longLineMiB * 1024 * 1024;
  const relayPrefix = Buffer.from('[next] ');
  const closing = Buffer.from('[next] fixture long done');
  const xs = Buffer.alloc(1024 * 1024, 'x');
  const results = [];
  let head = Buffer.alloc(0); // the first bytes of the current line
  let length = 0; // bytes of the current line so far
  let clean = true; // every byte after the prefix so far is "x"
  const onlyX = (bytes) => {
    for (let i = 0; i < bytes.length; i += xs.length) {
      const part = bytes.subarray(i, Math.min(bytes.length, i + xs.length));
      if (!part.equals(xs.subarray(0, part.length))) return false;
    }
    return true;
  };
  return new Promise((resolve) => {
    stream.on('data', (chunk) => {
      let from = 0;
      while (from <= chunk.length) {
        const at = chunk.indexOf(0x0a, from);
        const piece = chunk.subarray(from, at < 0 ? chunk.length : at);
        if (head.length < closing.length) head = Buffer.concat([head, piece.subarray(0, closing.length - head.length)]);
        const skip = Math.max(0, relayPrefix.length - length); // prefix bytes in this piece
        if (clean && !onlyX(piece.subarray(skip))) clean = false;
        length += piece.length;
        if (at < 0) return;
        if (head.equals(closing)) {
          resolve(results);
          return;
        }
        const prefixed = head.subarray(0, relayPrefix.length).equals(relayPrefix);
        results.push({ ok: prefixed && clean && length - relayPrefix.length === expectedLength, length });
        head = Buffer.alloc(0);
        length = 0;
        clean = true;
        from = at + 1;
      }
    });
  });
}

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

const display = await startDisplay();
const serverDir = tempDir('brivel-bench-server-');
const serverScript = path.join(serverDir, 'server.js');
writeFileSync(serverScript, longLineServer);
const install = makeInstall({ binary: releaseBinary, serverScript, extraServerFiles: [path.join(fixturesDir, 'servers/e2e-server.js')] });
try {
  await withReadyShell({ display, install }, async (shell, { pid: serverPid, port }) => {
    await sleep(1000); // let the page load and the shell go idle
    const shellPid = shell.child.pid;
    const threads = execFileSync('ps', ['-T', '--no-headers', '-p', String(shellPid)]).toString().trim().split('\n').length;
    console.log(`[bench] threads of the shell with a ready server (ps -T): ${threads}`);

    const rssBefore = statusKiB(shellPid, 'VmRSS');
    // Twice: a one-time rise (buffers, allocator arenas) shows in the first, growth in both.
    const floods = [await flood(shell, port), await flood(shell, port)];
    console.log(`[bench] relay: ${lines} lines from the server through the shell's standard output, twice`);
    floods.forEach((f, i) => {
      const closing = f.doneLine.match(done);
      const complete = f.received === lines && f.disorder === null && closing;
      console.log(`[bench]   flood ${i + 1}: ${complete ? 'every line relayed once, in order' : `INCOMPLETE: ${f.received} lines, ${f.disorder ?? 'in order'}`}; ` +
        `${Math.round(lines / f.seconds)} lines/s (the server had written them all after ${closing ? closing[1] : '?'} ms); shell CPU ${((f.cpu * 1000) / lines).toFixed(2)} us per line (${f.cpu.toFixed(0)} ms in ticks of 10 ms)`);
    });
    console.log(`[bench]   shell RSS ${mib(rssBefore)} before, ${mib(floods[0].rss)} after the first flood, ${mib(floods[1].rss)} after the second`);

    // The long lines come last: their reader replaces the harness's line collector.
    await sleep(500);
    const idle = statusKiB(shellPid, 'VmRSS');
    let highest = idle;
    const sampler = setInterval(() => { highest = Math.max(highest, statusKiB(shellPid, 'VmRSS')); }, 20);
    const following = followLongLines(shell.child.stdout);
    const started = performance.now();
    process.kill(serverPid, 'SIGUSR2');
    const results = await following;
    const seconds = (performance.now() - started) / 1000;
    clearInterval(sampler);
    highest = Math.max(highest, statusKiB(shellPid, 'VmRSS'));
    const after = statusKiB(shellPid, 'VmRSS');
    const whole = results.length === longLines && results.every((r) => r.ok);
    console.log(`[bench] long lines: ${longLines} lines of ${longLineMiB} MiB in ${seconds.toFixed(2)} s; ` +
      `${whole ? 'each relayed whole, byte for byte' : `NOT WHOLE: ${JSON.stringify(results)}`}`);
    console.log(`[bench]   shell RSS idle ${mib(idle)}, highest while they passed ${mib(highest)} (+${mib(highest - idle)}), after ${mib(after)}`);
  });
} catch (error) {
  console.error(`[bench] relay failed: ${error.stack ?? error}`);
  process.exitCode = 1;
} finally {
  cleanup(install, serverDir);
  display.stop();
}
