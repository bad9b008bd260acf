#!/usr/bin/env node
// IPC round trip through the real webview: the release binary under Xvfb starts a fixture
// server whose page calls a granted shell command through window.brivel.invoke, one call
// after the other, and reports the time of each. Every call crosses the page API, the relay
// in its isolated world, the script message handler, the access check and the dispatch, and
// its answer comes back the same way.
//
//   node bench/ipc/ipc_round_trip_bench.mjs [--quick]      (10,000 calls; --quick: 1,000)
//
// The binary is $BRIVEL_DESKTOP, else build/brivel-desktop. Prints figures; asserts nothing.
import path from 'node:path';

import {
  startDisplay, makeInstall, launchShell, cleanup, releaseBinary, lockServerPorts,
} from '../../tests/e2e/harness.mjs';

const quick = process.argv.includes('--quick');
const calls = quick ? 1000 : 10000;
const TAG = '[next] ipc-bench ';

const display = await startDisplay();
// Tests that launch servers may run meanwhile: hold the port lock until ours has bound its port.
const unlock = await lockServerPorts();
const install = makeInstall({ binary: releaseBinary, serverScript: path.join(import.meta.dirname, 'ipc_bench_server.js') });
const shell = launchShell({
  install,
  display: display.display,
  env: { BRIVEL_IPC_BENCH_CALLS: String(calls), BRIVEL_IPC_BENCH_WARMUP: quick ? '100' : '500' },
});

let failed = false;
let locked = true;
try {
  await shell.waitForLine('[next] Ready in', { stream: 'stdout', timeout: 120000 });
  await unlock();
  locked = false;
  const line = await shell.waitForLine(TAG, { stream: 'stdout', timeout: 120000 + calls * 20 });
  const figures = JSON.parse(line.slice(TAG.length));
  if (figures.error) throw new Error(`the page failed: ${figures.error}`);
  const answer = figures.answer.ok ? JSON.stringify(figures.answer.value) : `rejected "${figures.answer.error}"`;
  if (!figures.answer.ok && figures.answer.error.endsWith('not allowed by ACL')) {
    throw new Error(`the benchmark's command was refused by the access check: ${answer}`);
  }
  const ms = (value) => `${value.toFixed(3)} ms`;
  console.log(`[bench] ipc round trip: ${figures.calls} sequential calls of ${figures.command} (answer: ${answer})`);
  console.log(`[bench]   median ${ms(figures.medianMs)}  p90 ${ms(figures.p90Ms)}  p99 ${ms(figures.p99Ms)}  max ${ms(figures.maxMs)}`);
  console.log(`[bench]   mean ${ms(figures.meanMs)}  ${Math.round(figures.callsPerSecond)} calls/s  (total ${ms(figures.totalMs)})`);
  if (figures.clockStepMs >= 0.05) {
    console.log(`[bench]   note: the page's clock steps by ${ms(figures.clockStepMs)}; single-call figures are that coarse`);
  }
} catch (error) {
  failed = true;
  console.error(`[bench] ipc round trip failed: ${error.message}`);
} finally {
  if (locked) await unlock();
  await shell.kill();
  display.stop();
  cleanup(install, shell.home);
}
process.exitCode = failed ? 1 : 0;
