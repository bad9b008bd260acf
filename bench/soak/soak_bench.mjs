#!/usr/bin/env node
// A soak of the release shell under Xvfb, in three phases:
//  1. start -> ready (the server printed its readiness line, the session file is there and the
//     main window has asked the server for its page) -> closed as a person would (the window
//     manager's close button and Ctrl+Q, in turn) -> exit 0, many times over;
//  2. sessions in which the ready server is killed four times: three restarts, then the
//     start-up failure dialog, answered in each of its ways in turn -> exit 1;
//  3. one long session whose page calls the shell's commands back to back while its server
//     prints 10,000 lines a second, then closed.
// After every cycle nothing may be left: no process started with the cycle's environment
// marker (the shell, its server, WebKit's helpers, anything they started) and no session
// file. Anything left is reported as a LEAK at once and makes the run exit non-zero, as does a
// cycle that fails (no readiness, no dialog, a wrong exit code). The shell's own descriptors,
// threads and resident memory are sampled (each cycle in phases 1 and 2, just before the
// close or the dialog's answer; every few seconds in phase 3) and printed as first, last and
// maximum with a few points in between: figures only, nothing passes or fails on them.
//
//   node bench/soak/soak_bench.mjs [--full | --quick] [--cycles=N] [--crash-sessions=N]
//        [--flood-seconds=N] [--flood-rate=N]
//   full (the default): 200 cycles, 50 crash sessions, 20 minutes of flood at 10,000 lines/s;
//   --quick: 10 cycles, 3 crash sessions, 20 seconds. The same options can be given as
//   BRIVEL_SOAK_CYCLES, BRIVEL_SOAK_CRASH_SESSIONS, BRIVEL_SOAK_FLOOD_SECONDS, BRIVEL_SOAK_FLOOD_RATE.
//
// The binary is $BRIVEL_DESKTOP, else build/brivel-desktop; the window manager's close is sent
// with $BRIVEL_X11_CLOSE, else build/tests/e2e/x11-close.
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import {
  startDisplay, makeInstall, launchShell, cleanup, releaseBinary, fixturesDir, lockServerPorts, findWindow,
  requestClose, xdotool, readSessionFile, exitWithin, processGone, dismissStartupFailure, startupFailureTitle,
  setClipboard, sleep,
} from '../../tests/e2e/harness.mjs';
import { bridgeServer, TAG as BRIDGE_TAG } from '../../tests/e2e/bridge_support.mjs';
import { sessionRequest, killServer, statusKiB, median } from '../supervision/supervision_common.mjs';

const argv = process.argv.slice(2);
const quick = argv.includes('--quick');
function setting(name, full, short) {
  const given = argv.find((a) => a.startsWith(`--${name}=`));
  const fromEnv = process.env[`BRIVEL_SOAK_${name.toUpperCase().replaceAll('-', '_')}`];
  const text = given ? given.slice(name.length + 3) : fromEnv;
  if (text !== undefined && text !== '') {
    const value = Number(text);
    if (!Number.isFinite(value) || value < 0) throw new Error(`--${name} must be a number, not ${text}`);
    return value;
  }
  return quick ? short : full;
}
const cycles = setting('cycles', 200, 10);
const crashSessions = setting('crash-sessions', 50, 3);
const floodSeconds = setting('flood-seconds', 20 * 60, 20);
const floodRate = setting('flood-rate', 10000, 10000);
const sampleEveryMs = floodSeconds >= 300 ? 10000 : 2000;

// Every process started by one cycle's shell inherits this variable with the cycle's own value.
const MARK = 'BRIVEL_SOAK_CYCLE';
const runId = `${process.pid}-${Date.now().toString(36)}`;
// How long the cycle's processes may take to go after the shell's exit.
const leftoverGraceMs = 10000;
const sessionFiles = ['session.json', 'session.key'];

const leaks = [];
const failures = [];
// Per phase: the time spent waiting for the port lock, which other tests on the machine share.
const lockWaitMs = {};
const say = (text) => console.log(`[soak] ${text}`);

// ---- Processes and the shell's own figures ----

function commandOf(pid) {
  try {
    const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8').replaceAll('\0', ' ').trim();
    return `${pid} ${comm} (${cmdline.length > 160 ? `${cmdline.slice(0, 160)}...` : cmdline})`;
  } catch {
    return `${pid} (gone)`;
  }
}

