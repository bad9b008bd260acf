// Shared helpers of the end-to-end tests: a private Xvfb display, an install directory laid
// out like a release (the binary, brivel-node, server/), the shell as a child process whose
// output lines a test can wait for, and xdotool/ImageMagick for what a person would see.
import { after } from 'node:test';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, copyFileSync, symlinkSync, cpSync, rmSync, existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const sourceDir = process.env.BRIVEL_SOURCE_DIR ?? path.resolve(import.meta.dirname, '../..');
export const releaseBinary = process.env.BRIVEL_DESKTOP ?? path.join(sourceDir, 'build/brivel-desktop');
export const e2eBinary = process.env.BRIVEL_DESKTOP_E2E ?? path.join(sourceDir, 'build/tests/e2e/brivel-desktop-e2e');
// The same probe on the shell as released (it waits 90 s for its server), built beside it.
export const patientE2eBinary = path.join(path.dirname(e2eBinary), 'brivel-desktop-e2e-patient');
export const fixturesDir = path.join(sourceDir, 'tests/fixtures');
export const artifactsDir = path.join(sourceDir, 'artifacts');
// The pinned Node.js runtime that the package ships as brivel-node (scripts/fetch-node.sh):
// the tests run the server on it, whatever `node` the system has. The test build passes its
// path; other callers (benchmarks) fetch it from the cache.
let pinnedNode = process.env.BRIVEL_NODE;
export function pinnedRuntime() {
  pinnedNode ??= path.join(execFileSync('bash', [path.join(sourceDir, 'scripts/fetch-node.sh')],
    { stdio: ['ignore', 'pipe', 'inherit'] }).toString().trim(), 'bin/node');
  return pinnedNode;
}

export function tempDir(prefix = 'brivel-e2e-') {
  return mkdtempSync(path.join(tmpdir(), prefix));
}

// Starts Xvfb on a free display; resolves to { display, stop }.
export function startDisplay() {
  return new Promise((resolve, reject) => {
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', '1600x1000x24', '-nolisten', 'tcp'], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    let text = '';
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        const display = `:${text.trim()}`;
        resolve({ display, stop: () => xvfb.kill('SIGTERM') });
      }
    });
    xvfb.on('error', reject);
    xvfb.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
    setTimeout(() => reject(new Error('Xvfb did not report its display within 10 s')), 10000).unref();
  });
}

// Starts weston with its headless backend on a socket of its own, in a private runtime
// directory (0700, as the Wayland socket's directory must be); resolves to
// { socket, runtimeDir, env, stop }, where `env` is what a client needs to use it alone (no X
// display), or to null with the reason in `startWeston.failure` when weston cannot start on
// this machine.
export async function startWeston() {
  const runtimeDir = tempDir('brivel-wayland-');
  execFileSync('chmod', ['700', runtimeDir]);
  const socket = `brivel-${process.pid}`;
  const log = path.join(runtimeDir, 'weston.log');
  let weston;
  try {
    weston = spawn('weston', ['--backend=headless-backend.so', '--use-pixman', '--width=1600', '--height=1000',
      `--socket=${socket}`, '--idle-time=0', `--log=${log}`], {
      env: { ...process.env, XDG_RUNTIME_DIR: runtimeDir, DISPLAY: undefined, WAYLAND_DISPLAY: undefined },
      stdio: ['ignore', 'ignore', 'ignore'],
    });
  } catch (error) {
    startWeston.failure = `weston cannot be started: ${error.message}`;
    cleanup(runtimeDir);
    return null;
  }
  let exited = null;
  const gone = new Promise((resolve) => {
    weston.on('error', (error) => { exited = `weston cannot be started: ${error.message}`; resolve(); });
    weston.on('exit', (code, signal) => { exited ??= `weston exited (${code ?? signal})`; resolve(); });
  });
  const started = Date.now();
  while (!existsSync(path.join(runtimeDir, socket)) && exited === null && Date.now() - started < 20000) await sleep(50);
  if (exited !== null || !existsSync(path.join(runtimeDir, socket))) {
    const logText = existsSync(log) ? readFileSync(log, 'utf8') : '';
    startWeston.failure = `${exited ?? 'weston made no socket within 20 s'}\n${logText}`;
    if (exited === null) weston.kill('SIGKILL');
    await gone;
    cleanup(runtimeDir);
    return null;
  }
  return {
    socket,
    runtimeDir,
    env: { DISPLAY: undefined, WAYLAND_DISPLAY: socket, XDG_RUNTIME_DIR: runtimeDir, GDK_BACKEND: 'wayland' },
    log: () => (existsSync(log) ? readFileSync(log, 'utf8') : ''),
    stop: async () => {
      if (exited === null) weston.kill('SIGTERM');
      await gone;
      cleanup(runtimeDir);
    },
  };
}

