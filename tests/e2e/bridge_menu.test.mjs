// Menu accelerators with the real binary: key presses (XTEST) reach the page as "brivel:menu"
// with the item's id, also while a text field in the page has focus, and reach the boot screen
// while it shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  suiteFixture, makeInstall, launchShell, lockServerPorts, findWindow, patientE2eBinary, xdotool, sleep, cleanup,
} from './harness.mjs';
import { bridgeServer, heldSessionServer, launchBridge, records, waitForRecords } from './bridge_support.mjs';

const { display, install } = await suiteFixture({ serverScript: bridgeServer });

const KEYS = [
  ['ctrl+1', 'go-boards'], ['ctrl+n', 'new-board'], ['ctrl+comma', 'settings'], ['ctrl+2', 'go-projects'],
  ['ctrl+4', 'go-stats'],
];

test('accelerators reach the page as brivel:menu picks', async () => {
  const shell = await launchBridge({ install, display: display.display, mode: 'ready' });
  try {
    for (const [key] of KEYS) xdotool(display.display, 'key', key);
    const picks = await waitForRecords(shell, 'menu', KEYS.length);
    assert.deepEqual(picks.map((r) => r.detail), KEYS.map(([, id]) => id));
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
});

test('accelerators work while a text field has focus, and type nothing into it', async () => {
  const shell = await launchBridge({ install, display: display.display, mode: 'field' });
  try {
    const [focused] = await waitForRecords(shell, 'focused', 1);
    assert.equal(focused.active, 'field');
    xdotool(display.display, 'type', 'ab');
    await waitForRecords(shell, 'input', 2);
    for (const [key] of KEYS) xdotool(display.display, 'key', key);
    const picks = await waitForRecords(shell, 'menu', KEYS.length);
    assert.deepEqual(picks.map((r) => r.detail), KEYS.map(([, id]) => id));
    for (const pick of picks) assert.equal(pick.field, 'ab');
    assert.equal(records(shell, 'input').length, 2, 'no accelerator reached the field as input');
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
});

test('the Edit items act on the focused field through the web view\'s editing commands', async () => {
  const shell = await launchBridge({ install, display: display.display, mode: 'field' });
  try {
    await waitForRecords(shell, 'focused', 1);
    xdotool(display.display, 'type', 'abc');
    await waitForRecords(shell, 'input', 3);
    const steps = [['ctrl+a', null], ['ctrl+x', ''], ['ctrl+v', 'abc'], ['ctrl+v', 'abcabc'], ['ctrl+z', 'abc']];
    let inputs = 3;
    for (const [key, value] of steps) {
      xdotool(display.display, 'key', key);
      if (value === null) continue;
      const seen = await waitForRecords(shell, 'input', ++inputs);
      assert.equal(seen.at(-1).value, value, key);
    }
    assert.deepEqual(records(shell, 'menu'), [], 'editing items are not the page\'s picks');
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
});

// Tells the held-session fixture to go on: creates `name` in the shell's data directory once the
// shell has made that directory.
async function tellFixture(shell, name) {
  while (!existsSync(shell.dataDir)) {
    if (shell.exited) throw new Error(`no data directory\n${shell.dump()}`);
    await sleep(20);
  }
  writeFileSync(path.join(shell.dataDir, name), '');
}

// Launches the probe build on the shell as released (it waits 90 s for its server) with the
// held-session fixture, which starts only when told; resolves once the boot screen has loaded
// and the probe listens there for the first pick. The fixture has not started yet, so the boot
// screen stays however long that took. The caller holds the port lock.
async function launchOnBootScreen(install) {
  const shell = launchShell({ install, display: display.display, env: { BRIVEL_BRIDGE_MODE: '' } });
  try {
    await shell.waitForLine(/^\[probe\] \{"label":"main","url":"app:\/\/localhost\/index\.html"/, { stream: 'stdout', timeout: 90000 });
    return shell;
  } catch (error) {
    await shell.kill();
    cleanup(shell.home);
    throw error;
  }
}

// Presses Ctrl+2 in the focused main window and waits until the boot screen's page has
// received it as "go-projects".
async function pickOnBootScreen(shell) {
  xdotool(display.display, 'windowfocus', '--sync', await findWindow(display.display, 'Brivel', { shell }));
  xdotool(display.display, 'key', 'ctrl+2');
  await shell.waitForLine('[probe-menu] main app://localhost/index.html go-projects', { stream: 'stdout', timeout: 60000 });
}

// A later pick reaches the server's page, alone: one kept for it from the boot screen would
// have come first.
async function expectOnlyLaterPicksOnServerPage(shell) {
  await waitForRecords(shell, 'loaded', 1, 60000);
  xdotool(display.display, 'key', 'ctrl+3');
  await waitForRecords(shell, 'menu', 1);
  assert.deepEqual(records(shell, 'menu').map((r) => r.detail), ['go-assets']);
}

test('a pick while the window waits for the server\'s page goes to the boot screen\'s page', async () => {
  // The server is ready and the window on its way to the session URL, whose answer the
  // fixture holds: the boot screen stays while the window waits for the server's page.
  const held = makeInstall({ binary: patientE2eBinary, serverScript: heldSessionServer, extraServerFiles: [bridgeServer] });
  const unlock = await lockServerPorts();
  let shell;
  try {
    shell = await launchOnBootScreen(held);
    await tellFixture(shell, 'start');
    await waitForRecords(shell, 'session-held', 1, 60000);
    await unlock();
    await pickOnBootScreen(shell);
    await tellFixture(shell, 'release-session');
    await expectOnlyLaterPicksOnServerPage(shell);
  } finally {
    await unlock();
    await shell?.kill();
    cleanup(shell?.home, held);
  }
});

test('a pick while the boot screen shows is not kept for the server\'s page', async () => {
  // The pick comes before the server has even started.
  const held = makeInstall({ binary: patientE2eBinary, serverScript: heldSessionServer, extraServerFiles: [bridgeServer] });
  const unlock = await lockServerPorts();
  let shell;
  try {
    shell = await launchOnBootScreen(held);
    await pickOnBootScreen(shell);
    await tellFixture(shell, 'start');
    await waitForRecords(shell, 'session-held', 1, 60000);
    await unlock();
    await tellFixture(shell, 'release-session');
    await expectOnlyLaterPicksOnServerPage(shell);
  } finally {
    await unlock();
    await shell?.kill();
    cleanup(shell?.home, held);
  }
});