// The live processes (zombies count as gone, as in the e2e tests) whose environment carries
// `mark`. A process's environment is the one it was started with, so this finds the cycle's
// processes wherever they were re-parented to.
function markedProcesses(mark) {
  const needle = Buffer.from(`${MARK}=${mark}\0`);
  const found = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    let environ;
    try {
      environ = readFileSync(`/proc/${name}/environ`);
    } catch {
      continue; // gone, or not ours
    }
    for (let at = environ.indexOf(needle); at >= 0; at = environ.indexOf(needle, at + 1)) {
      if (at === 0 || environ[at - 1] === 0) {
        if (!processGone(Number(name))) found.push(Number(name));
        break;
      }
    }
  }
  return found;
}

// Waits up to the grace for the cycle's processes to go; resolves to those still there and how
// long it waited.
async function leftovers(mark) {
  const started = performance.now();
  for (;;) {
    const pids = markedProcesses(mark);
    const waited = performance.now() - started;
    if (pids.length === 0 || waited >= leftoverGraceMs) return { pids, waited };
    await sleep(50);
  }
}

function sample(pid) {
  return {
    fds: readdirSync(`/proc/${pid}/fd`).length,
    threads: statusKiB(pid, 'Threads'),
    rssKiB: statusKiB(pid, 'VmRSS'),
  };
}

// ---- One cycle: a shell with its own marker, driven by `drive`, then the checks ----

// Runs one shell from `install` with `env`. `drive(shell, unlock)` takes it to the point where
// it should end by itself (the port lock is held from the launch until `unlock()` or the
// end); the shell must then exit with `expectCode`. Returns whether the cycle was clean.
async function cycle({ phase, index, display, install, env = {}, expectCode, keepLine, afterExit }, drive) {
  const label = `phase ${phase} cycle ${index + 1}`;
  const mark = `${runId}-${phase}-${index}`;
  const asked = performance.now();
  const unlockPorts = await lockServerPorts();
  lockWaitMs[phase] = (lockWaitMs[phase] ?? 0) + performance.now() - asked;
  let locked = true;
  const unlock = async () => {
    if (!locked) return;
    locked = false;
    await unlockPorts();
  };
  const shell = launchShell({ install, display: display.display, env: { ...env, [MARK]: mark }, keepLine });
  let exitedAlone = false;
  let clean = true;
  const fail = (what) => {
    clean = false;
    failures.push({ label, what });
    say(`FAILED ${label}: ${what}`);
  };
  try {
    await drive(shell, unlock);
    const exit = await exitWithin(shell, 30000);
    exitedAlone = true;
    if (exit.code !== expectCode) {
      fail(`the shell exited with ${JSON.stringify(exit)}, expected code ${expectCode}\n${tail(shell.dump())}`);
    }
  } catch (error) {
    fail(tail(String(error.stack ?? error)));
  } finally {
    await unlock();
    if (!shell.exited) await shell.kill();
    if (afterExit) await afterExit(shell);
    const left = await leftovers(mark);
    if (left.pids.length > 0) {
      clean = false;
      for (const pid of left.pids) {
        const what = `process ${commandOf(pid)} still running ${(left.waited / 1000).toFixed(1)} s after the shell's exit`;
        leaks.push({ label, what });
        say(`LEAK ${label}: ${what}`);
      }
      // Ours (it carries the cycle's marker): ended so that it cannot disturb later cycles.
      for (const pid of left.pids) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {}
      }
    }
    // A killed shell cannot clean up; its session file says nothing about the shell's exit.
    if (exitedAlone) {
      for (const file of sessionFiles) {
        if (existsSync(path.join(shell.dataDir, file))) {
          clean = false;
          const what = `${file} left in the data directory after the shell's exit`;
          leaks.push({ label, what });
          say(`LEAK ${label}: ${what}`);
        }
      }
    }
    cleanup(shell.home);
  }
  return clean;
}

const tail = (text, limit = 4000) => (text.length > limit ? `...${text.slice(-limit)}` : text);