// An install directory: the binary (copied: the shell finds its resources beside its own
// resolved path), brivel-node linked to the pinned runtime, and server/ with the bundled guard
// and the given server script (the bundled one by default).
export function makeInstall({ binary = releaseBinary, serverScript, extraServerFiles = [] } = {}) {
  const dir = tempDir('brivel-install-');
  copyFileSync(binary, path.join(dir, 'brivel-desktop'));
  execFileSync('chmod', ['+x', path.join(dir, 'brivel-desktop')]);
  symlinkSync(pinnedRuntime(), path.join(dir, 'brivel-node'));
  mkdirSync(path.join(dir, 'server'));
  for (const file of readdirSync(path.join(sourceDir, 'server'))) {
    cpSync(path.join(sourceDir, 'server', file), path.join(dir, 'server', file));
  }
  if (serverScript) copyFileSync(serverScript, path.join(dir, 'server', 'server.js'));
  for (const file of extraServerFiles) copyFileSync(file, path.join(dir, 'server', path.basename(file)));
  return dir;
}

// Runs the shell from an install directory on a display. Returns a handle with the output
// lines seen so far and helpers to wait for lines and for the exit. `keepLine(line, stream)`,
// when given, decides which lines are kept (and can be waited for): a long run whose server
// floods its output keeps only the lines it needs, instead of all of them in memory.
// `ownGroup` starts the shell as the leader of a process group of its own, as a terminal
// starts a command, so that a test can signal that whole group as Ctrl+C does.
export function launchShell({ install, display, env = {}, dataHome, keepLine, ownGroup = false }) {
  const home = dataHome ?? tempDir('brivel-home-');
  const child = spawn(path.join(install, 'brivel-desktop'), [], {
    detached: ownGroup,
    cwd: install,
    env: {
      ...process.env,
      DISPLAY: display,
      DBUS_SESSION_BUS_ADDRESS: 'disabled:',
      HOME: home,
      XDG_DATA_HOME: path.join(home, 'data'),
      NO_AT_BRIDGE: '1',
      ...env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const shell = {
    child,
    home,
    dataDir: path.join(home, 'data', 'app.brivel.desktop'),
    stdout: [],
    stderr: [],
    waiters: [],
    exited: null,
  };
  const feed = (stream, list) => {
    let partial = '';
    child[stream].on('data', (chunk) => {
      partial += chunk.toString('utf8');
      let newline;
      while ((newline = partial.indexOf('\n')) >= 0) {
        const line = partial.slice(0, newline);
        partial = partial.slice(newline + 1);
        if (process.env.BRIVEL_E2E_VERBOSE) process.stderr.write(`  ${stream}| ${line}\n`);
        if (keepLine && !keepLine(line, stream)) continue;
        list.push(line);
        shell.waiters = shell.waiters.filter((waiter) => !waiter.check());
      }
    });
  };
  feed('stdout', shell.stdout);
  feed('stderr', shell.stderr);
  shell.exit = new Promise((resolve) => {
    child.on('exit', (code, signal) => {
      shell.exited = { code, signal };
      resolve(shell.exited);
      for (const waiter of shell.waiters) waiter.check();
    });
  });
  // Resolves with the first line (of either stream, or of `stream`) that matches; rejects
  // after `timeout` ms with what was seen.
  shell.waitForLine = (pattern, { timeout = 20000, stream, from = 0 } = {}) =>
    new Promise((resolve, reject) => {
      const lists = stream ? [shell[stream]] : [shell.stdout, shell.stderr];
      const seen = new Set();
      const check = () => {
        for (const list of lists) {
          for (let i = list === shell.stdout && from ? from : 0; i < list.length; i++) {
            const key = `${list === shell.stdout ? 'o' : 'e'}${i}`;
            if (seen.has(key)) continue;
            seen.add(key);
            const match = typeof pattern === 'string' ? list[i].includes(pattern) : list[i].match(pattern);
            if (match) {
              clearTimeout(timer);
              resolve(list[i]);
              return true;
            }
          }
        }
        if (shell.exited) {
          clearTimeout(timer);
          reject(new Error(`shell exited (${JSON.stringify(shell.exited)}) before ${pattern}\n${shell.dump()}`));
          return true;
        }
        return false;
      };
      const timer = setTimeout(() => {
        shell.waiters = shell.waiters.filter((w) => w.check !== check);
        reject(new Error(`timed out waiting for ${pattern}\n${shell.dump()}`));
      }, timeout);
      if (!check()) shell.waiters.push({ check });
    });
  shell.dump = () => `--- stdout\n${shell.stdout.join('\n')}\n--- stderr\n${shell.stderr.join('\n')}`;
  shell.kill = (signal = 'SIGKILL') => {
    if (!shell.exited) child.kill(signal);
    return shell.exit;
  };
  return shell;
}

// Probe lines of the test build: parsed JSON objects.
export function probes(shell) {
  return shell.stdout.filter((l) => l.startsWith('[probe] ')).map((l) => JSON.parse(l.slice(8)));
}

export function xdotool(display, ...args) {
  return execFileSync('xdotool', args, { env: { ...process.env, DISPLAY: display } }).toString().trim();
}

// Resolves to the id of the visible window with exactly this title, once there is one. It sets
// no time limit of its own: a window that a loaded machine is slow to show is waited for as
// long as the test may run. When `shell` is given and exits before the window shows, it fails
// at once with the shell's output; while it waits, it says so now and then, so that a test
// ended by its time-out shows what it was waiting for.
export async function findWindow(display, title, { shell } = {}) {
  const started = Date.now();
  let told = started;
  for (;;) {
    const ids = await new Promise((resolve) => {
      execFile('xdotool', ['search', '--onlyvisible', '--name', `^${title}$`], { env: { ...process.env, DISPLAY: display } },
        (error, stdout) => resolve(error ? [] : stdout.toString().trim().split('\n').filter(Boolean)));
    });
    if (ids.length > 0) return ids[0];
    if (shell?.exited) {
      throw new Error(`the shell exited (${JSON.stringify(shell.exited)}) before a window "${title}" showed\n${shell.dump()}`);
    }
    if (Date.now() - told >= 30000) {
      told = Date.now();
      process.stderr.write(`[harness] still no visible window "${title}" after ${Math.round((told - started) / 1000)} s\n`);
    }
    await sleep(100);
  }
}

export function windowGeometry(display, id) {
  const out = xdotool(display, 'getwindowgeometry', '--shell', id);
  const get = (key) => Number(out.match(new RegExp(`${key}=(\\d+)`))[1]);
  return { width: get('WIDTH'), height: get('HEIGHT'), x: get('X'), y: get('Y') };
}

export function screenshot(display, file) {
  mkdirSync(path.dirname(file), { recursive: true });
  execFileSync('import', ['-display', display, '-window', 'root', file]);
  return file;
}

export function processAlive(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

export function cleanup(...dirs) {
  for (const dir of dirs) if (dir && existsSync(dir)) rmSync(dir, { recursive: true, force: true });
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

export const x11CloseTool = process.env.BRIVEL_X11_CLOSE ?? path.join(sourceDir, 'build/tests/e2e/x11-close');

// Asks a window to close as a window manager's close button would.
export function requestClose(display, windowId) {
  execFileSync(x11CloseTool, [windowId], { env: { ...process.env, DISPLAY: display } });
}

// --- Server supervision helpers -------------------------------------------------------------

export const serverPortLockFile = '/tmp/brivel-server-tests.lock';
export const firstServerPort = 41730;
export const serverPortCount = 20;

// Takes the machine-wide lock that every test launching servers on the fixed ports holds (the
// unit tests take it too): a launch lets go of its port just before its server binds it, so
// two launches at once could pick the same port. Resolves, once the lock is held, to a
// function that releases it. The lock is held by a `flock` child whose standard input is ours:
// it lets go when we close that input, and also when this process dies.
export function lockServerPorts() {
  return new Promise((resolve, reject) => {
    const holder = spawn('flock', [serverPortLockFile, 'sh', '-c', 'echo locked; exec cat >/dev/null'], {
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    holder.on('error', reject);
    holder.stdout.once('data', () => {
      const gone = new Promise((done) => holder.on('exit', done));
      resolve(async () => {
        holder.stdin.end();
        await gone;
      });
    });
  });
}

// Runs `body` while holding the port lock.
export async function withServerPorts(body) {
  const release = await lockServerPorts();
  try {
    return await body();
  } finally {
    await release();
  }
}

// Takes each of `count` loopback ports from `first` with a listener of ours; resolves to a
// function that closes them. A port that something else holds (a listener, or a connection
// whose ephemeral local port falls in the range) is tried again for a moment and then left
// to it: it is taken either way.
export async function holdPorts(first = firstServerPort, count = serverPortCount) {
  const { createServer } = await import('node:net');
  const servers = [];
  const listen = (port) => new Promise((resolve) => {
    const server = createServer((socket) => socket.destroy());
    server.once('error', () => resolve(null));
    server.listen(port, '127.0.0.1', () => resolve(server));
  });
  let missing = Array.from({ length: count }, (_, i) => first + i);
  const until = Date.now() + 2000;
  while (missing.length > 0) {
    const still = [];
    for (const port of missing) {
      const server = await listen(port);
      if (server) servers.push(server);
      else still.push(port);
    }
    missing = still;
    if (missing.length === 0 || Date.now() >= until) break;
    await sleep(50);
  }
  return () => Promise.all(servers.map((s) => new Promise((resolve) => s.close(resolve))));
}

// True once `pid` names no running process. A zombie counts as gone: the shell's children are
// reaped by whoever adopts them, which in a container may be nobody.
export function processGone(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3) === 'Z';
  } catch {
    return true;
  }
}

// Resolves to the milliseconds it took `pid` to go, or null when it is still there after
// `timeout` ms.
export async function waitForProcessGone(pid, timeout = 5000) {
  const started = Date.now();
  while (!processGone(pid)) {
    if (Date.now() - started >= timeout) return null;
    await sleep(10);
  }
  return Date.now() - started;
}

// The raw bytes of the shell's standard output and error, from the moment of the call. Call it
// right after launchShell, before any output can have arrived.
export function captureRawOutput(shell) {
  const raw = { stdout: [], stderr: [] };
  shell.child.stdout.on('data', (chunk) => raw.stdout.push(chunk));
  shell.child.stderr.on('data', (chunk) => raw.stderr.push(chunk));
  return { stdout: () => Buffer.concat(raw.stdout), stderr: () => Buffer.concat(raw.stderr) };
}

// The X clipboard of a display, through xclip (which keeps serving what it was given after
// the program that set it has gone).
export function setClipboard(display, text) {
  execFileSync('xclip', ['-selection', 'clipboard'], {
    input: text,
    stdio: ['pipe', 'ignore', 'ignore'],
    env: { ...process.env, DISPLAY: display },
  });
}

export function readClipboard(display) {
  return execFileSync('xclip', ['-o', '-selection', 'clipboard'], {
    env: { ...process.env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'pipe'],
  }).toString('utf8');
}

export const startupFailureTitle = "Brivel can't start";

// The text that "Copy details" puts on the clipboard for these details.
export function startupFailureCopiedText(details) {
  return "Brivel couldn't start its engine.\n" +
    'Quit and open Brivel again. If this keeps happening, copy the details and write to support.\n\n' +
    details;
}

// Waits for the start-up failure dialog, then dismisses it one of these ways: 'return' (the
// default response, "Copy details"), 'escape', 'click-copy' or 'click-quit' (the mouse on a
// button), or 'close' (a window manager's close request). Resolves to the dialog's window id.
// The wait for the dialog ends with the test's time-out, or with `shell`'s exit when given.
export async function dismissStartupFailure(display, how, { shell } = {}) {
  const id = await findWindow(display, startupFailureTitle, { shell });
  xdotool(display, 'windowfocus', '--sync', id);
  // Keys go to the focused window through XTEST. Naming the window (`key --window`) would
  // make xdotool look it up again after the press, and when the dialog has already closed it
  // gives up before the release: the key then stays down and repeats into later dialogs.
  switch (how) {
    case 'return':
      xdotool(display, 'key', 'Return');
      break;
    case 'escape':
      xdotool(display, 'key', 'Escape');
      break;
    case 'click-copy':
    case 'click-quit': {
      const at = startupFailureButton(display, id, how === 'click-copy' ? 'copy' : 'quit');
      // `mousemove --sync` waits for the pointer to leave where it is, which it never does when
      // it is there already (a dialog shown again in the same place): xdotool gives up only
      // after 15 s.
      const here = xdotool(display, 'getmouselocation', '--shell');
      const coordinate = (key) => Number(here.match(new RegExp(`^${key}=(\\d+)$`, 'm'))[1]);
      if (coordinate('X') !== at.x || coordinate('Y') !== at.y) {
        xdotool(display, 'mousemove', '--sync', String(at.x), String(at.y));
      }
      xdotool(display, 'click', '1');
      break;
    }
    case 'close':
      requestClose(display, id);
      break;
    default:
      throw new Error(`unknown way to dismiss the dialog: ${how}`);
  }
  return id;
}

// Where to click a button of the start-up failure dialog, in screen coordinates. The two
// buttons share the bottom row of the box in halves, "Copy details" left and "Quit" right.
export function startupFailureButton(display, id, which) {
  const box = windowGeometry(display, id);
  return {
    x: Math.round(box.x + box.width * (which === 'copy' ? 0.25 : 0.75)),
    y: Math.round(box.y + box.height - 16),
  };
}

// What the e2e fixture server (tests/fixtures/servers/e2e-server.js) left in the data
// directory: the pid of each start, in order, and every request it received.
export function fixtureStarts(dataDir) {
  try {
    return readFileSync(path.join(dataDir, 'fixture-starts'), 'utf8').split('\n').filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

export function fixtureRequests(dataDir) {
  try {
    return readFileSync(path.join(dataDir, 'fixture-requests.jsonl'), 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
  } catch {
    return [];
  }
}

// The parsed session.json of a data directory, with its raw text and permission bits, or
// null when there is none.
export function readSessionFile(dataDir) {
  const file = path.join(dataDir, 'session.json');
  if (!existsSync(file)) return null;
  const text = readFileSync(file, 'utf8');
  return { text, mode: statSync(file).mode & 0o777, ...JSON.parse(text) };
}

// The shell's exit, or a failure with its output after `timeout` ms (a hang must not stall
// the suite until ctest's own limit).
// The timer goes with the exit, so that it does not keep a finished script running.
export function exitWithin(shell, timeout = 15000) {
  let timer;
  return Promise.race([
    shell.exit,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`shell did not exit within ${timeout} ms\n${shell.dump()}`)), timeout);
    }),
  ]).finally(() => clearTimeout(timer));
}

// A display and an install directory for one test file, removed when the file's tests end.
export async function suiteFixture({ binary = releaseBinary, serverScript } = {}) {
  const display = await startDisplay();
  const install = makeInstall({ binary, serverScript });
  after(() => {
    cleanup(install);
    display.stop();
  });
  return { display, install };
}
