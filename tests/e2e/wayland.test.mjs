// The real binary on a Wayland compositor (weston's headless backend) with no X display at
// all: start, the server's page in the main window, and the two ways out that need no window
// manager's help: the page closing its window, and a termination signal with a page that
// saves first.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';

import { makeInstall, launchShell, lockServerPorts, startWeston, cleanup } from './harness.mjs';
import { bridgeServer, TAG, records, waitForRecords } from './bridge_support.mjs';
import { serverChildPid, expectCleanExit } from './signal_support.mjs';

const compositor = await startWeston();
// CI installs weston (and sets CI=true), so there a compositor that does not start is a fault
// of the run, not of the machine: every test fails with weston's reason. Elsewhere the tests
// are skipped with it.
const inCI = process.env.CI === 'true';
const westonFailure = compositor ? null : `weston cannot start on this machine: ${startWeston.failure}`;
const skip = westonFailure !== null && !inCI ? westonFailure : false;
let install;
before(() => { install = makeInstall({ serverScript: bridgeServer }); });
after(async () => {
  cleanup(install);
  await compositor?.stop();
});

// The shell on the compositor, its page loaded from the server.
async function launchOnWayland(mode) {
  if (westonFailure !== null) throw new Error(`${westonFailure}\n(CI installs weston, so it must start there)`);
  const release = await lockServerPorts();
  let shell;
  try {
    shell = launchShell({
      install,
      env: { ...compositor.env, BRIVEL_BRIDGE_MODE: mode },
    });
    await shell.waitForLine(`${TAG}{"kind":"loaded"`, { timeout: 60000 });
  } catch (error) {
    shell?.kill();
    throw new Error(`${error.message}\n--- weston log\n${compositor.log()}`);
  } finally {
    await release();
  }
  return shell;
}

async function withShell(mode, body) {
  const shell = await launchOnWayland(mode);
  try {
    await body(shell, serverChildPid(shell.child.pid));
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
}

test('start, the server page, then the page closes its window: exit 0 after the clean-up', { skip }, async () => {
  await withShell('close', async (shell, server) => {
    await expectCleanExit(shell, server, 'close_after_save');
    const [loaded] = records(shell, 'loaded');
    assert.match(loaded.url, /^http:\/\/127\.0\.0\.1:\d+\/$/, 'the server page, not the boot screen');
    // Nothing else closes the window: the page's close_after_save went through (its answer
    // may not reach the server any more, as the page goes with the window).
  });
});

test('SIGTERM with a ready page: it saves and closes, and the shell exits with 0', { skip }, async () => {
  await withShell('ready,save', async (shell, server) => {
    await waitForRecords(shell, 'ready', 1);
    shell.child.kill('SIGTERM');
    await expectCleanExit(shell, server, 'SIGTERM');
    assert.equal(records(shell, 'close-requested').length, 1);
    assert.deepEqual(records(shell, 'saved'), [{ kind: 'saved', status: 204 }]);
    const saved = path.join(shell.dataDir, 'saved.json');
    assert.deepEqual(JSON.parse(readFileSync(saved, 'utf8')), { boards: ['Moodboard'] });
  });
});

test('SIGINT with a page that is not ready ends the shell with 0 at once', { skip }, async () => {
  await withShell('', async (shell, server) => {
    shell.child.kill('SIGINT');
    await expectCleanExit(shell, server, 'SIGINT');
    assert.deepEqual(records(shell, 'close-requested'), []);
  });
});
