// Start-up and idle figures of the shell against a bare WebKitGTK window showing the same
// page, measured in the same run on one Xvfb display:
//  - process start -> boot screen load finished (median of N runs),
//  - the UI process's peak RSS (VmHWM) once the page has loaded,
//  - the main thread's wake-ups (context switches) over an idle interval with the boot
//    screen shown.
// Figures only; nothing here passes or fails on speed.
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { startDisplay, makeInstall, e2eBinary, releaseBinary, fixturesDir, sourceDir, tempDir, cleanup, sleep } from '../../tests/e2e/harness.mjs';

const quick = process.argv.includes('--quick');
const runs = quick ? 3 : 10;
const idleMs = quick ? 2000 : 5000;
const bareBinary = process.env.BRIVEL_BARE_WINDOW ?? path.join(sourceDir, 'build/bench/bench_startup');

function status(pid, key) {
  const text = readFileSync(`/proc/${pid}/status`, 'utf8');
  const match = text.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'));
  return match ? Number(match[1]) : NaN;
}

function mainThreadSwitches(pid) {
  const text = readFileSync(`/proc/${pid}/task/${pid}/status`, 'utf8');
  const get = (key) => Number(text.match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'))[1]);
  return get('voluntary_ctxt_switches') + get('nonvoluntary_ctxt_switches');
}

// `readyPattern` is matched on standard output; null waits `settleMs` after the start instead
// (the release build prints nothing when its page has loaded).
async function measure(command, args, env, readyPattern, measureIdle, settleMs = 3000) {
  const home = tempDir('brivel-bench-');
  const started = process.hrtime.bigint();
  const child = spawn(command, args, {
    env: { ...process.env, ...env, HOME: home, XDG_DATA_HOME: path.join(home, 'data'), DBUS_SESSION_BUS_ADDRESS: 'disabled:' },
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const loadedMs = await new Promise((resolve, reject) => {
    if (!readyPattern) {
      setTimeout(() => resolve(NaN), settleMs);
      return;
    }
    let text = '';
    child.stdout.on('data', (chunk) => {
      text += chunk;
      if (readyPattern.test(text)) resolve(Number(process.hrtime.bigint() - started) / 1e6);
    });
    child.on('exit', () => reject(new Error(`${command} exited before loading`)));
    setTimeout(() => reject(new Error('timed out')), 30000);
  });
  await sleep(300);
  const rssKiB = status(child.pid, 'VmHWM');
  let wakeups = NaN;
  if (measureIdle) {
    const before = mainThreadSwitches(child.pid);
    await sleep(idleMs);
    wakeups = mainThreadSwitches(child.pid) - before;
  }
  child.kill('SIGKILL');
  await new Promise((resolve) => child.on('exit', resolve));
  cleanup(home);
  return { loadedMs, rssKiB, wakeups };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const display = await startDisplay();
const server = path.join(fixturesDir, 'servers/never_ready.js');
// The test build reports the load; the release build, whose server wait lasts 90 s, stays on
// the boot screen undisturbed for the idle measurement.
const install = makeInstall({ binary: e2eBinary, serverScript: server });
const releaseInstall = makeInstall({ binary: releaseBinary, serverScript: server });
try {
  const shell = [], bare = [];
  for (let i = 0; i < runs; i++) {
    bare.push(await measure(bareBinary, [], { DISPLAY: display.display }, /\[bare\] loaded/, false));
    shell.push(await measure(path.join(install, 'brivel-desktop'), [], { DISPLAY: display.display },
      /\[probe-loaded\] main app:\/\/localhost\/index\.html/, false));
  }
  const bareIdle = await measure(bareBinary, [], { DISPLAY: display.display }, /\[bare\] loaded/, true);
  const shellIdle = await measure(path.join(releaseInstall, 'brivel-desktop'), [], { DISPLAY: display.display }, null, true);
  const figure = (list, key) => median(list.map((r) => r[key]));
  const shellLoad = figure(shell, 'loadedMs'), bareLoad = figure(bare, 'loadedMs');
  const shellRss = figure(shell, 'rssKiB'), bareRss = figure(bare, 'rssKiB');
  console.log(`startup: process start -> boot screen loaded, median of ${runs}`);
  console.log(`  shell ${shellLoad.toFixed(1)} ms, bare WebKitGTK ${bareLoad.toFixed(1)} ms, ratio ${(shellLoad / bareLoad).toFixed(2)} (target <= 1.2)`);
  console.log(`  peak RSS of the UI process: shell ${(shellRss / 1024).toFixed(1)} MiB, bare ${(bareRss / 1024).toFixed(1)} MiB, ratio ${(shellRss / bareRss).toFixed(2)} (target <= 1.2)`);
  console.log(`idle: main-thread wake-ups over ${idleMs} ms with the boot screen shown (its spinner animates):`);
  console.log(`  shell ${shellIdle.wakeups}, bare ${bareIdle.wakeups}`);
} finally {
  cleanup(install, releaseInstall);
  display.stop();
}
