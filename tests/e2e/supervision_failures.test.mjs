// Servers that never become ready: the start-up failure dialog with the server's last lines as
// its details, what each way of dismissing it copies, exit code 1, and nothing left behind;
// the same code when a termination signal ends the shell while the dialog is open.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';
import {
  startDisplay, makeInstall, launchShell, releaseBinary, e2eBinary, fixturesDir, tempDir, cleanup,
  withServerPorts, dismissStartupFailure, setClipboard, readClipboard, startupFailureCopiedText,
  fixtureStarts, waitForProcessGone, exitWithin, sleep, findWindow, startupFailureTitle,
} from './harness.mjs';

const display = await startDisplay();
const serverScript = path.join(fixturesDir, 'servers/e2e-server.js');
// The release build waits 90 s for readiness; servers that never get ready run on the test
// build, whose deadline is 4 s.
const installs = {
  release: makeInstall({ binary: releaseBinary, serverScript }),
  e2e: makeInstall({ binary: e2eBinary, serverScript }),
};
after(() => {
  cleanup(installs.release, installs.e2e);
  display.stop();
});

const clipboardBefore = 'clipboard before the dialog';

// Starts the shell with the fixture in `mode`, with stale session files planted in its data
// directory, and dismisses the failure dialog `how`. Returns what a test checks.
function failedStart(c) {
  return withServerPorts(() => failedStartLocked(c));
}

async function failedStartLocked({ build, mode, how }) {
  const home = tempDir('brivel-home-');
  const dataDir = path.join(home, 'data', 'app.brivel.desktop');
  mkdirSync(dataDir, { recursive: true });
  writeFileSync(path.join(dataDir, 'session.json'), '{"origin":"http://127.0.0.1:1","secret":"stale"}');
  writeFileSync(path.join(dataDir, 'session.key'), 'stale');
  setClipboard(display.display, clipboardBefore);
  const shell = launchShell({ install: installs[build], display: display.display, env: { BRIVEL_FIXTURE_MODE: mode }, dataHome: home });
  try {
    try {
      await dismissStartupFailure(display.display, how, { shell });
    } catch (error) {
      await sleep(200); // the dialog search held the event loop: let the output in
      error.message += `\n${shell.dump()}\nexited: ${JSON.stringify(shell.exited)}`;
      throw error;
    }
    const exit = await exitWithin(shell, 30000);
    const never = shell.stderr.map((l) => l.match(/^\[shell\] server never came up on port (\d+)$/)).find(Boolean);
    assert.ok(never, shell.dump());
    const pids = fixtureStarts(dataDir);
    assert.equal(pids.length, 1, `one server start: ${pids}`);
    return {
      shell,
      exit,
      port: Number(never[1]),
      pid: pids[0],
      clipboard: readClipboard(display.display),
      gone: await waitForProcessGone(pids[0]),
      staleLeft: ['session.json', 'session.key'].filter((f) => existsSync(path.join(dataDir, f))),
    };
  } finally {
    await shell.kill();
    cleanup(home);
  }
}

const started = (pid, port) => `fixture started pid=${pid} port=${port} start=0`;

const failures = [
  {
    name: 'a server that exits before it is ready',
    build: 'release',
    mode: 'exit-before-ready',
    how: 'return',
    details: ({ pid, port }) => `${started(pid, port)}\nfixture failed: no database\nserver exited: Some(3)`,
  },
  {
    // It listens, and prints "Ready in" only with nothing after it or on standard error.
    name: 'a server that never prints the readiness marker',
    build: 'e2e',
    mode: 'no-marker',
    how: 'click-copy',
    details: ({ pid, port }) =>
      `${started(pid, port)}\nfixture waiting for a database that never comes\n \u2713 Ready in\n \u2713 Ready in 5ms`,
  },
  {
    name: 'a server that prints the readiness marker but never accepts',
    build: 'e2e',
    mode: 'marker-no-accept',
    how: 'return',
    details: ({ pid, port }) => `${started(pid, port)}\n \u2713 Ready in 2ms`,
  },
  {
    name: 'a server that writes nothing',
    build: 'e2e',
    mode: 'silent',
    how: 'return',
    details: () => '',
  },
];

for (const c of failures) {
  test(`${c.name}: the dialog's details are its last lines; "Copy details" copies them; exit 1, nothing left`, async () => {
    const r = await failedStart(c);
    assert.equal(r.exit.code, 1, r.shell.dump());
    const details = c.details(r);
    if (c.mode === 'exit-before-ready') {
      assert.equal(r.clipboard, startupFailureCopiedText(details));
    } else {
      // The shell kills a server that never got ready and then copies its lines: the rare
      // watcher that relays the kill first adds its "server exited: None".
      const killed = details === '' ? 'server exited: None' : `${details}\nserver exited: None`;
      assert.ok([details, killed].map(startupFailureCopiedText).includes(r.clipboard), JSON.stringify(r.clipboard));
    }
    assert.notEqual(r.gone, null, `server ${r.pid} still running`);
    assert.deepEqual(r.staleLeft, [], 'stale session files removed, no new one written');
  });
}

const dismissals = [
  { how: 'click-quit', what: 'the "Quit" button' },
  { how: 'escape', what: 'Escape' },
  { how: 'close', what: "a window manager's close request" },
];

for (const d of dismissals) {
  test(`closing the failure dialog with ${d.what} copies nothing and exits with code 1`, async () => {
    const r = await failedStart({ build: 'release', mode: 'exit-before-ready', how: d.how });
    assert.equal(r.exit.code, 1, r.shell.dump());
    assert.equal(r.clipboard, clipboardBefore);
    assert.notEqual(r.gone, null, `server ${r.pid} still running`);
    assert.deepEqual(r.staleLeft, []);
  });
}

// A session that ends (or `kill`) while the dialog waits for an answer: the shell does not wait
// for it, ends at once with the failure's code 1, and still cleans up.
test('a SIGTERM while the failure dialog is open ends the shell at once with code 1, through the clean-up', () =>
  withServerPorts(async () => {
    const home = tempDir('brivel-home-');
    const dataDir = path.join(home, 'data', 'app.brivel.desktop');
    const shell = launchShell({
      install: installs.release, display: display.display, env: { BRIVEL_FIXTURE_MODE: 'exit-before-ready' }, dataHome: home,
    });
    try {
      await findWindow(display.display, startupFailureTitle, { shell });
      const pids = fixtureStarts(dataDir);
      assert.equal(pids.length, 1, `one server start: ${pids}`);
      // Left while the dialog waits: only the exit's clean-up removes them now.
      writeFileSync(path.join(dataDir, 'session.json'), '{"origin":"http://127.0.0.1:1","secret":"stale"}');
      writeFileSync(path.join(dataDir, 'session.key'), 'stale');
      const sent = performance.now();
      shell.child.kill('SIGTERM');
      // The dialog's own answer never came: the signal alone ends the shell, well within the
      // five seconds a signal's close may take.
      assert.deepEqual(await exitWithin(shell, 4000), { code: 1, signal: null }, shell.dump());
      assert.ok(performance.now() - sent < 4000);
      assert.ok(shell.stderr.includes('[shell] SIGTERM received after the start-up failure: exiting'), shell.dump());
      assert.notEqual(await waitForProcessGone(pids[0]), null, `server ${pids[0]} still running`);
      assert.deepEqual(['session.json', 'session.key'].filter((f) => existsSync(path.join(dataDir, f))), []);
    } finally {
      await shell.kill();
      cleanup(home);
    }
  }));
