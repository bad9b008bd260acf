// Menu accelerators with the real binary: key presses (XTEST) reach the page as "brivel:menu"
// with the item's id, also while a text field in the page has focus, and reach the boot screen
// while it shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  suiteFixture, makeInstall, launchShell, lockServerPorts, probes, findWindow, e2eBinary, xdotool, sleep, cleanup,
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
  const started = Date.now();
  while (!existsSync(shell.dataDir)) {
    if (shell.exited || Date.now() - started > 60000) throw new Error(`no data directory\n${shell.dump()}`);
    await sleep(20);
  }
  writeFileSync(path.join(shell.dataDir, name), '');
}

// Launches the test build with the held-session fixture and returns it once the boot screen
// has loaded and the window is on its way to the held session URL; null when, in five tries,
// the boot screen never loaded within 3 s of the launch. The test build gives up on a server
// that is not ready 4 s after the launch, so the fixture must start by then, and once it does
// the shell's navigation may cut a boot screen still loading short.
async function launchOnBootScreen(install) {
  for (let attempt = 1; attempt <= 5; attempt++) {
    const unlock = await lockServerPorts();
    const launched = Date.now();
    const shell = launchShell({
      install, display: display.display,
      env: { BRIVEL_BRIDGE_MODE: '', BRIVEL_HELD_SESSION_START_BY: String(launched + 3000) },
    });
    try {
      let booted = false;
      while (!booted) {
        booted = probes(shell).some((probe) => probe.url === 'app://localhost/index.html');
        if (booted || records(shell, 'started-unasked').length > 0 || shell.exited) break;
        if (Date.now() - launched > 60000) throw new Error(`the shell never went on\n${shell.dump()}`);
        await sleep(20);
      }
      if (booted) {
        await tellFixture(shell, 'start');
        await waitForRecords(shell, 'session-held', 1, 60000);
        return shell;
      }
      await shell.kill();
      cleanup(shell.home);
    } catch (error) {
      await shell.kill();
      cleanup(shell.home);
      throw error;
    } finally {
      await unlock();
    }
  }
  return null;
}

test('a pick while the boot screen shows goes to the boot screen\'s page', async (t) => {
  // The test build's probe reports the first pick that reaches each page. The fixture holds the
  // session URL, so the boot screen stays while the window waits for the server's page.
  const held = makeInstall({ binary: e2eBinary, serverScript: heldSessionServer, extraServerFiles: [bridgeServer] });
  let shell;
  try {
    shell = await launchOnBootScreen(held);
    if (!shell) {
      t.skip('this machine never loaded the boot screen within 3 s of the launch');
      return;
    }
    xdotool(display.display, 'windowfocus', '--sync', findWindow(display.display, 'Brivel'));
    xdotool(display.display, 'key', 'ctrl+2');
    await shell.waitForLine('[probe-menu] main app://localhost/index.html go-projects', { stream: 'stdout' });

    await tellFixture(shell, 'release-session');
    await waitForRecords(shell, 'loaded', 1, 60000);
    // A later pick reaches the server's page; one queued for it earlier would have come first.
    xdotool(display.display, 'key', 'ctrl+3');
    await waitForRecords(shell, 'menu', 1);
    assert.deepEqual(records(shell, 'menu').map((r) => r.detail), ['go-assets']);
  } finally {
    await shell?.kill();
    cleanup(shell?.home, held);
  }
});

test('a pick while the boot screen shows is not kept for the server\'s page', async () => {
  // The release build waits 90 s for its server: the fixture starts only when told, so the
  // boot screen stays as long as the test needs, on any machine.
  const held = makeInstall({ serverScript: heldSessionServer, extraServerFiles: [bridgeServer] });
  const unlock = await lockServerPorts();
  let shell;
  try {
    shell = launchShell({ install: held, display: display.display, env: { BRIVEL_BRIDGE_MODE: '' } });
    xdotool(display.display, 'windowfocus', '--sync', findWindow(display.display, 'Brivel'));
    xdotool(display.display, 'key', 'ctrl+2');
    await tellFixture(shell, 'start');
    await tellFixture(shell, 'release-session');
    await waitForRecords(shell, 'loaded', 1, 60000);
    await unlock();
    xdotool(display.display, 'key', 'ctrl+3');
    await waitForRecords(shell, 'menu', 1);
    assert.deepEqual(records(shell, 'menu').map((r) => r.detail), ['go-assets']);
  } finally {
    await unlock();
    await shell?.kill();
    cleanup(shell?.home, held);
  }
});
