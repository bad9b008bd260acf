// Shared by the supervision benchmarks: the release shell with the e2e fixture server on one
// Xvfb display, the fixture's own records, and the shell's CPU and memory from /proc.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import {
  startDisplay, makeInstall, launchShell, cleanup, releaseBinary, fixturesDir, withServerPorts, fixtureRequests,
  waitForProcessGone,
} from '../../tests/e2e/harness.mjs';

export { sleep } from '../../tests/e2e/harness.mjs';
export const quick = process.argv.includes('--quick');
export const clockTicksPerSecond = 100; // USER_HZ on Linux

// Runs `body(shell, { pid, port, session })` against a shell started on `display` with the
// fixture in `mode`, once its first server has had the session request (`session`: the
// fixture's record of it). The port lock is held throughout, so that tests
// launching servers meanwhile cannot take our ports.
export async function withReadyShell({ display, install, mode = 'ready', env = {} }, body) {
  return withServerPorts(async () => {
    const shell = launchShell({ install, display: display.display, env: { BRIVEL_FIXTURE_MODE: mode, ...env } });
    try {
      const line = await shell.waitForLine(/^\[next\] fixture started pid=\d+ port=\d+ start=0$/, { stream: 'stdout', timeout: 60000 });
      const session = await sessionRequest(shell, 0);
      return await body(shell, { pid: Number(line.match(/pid=(\d+)/)[1]), port: Number(line.match(/port=(\d+)/)[1]), session });
    } finally {
      await shell.kill();
      cleanup(shell.home);
    }
  });
}

// Waits for the session request of the `start`-th server and returns the fixture's record of it.
export async function sessionRequest(shell, start) {
  await shell.waitForLine(`[next] fixture request /__brivel/session key=match start=${start}`, { stream: 'stdout', timeout: 60000 });
  return fixtureRequests(shell.dataDir).find((r) => r.start === start && r.url.startsWith('/__brivel/session'));
}

export async function killServer(pid) {
  process.kill(pid, 'SIGKILL');
  await waitForProcessGone(pid);
}

// The shell process's user + system CPU time in milliseconds.
export function cpuMs(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  // utime and stime are the 14th and 15th fields of the whole line, 12th and 13th after the name.
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / clockTicksPerSecond;
}

export function statusKiB(pid, key) {
  const match = readFileSync(`/proc/${pid}/status`, 'utf8').match(new RegExp(`^${key}:\\s+(\\d+)`, 'm'));
  return match ? Number(match[1]) : NaN;
}

export const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

export const ms = (value) => `${value.toFixed(1)} ms`;

// A display and an install of the release shell with the e2e fixture; `run` gets both and
// they are removed afterwards. Errors are printed, never thrown: a benchmark prints figures.
export async function benchmark(name, run) {
  const display = await startDisplay();
  const install = makeInstall({ binary: releaseBinary, serverScript: path.join(fixturesDir, 'servers/e2e-server.js') });
  try {
    await run({ display, install });
  } catch (error) {
    console.error(`[bench] ${name} failed: ${error.stack ?? error}`);
    process.exitCode = 1;
  } finally {
    cleanup(install);
    display.stop();
  }
}