async function waitUntilReady(shell, start) {
  const line = await shell.waitForLine(new RegExp(`^\\[next\\] fixture started pid=\\d+ port=\\d+ start=${start}$`),
    { stream: 'stdout', timeout: 60000 });
  await shell.waitForLine(/Ready in \d+ms$/, { stream: 'stdout', timeout: 60000, from: shell.stdout.indexOf(line) });
  // The session file is written before the main window's navigation, which the fixture sees.
  await sessionRequest(shell, start);
  if (!readSessionFile(shell.dataDir)) throw new Error(`no session.json while server ${start} is ready`);
  return Number(line.match(/pid=(\d+)/)[1]);
}

async function closeAsAPerson(display, how) {
  const window = await findWindow(display.display, 'Brivel');
  if (how === 'Ctrl+Q') {
    xdotool(display.display, 'windowfocus', '--sync', window);
    xdotool(display.display, 'key', 'ctrl+q');
  } else {
    requestClose(display.display, window);
  }
}

// ---- Printing ----

const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
const millis = (ms) => `${ms.toFixed(0)} ms`;

function printSamples(samples, where) {
  if (samples.length === 0) {
    say('  no samples of the shell');
    return;
  }
  const row = (name, key, show) => {
    const values = samples.map((s) => s[key]);
    say(`  shell ${name.padEnd(8)} first ${show(values[0])}  last ${show(values.at(-1))}  max ${show(Math.max(...values))}` +
      `  (${samples.length} samples, ${where})`);
  };
  row('fds', 'fds', String);
  row('threads', 'threads', String);
  row('RSS', 'rssKiB', mib);
  // A few points in between, evenly spread, to show the trend.
  const points = Math.min(samples.length, 11);
  const picks = [...new Set(Array.from({ length: points }, (_, i) => Math.round((i * (samples.length - 1)) / Math.max(1, points - 1))))];
  say(`  trend (${samples[0].at !== undefined ? 'seconds' : 'cycle'}: fds/threads/RSS MiB): ` +
    picks.map((i) => `${samples[i].at !== undefined ? samples[i].at.toFixed(0) : i + 1}: ${samples[i].fds}/${samples[i].threads}/${(samples[i].rssKiB / 1024).toFixed(0)}`).join(', '));
}

const lockWaitText = (phase) => `${seconds(lockWaitMs[phase] ?? 0)} of it waiting for the port lock`;

function printLeaks(phase) {
  const mine = leaks.filter((l) => l.label.startsWith(`phase ${phase} `));
  const failed = failures.filter((f) => f.label.startsWith(`phase ${phase} `));
  say(`  leaks: ${mine.length === 0 ? 'none' : `${mine.length} LEAKED (${[...new Set(mine.map((l) => l.label))].join(', ')})`}` +
    `; failed cycles: ${failed.length === 0 ? 'none' : failed.map((f) => f.label).join(', ')}`);
}

// ---- The phases ----

async function startAndClose(display, install) {
  const samples = [], toReady = [], toExit = [];
  const began = performance.now();
  let clean = 0;
  for (let i = 0; i < cycles; i++) {
    const how = i % 2 === 0 ? 'window manager' : 'Ctrl+Q';
    let closedAt = null;
    const ok = await cycle({ phase: 1, index: i, display, install, env: { BRIVEL_FIXTURE_MODE: 'ready' }, expectCode: 0 }, async (shell, unlock) => {
      const launched = performance.now();
      await waitUntilReady(shell, 0);
      toReady.push(performance.now() - launched);
      await unlock();
      samples.push(sample(shell.child.pid));
      closedAt = performance.now();
      await closeAsAPerson(display, how);
      await exitWithin(shell, 30000);
      toExit.push(performance.now() - closedAt);
    });
    if (ok) clean++;
  }
  const wall = performance.now() - began;
  say(`phase 1: start -> ready -> close -> exit: ${cycles} cycles (${clean} clean) in ${seconds(wall)} ` +
    `(${lockWaitText(1)}), ${seconds(wall / Math.max(1, cycles))} a cycle`);
  if (toReady.length) {
    say(`  start -> ready: median ${millis(median(toReady))}, max ${millis(Math.max(...toReady))}; ` +
      `close -> exit: median ${millis(median(toExit))}, max ${millis(Math.max(...toExit))}`);
  }
  printSamples(samples, 'per cycle, just before the close');
  printLeaks(1);
}

