// The close guard with the real binary: a window manager's close of the main window (a
// WM_DELETE_WINDOW message), Ctrl+Q and Ctrl+W, with a page that is not ready, ready, saving
// first, or reloading.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { suiteFixture, makeInstall, requestClose, exitWithin, xdotool, sleep, cleanup } from './harness.mjs';
import { bridgeServer, reloadServer, launchBridge, records, waitForRecords } from './bridge_support.mjs';

const { display, install } = await suiteFixture({ serverScript: bridgeServer });

async function withShell(mode, body, shellInstall = install, env = {}) {
  const shell = await launchBridge({ install: shellInstall, display: display.display, mode, env });
  try {
    await body(shell);
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
}

test('a page that is not ready is not asked: the close goes through', async () => {
  await withShell('', async (shell) => {
    requestClose(display.display, shell.window);
    assert.deepEqual(await exitWithin(shell), { code: 0, signal: null });
    assert.deepEqual(records(shell, 'close-requested'), []);
  });
});

test('a ready page holds closes for five seconds after the first', async () => {
  await withShell('ready', async (shell) => {
    const first = Date.now();
    requestClose(display.display, shell.window);
    await waitForRecords(shell, 'close-requested', 1);
    await sleep(first + 3000 - Date.now());
    assert.equal(shell.exited, null, 'held at once');
    requestClose(display.display, shell.window);
    await waitForRecords(shell, 'close-requested', 2);
    await sleep(first + 6000 - Date.now());
    assert.equal(shell.exited, null, 'held again at 3 s');
    requestClose(display.display, shell.window);
    assert.deepEqual(await exitWithin(shell), { code: 0, signal: null });
    assert.equal(records(shell, 'close-requested').length, 2, 'the close at 6 s is not told to the page');
  });
});

test('save then close: the page saves, calls close_after_save, and the shell exits with 0', async () => {
  for (const how of ['window manager', 'Ctrl+Q']) {
    await withShell('ready,save', async (shell) => {
      if (how === 'Ctrl+Q') {
        xdotool(display.display, 'key', 'ctrl+q');
      } else {
        requestClose(display.display, shell.window);
      }
      assert.deepEqual(await exitWithin(shell), { code: 0, signal: null }, how);
      assert.equal(records(shell, 'close-requested').length, 1, how);
      assert.deepEqual(records(shell, 'saved'), [{ kind: 'saved', status: 204 }], how);
      const saved = path.join(shell.dataDir, 'saved.json');
      assert.ok(existsSync(saved), how);
      assert.deepEqual(JSON.parse(readFileSync(saved, 'utf8')), { boards: ['Moodboard'] });
    });
  }
});

test('Ctrl+Q with a ready page is held and the page told, like the close button', async () => {
  await withShell('ready', async (shell) => {
    xdotool(display.display, 'key', 'ctrl+q');
    await waitForRecords(shell, 'close-requested', 1);
    await sleep(300);
    assert.equal(shell.exited, null);
  });
});

test('Ctrl+W (Close Window) with a ready page is held and the page told, like the close button', async () => {
  await withShell('ready', async (shell) => {
    xdotool(display.display, 'key', 'ctrl+w');
    await waitForRecords(shell, 'close-requested', 1);
    // A pick made after the close reaches the page too: the shell and its window are still there.
    xdotool(display.display, 'key', 'ctrl+1');
    const [pick] = await waitForRecords(shell, 'menu', 1);
    assert.equal(pick.detail, 'go-boards');
    assert.equal(shell.exited, null);
    assert.equal(records(shell, 'close-requested').length, 1);
  });
});

// A page that reloads says it is ready on its way out: just before the reload starts (the shell
// must see the call first and the new page's load after it, whatever the timing), or on
// "pagehide", while the outgoing page still runs after the reload has started. Neither arms the
// guard for the reloaded page, which never said it was ready.
for (const [when, name] of [
  ['at-once', 'a reload takes the guard out: a ready page that reloads at once is not asked, the close goes through'],
  ['on-pagehide', 'a page that reports ready as it is replaced does not arm the guard for the next page'],
]) {
  test(name, async () => {
    const reloading = makeInstall({ serverScript: reloadServer, extraServerFiles: [bridgeServer] });
    try {
      await withShell('', async (shell) => {
        await waitForRecords(shell, 'reloaded', 1, 60000);
        requestClose(display.display, shell.window);
        // Not held: a held close would wait for a second one, which never comes.
        assert.deepEqual(await exitWithin(shell), { code: 0, signal: null });
        assert.deepEqual(records(shell, 'close-requested'), []);
      }, reloading, { BRIVEL_RELOAD_READY: when });
    } finally {
      cleanup(reloading);
    }
  });
}
