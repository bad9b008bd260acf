// Menu accelerators with the real binary: key presses (XTEST) reach the page as "brivel:menu"
// with the item's id, also while a text field in the page has focus, and reach the boot screen
// while it shows.
import { test } from 'node:test';
import assert from 'node:assert/strict';

import { writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  suiteFixture, makeInstall, launchShell, lockServerPorts, findWindow, e2eBinary, xdotool, cleanup,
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

test('a pick while the boot screen shows goes to the boot screen; the server\'s page never sees it', async () => {
  // The test build's probe reports the first pick that reaches each page. The fixture holds the
  // session URL, so the boot screen stays while the window waits for the server's page.
  const held = makeInstall({ binary: e2eBinary, serverScript: heldSessionServer, extraServerFiles: [bridgeServer] });
  let shell;
  try {
    const unlock = await lockServerPorts();
    try {
      shell = launchShell({ install: held, display: display.display, env: { BRIVEL_BRIDGE_MODE: '' } });
      await shell.waitForLine(/^\[probe\] .*app:\/\/localhost\/index\.html/, { stream: 'stdout', timeout: 60000 });
      writeFileSync(path.join(shell.dataDir, 'start'), '');
      await waitForRecords(shell, 'session-held', 1, 60000);
    } finally {
      await unlock();
    }
    const window = findWindow(display.display, 'Brivel');
    xdotool(display.display, 'windowfocus', '--sync', window);
    xdotool(display.display, 'key', 'ctrl+2');
    await shell.waitForLine('[probe-menu] main app://localhost/index.html go-projects', { stream: 'stdout' });

    writeFileSync(path.join(shell.dataDir, 'release-session'), '');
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