const dialogAnswers = ['return', 'click-quit', 'escape', 'close'];

async function crashSessionsPhase(display, install) {
  // `byServer[n]`: the shell once its n-th server of a session is ready, one entry per session.
  const samples = [], durations = [], byServer = [[], [], [], []];
  const began = performance.now();
  let clean = 0;
  for (let i = 0; i < crashSessions; i++) {
    const how = dialogAnswers[i % dialogAnswers.length];
    let started, ended;
    const ok = await cycle({
      phase: 2, index: i, display, install, env: { BRIVEL_FIXTURE_MODE: 'ready' }, expectCode: 1,
      // "Copy details" leaves xclip serving the clipboard after the shell's exit, as it must;
      // it ends once another program takes the clipboard, which is done here.
      afterExit: () => setClipboard(display.display, `soak ${i}`),
    }, async (shell) => {
      started = performance.now();
      for (let start = 0; start < 4; start++) {
        const pid = await waitUntilReady(shell, start);
        byServer[start].push(sample(shell.child.pid));
        await killServer(pid);
      }
      await findWindow(display.display, startupFailureTitle, { shell });
      samples.push(sample(shell.child.pid));
      await dismissStartupFailure(display.display, how, { shell });
      await exitWithin(shell, 30000);
      ended = performance.now();
    });
    if (ok) {
      clean++;
      durations.push(ended - started);
    }
  }
  const wall = performance.now() - began;
  say(`phase 2: four server crashes (three restarts), then the dialog, answered with ${dialogAnswers.join('/')} in turn: ` +
    `${crashSessions} sessions (${clean} clean) in ${seconds(wall)} (${lockWaitText(2)})`);
  if (durations.length) say(`  a clean session, from the launch to the exit: median ${millis(median(durations))}, max ${millis(Math.max(...durations))}`);
  printSamples(samples, 'per session, with the dialog shown');
  // What each restart adds within a session shows here, before it adds up across sessions.
  if (byServer[0].length) {
    const within = (key, show) => byServer.map((list) => show(median(list.map((s) => s[key])))).join(' / ');
    say(`  within a session, once server 1 / 2 / 3 / 4 is ready (median of the sessions): fds ${within('fds', String)}; ` +
      `threads ${within('threads', String)}; RSS ${within('rssKiB', (kib) => (kib / 1024).toFixed(1))} MiB`);
  }
  printLeaks(2);
}

