#!/usr/bin/env node
// Relay throughput: a ready server prints N lines as fast as its pipe takes them (the shell's
// reading paces it); the shell relays each as "[next] fixture flood <i>" on its standard
// output. Checked here: every line arrives, once, in order. Reported: lines per second, the
// shell's CPU time per line (user + system from /proc/<pid>/stat, the whole process), and its
// resident memory before and after each of two floods (only the last 40 lines are kept, but
// lines read from the server wait in the event channel while the relay is behind).
//
//   node bench/supervision/relay_bench.mjs [--quick]      (200,000 lines; --quick: 20,000)
//
// The binary is $BRIVEL_DESKTOP, else build/brivel-desktop. Prints figures; asserts nothing.
import http from 'node:http';
import { performance } from 'node:perf_hooks';
import { quick, withReadyShell, benchmark, cpuMs, statusKiB, sleep } from './supervision_common.mjs';

const lines = quick ? 20000 : 200000;
const prefix = Buffer.from('[next] fixture flood ');
const done = new RegExp(`^\\[next\\] fixture flood done ${lines} in (\\d+)ms$`);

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

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;

await benchmark('relay throughput', async ({ display, install }) => {
  await withReadyShell({ display, install }, async (shell, { port }) => {
    await sleep(1000); // let the page load and the shell go idle
    const rssBefore = statusKiB(shell.child.pid, 'VmRSS');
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
  });
});
