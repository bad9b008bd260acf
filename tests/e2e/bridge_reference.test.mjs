// The packaged reference server's page with the real binary: menu picks change what it shows,
// and a window manager's close makes it save its workspace into the data folder before the
// window closes; a saved workspace that the page cannot load is never saved over.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  suiteFixture, launchShell, lockServerPorts, findWindow, xdotool, requestClose, exitWithin, sleep, cleanup, e2eBinary,
  screenshot, artifactsDir, tempDir,
} from './harness.mjs';

const { display, install } = await suiteFixture({ binary: e2eBinary });

test('the reference page follows menu picks and saves before the window closes', async () => {
  const unlock = await lockServerPorts();
  let shell;
  try {
    shell = launchShell({ install, display: display.display, env: { GSETTINGS_BACKEND: 'memory' } });
    await shell.waitForLine(/^\[probe\] \{"label":"main","url":"http:\/\/127\.0\.0\.1:\d+\/"/, { timeout: 60000 });
  } finally {
    await unlock();
  }
  try {
    // The page reports ready once its workspace has loaded, a few milliseconds after it shows.
    await sleep(500);
    const window = findWindow(display.display, 'Brivel');
    xdotool(display.display, 'windowfocus', '--sync', window);
    for (const key of ['ctrl+n', 'ctrl+n', 'ctrl+3', 'ctrl+comma']) xdotool(display.display, 'key', key);
    await sleep(300);
    screenshot(display.display, path.join(artifactsDir, 'bridge-reference-page.png'));
    requestClose(display.display, window);
    assert.deepEqual(await exitWithin(shell), { code: 0, signal: null });
    const saved = path.join(shell.dataDir, 'workspace.json');
    assert.ok(existsSync(saved), shell.dump());
    assert.deepEqual(JSON.parse(readFileSync(saved, 'utf8')), { boards: ['Board 1', 'Board 2'], view: 'assets' });
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
});

test('a saved workspace that the page cannot load is left alone, and the close goes through', async () => {
  const home = tempDir('brivel-home-');
  const dataDir = path.join(home, 'data', 'app.brivel.desktop');
  mkdirSync(dataDir, { recursive: true });
  // Written by a later version, say: the page cannot load it, so it must not report ready and
  // then save its empty starting state over it.
  const saved = path.join(dataDir, 'workspace.json');
  const text = '{"version":2,"boards":[{"name":"Board 1"}]}\n';
  writeFileSync(saved, text);
  const unlock = await lockServerPorts();
  let shell;
  try {
    shell = launchShell({ install, display: display.display, dataHome: home, env: { GSETTINGS_BACKEND: 'memory' } });
    await shell.waitForLine(/^\[probe\] \{"label":"main","url":"http:\/\/127\.0\.0\.1:\d+\/"/, { timeout: 60000 });
  } finally {
    await unlock();
  }
  try {
    // The page has asked for its workspace and been refused.
    await shell.waitForLine('failed to load the workspace: ', { timeout: 20000 });
    requestClose(display.display, findWindow(display.display, 'Brivel'));
    assert.deepEqual(await exitWithin(shell), { code: 0, signal: null });
    assert.equal(readFileSync(saved, 'utf8'), text, shell.dump());
  } finally {
    await shell.kill();
    cleanup(home);
  }
});