async function floodPhase(display, install) {
  const samples = [];
  const began = performance.now();
  const flood = { relayed: 0, next: 0, disorder: null };
  let lastLoop = null;
  const floodLine = /^\[next\] soak flood (\d+)$/;
  // Only the lines the driver needs are kept: 10,000 a second would fill its memory.
  const keepLine = (line, stream) => {
    if (stream !== 'stdout') return true;
    const match = floodLine.exec(line);
    if (match) {
      const n = Number(match[1]);
      if (n !== flood.next && flood.disorder === null) flood.disorder = `line ${flood.next} arrived as ${n}`;
      flood.next = n + 1;
      flood.relayed++;
      return false;
    }
    if (line.startsWith(`${BRIDGE_TAG}{"kind":"loop"`)) {
      lastLoop = JSON.parse(line.slice(BRIDGE_TAG.length));
      return false;
    }
    return true;
  };
  let floodCount = null, loopAtClose = null, floodStart = null;
  await cycle({
    phase: 3, index: 0, display, install, expectCode: 0, keepLine,
    env: { BRIVEL_BRIDGE_MODE: 'loop', BRIVEL_SOAK_FLOOD_RATE: String(floodRate), GSETTINGS_BACKEND: 'memory' },
  }, async (shell, unlock) => {
    const serverLine = await shell.waitForLine(/^\[next\] soak flood server pid=\d+$/, { stream: 'stdout', timeout: 60000 });
    const server = Number(serverLine.match(/pid=(\d+)/)[1]);
    await shell.waitForLine(`${BRIDGE_TAG}{"kind":"loaded"`, { stream: 'stdout', timeout: 60000 });
    await unlock();
    process.kill(server, 'SIGUSR2');
    floodStart = performance.now();
    for (;;) {
      if (shell.exited) throw new Error(`the shell exited during the flood: ${JSON.stringify(shell.exited)}\n${tail(shell.dump())}`);
      const at = performance.now() - floodStart;
      samples.push({ at: at / 1000, ...sample(shell.child.pid) });
      if (at >= floodSeconds * 1000) break;
      await sleep(Math.min(sampleEveryMs, floodSeconds * 1000 - at));
    }
    // The flood stops; its last line comes after every flood line, so by then all have arrived.
    process.kill(server, 'SIGUSR2');
    const stopped = await shell.waitForLine(/^\[next\] soak flood stopped /, { stream: 'stdout', timeout: 120000 });
    floodCount = { ...JSON.parse(stopped.slice('[next] soak flood stopped '.length)), relayed: flood.relayed };
    loopAtClose = lastLoop;
    await closeAsAPerson(display, 'window manager');
  });
  const wall = performance.now() - began;
  say(`phase 3: a page calling commands back to back while the server prints ${floodRate} lines/s: ` +
    `${floodSeconds} s of flood, ${seconds(wall)} with start and close`);
  const floodMs = floodStart === null ? 0 : Math.min(performance.now() - floodStart, floodSeconds * 1000);
  if (loopAtClose) {
    say(`  page: ${loopAtClose.calls} calls (${(loopAtClose.calls / Math.max(1, floodMs / 1000)).toFixed(0)} a second), ` +
      `${loopAtClose.unexpected} answered other than expected${loopAtClose.firstUnexpected ? `, first: ${JSON.stringify(loopAtClose.firstUnexpected)}` : ''}`);
    if (loopAtClose.unexpected > 0) {
      failures.push({ label: 'phase 3 cycle 1', what: 'commands answered other than expected' });
      say('FAILED phase 3 cycle 1: commands answered other than expected');
    }
  } else if (floodStart !== null) {
    failures.push({ label: 'phase 3 cycle 1', what: 'the page never reported its calls' });
    say('FAILED phase 3 cycle 1: the page never reported its calls');
  }
  if (floodCount) {
    say(`  server printed ${floodCount.printed} lines in ${floodCount.seconds.toFixed(1)} s ` +
      `(${(floodCount.printed / Math.max(1, floodCount.seconds)).toFixed(0)} a second; ${floodCount.owed} behind schedule when it stopped, ` +
      `as a slow reader holds it back); the shell relayed ${floodCount.relayed}${flood.disorder ? `, OUT OF ORDER: ${flood.disorder}` : ' in order'}`);
    if (floodCount.relayed !== floodCount.printed || flood.disorder) {
      failures.push({ label: 'phase 3 cycle 1', what: 'the flood lines were not relayed each once, in order' });
      say('FAILED phase 3 cycle 1: the flood lines were not relayed each once, in order');
    }
  }
  printSamples(samples, `every ${sampleEveryMs / 1000} s`);
  printLeaks(3);
}

// ---- Run ----

const display = await startDisplay();
const crashInstall = makeInstall({ binary: releaseBinary, serverScript: path.join(fixturesDir, 'servers/e2e-server.js') });
const floodInstall = makeInstall({
  binary: releaseBinary, serverScript: path.join(import.meta.dirname, 'flood_server.js'), extraServerFiles: [bridgeServer],
});
const began = performance.now();
say(`${quick ? 'quick' : 'full'}: ${cycles} start/close cycles, ${crashSessions} crash sessions, ${floodSeconds} s of flood at ${floodRate} lines/s`);
try {
  if (cycles > 0) await startAndClose(display, crashInstall);
  if (crashSessions > 0) await crashSessionsPhase(display, crashInstall);
  if (floodSeconds > 0) await floodPhase(display, floodInstall);
} catch (error) {
  failures.push({ label: 'soak', what: String(error.stack ?? error) });
  say(`FAILED: ${error.stack ?? error}`);
} finally {
  cleanup(crashInstall, floodInstall);
  display.stop();
}
say(`total ${seconds(performance.now() - began)}`);
if (leaks.length > 0) say(`LEAKS FOUND: ${leaks.length}: ${leaks.map((l) => `${l.label}: ${l.what}`).join('; ')}`);
if (failures.length > 0) say(`FAILED CYCLES: ${failures.length}`);
process.exitCode = leaks.length > 0 || failures.length > 0 ? 1 : 0;
