#!/usr/bin/env node
// Page-bridge figures with the release binary under Xvfb and the bridge fixture server:
//  1. round trip page -> shell -> page of close_guard_ready against the bare bridge round trip
//     of an unknown command (refused by the access check), in interleaved rounds;
//  2. a Ctrl+1 key press sent through XTEST until the page sees "brivel:menu" (the page
//     stamps the event with the wall clock, the driver stamps the press just before xdotool
//     sends it).
//
//   node bench/bridge/bridge_bench.mjs [--quick]   (10,000 calls and 200 presses; --quick: 1,000 and 40)
//
// Prints figures; asserts nothing.
import { spawn } from 'node:child_process';
import path from 'node:path';

import { startDisplay, makeInstall, launchShell, cleanup, releaseBinary, lockServerPorts, findWindow, xdotool } from
  '../../tests/e2e/harness.mjs';

const quick = process.argv.includes('--quick');
const calls = quick ? 1000 : 10000;
const presses = quick ? 40 : 200;
const TAG = '[next] bridge ';
const server = path.resolve(import.meta.dirname, '../../tests/fixtures/servers/bridge_server.js');

const ms = (value) => `${value.toFixed(3)} ms`;
const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];

const display = await startDisplay();
const install = makeInstall({ binary: releaseBinary, serverScript: server });
let failed = false;

async function launch(mode) {
  const unlock = await lockServerPorts();
  try {
    const shell = launchShell({
      install,
      display: display.display,
      env: { BRIVEL_BRIDGE_MODE: mode, BRIVEL_BRIDGE_BENCH_CALLS: String(calls), GSETTINGS_BACKEND: 'memory' },
    });
    await shell.waitForLine(`${TAG}{"kind":"loaded"`, { stream: 'stdout', timeout: 120000 });
    return shell;
  } finally {
    await unlock();
  }
}

const records = (shell, kind) => shell.stdout.filter((l) => l.startsWith(TAG)).map((l) => JSON.parse(l.slice(TAG.length)))
  .filter((r) => r.kind === kind);

try {
  const shell = await launch('bench');
  try {
    const line = await shell.waitForLine(`${TAG}{"kind":"bench"`, { stream: 'stdout', timeout: 120000 + calls * 20 });
    const { guard, unknown, count, group } = JSON.parse(line.slice(TAG.length));
    console.log(`[bench] bridge round trip, ${count} calls each, interleaved in 10 rounds; one sample = mean of ${group} calls`);
    console.log(`[bench]   close_guard_ready   median ${ms(guard.median)}  p99 ${ms(guard.p99)}`);
    console.log(`[bench]   unknown command     median ${ms(unknown.median)}  p99 ${ms(unknown.p99)}`);
    console.log(`[bench]   ratio               median ${(guard.median / unknown.median).toFixed(3)}  p99 ${(guard.p99 / unknown.p99).toFixed(3)}`);
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }

  const keys = await launch('ready');
  try {
    const window = await findWindow(display.display, 'Brivel');
    xdotool(display.display, 'windowfocus', '--sync', window);
    // One xdotool reading commands from its input: no process start between stamp and press.
    const typist = spawn('xdotool', ['-'], { env: { ...process.env, DISPLAY: display.display }, stdio: ['pipe', 'ignore', 'inherit'] });
    const latencies = [];
    for (let i = 0; i < presses; i++) {
      const before = records(keys, 'menu').length;
      const pressed = performance.timeOrigin + performance.now();
      typist.stdin.write('key --delay 0 ctrl+1\n');
      await new Promise((resolve, reject) => {
        const started = Date.now();
        const poll = () => {
          const seen = records(keys, 'menu');
          if (seen.length > before) return resolve(latencies.push(seen[before].at - pressed));
          if (Date.now() - started > 10000) return reject(new Error(`press ${i} never reached the page`));
          setTimeout(poll, 1);
        };
        poll();
      });
    }
    typist.stdin.end();
    const sorted = [...latencies].sort((a, b) => a - b);
    console.log(`[bench] Ctrl+1 (XTEST) -> "brivel:menu" in the page, ${presses} presses`);
    console.log(`[bench]   median ${ms(percentile(sorted, 0.5))}  p90 ${ms(percentile(sorted, 0.9))}  max ${ms(sorted.at(-1))}`);
  } finally {
    await keys.kill();
    cleanup(keys.home);
  }
} catch (error) {
  failed = true;
  console.error(`[bench] bridge benchmark failed: ${error.message}`);
} finally {
  display.stop();
  cleanup(install);
}
process.exitCode = failed ? 1 : 0;
