// The packaged reference server's page with the real binary: menu picks change what it shows,
// and a window manager's close makes it save its workspace into the data folder before the
// window closes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';

import {
  suiteFixture, launchShell, lockServerPorts, findWindow, xdotool, requestClose, exitWithin, sleep, cleanup, e2eBinary,
  screenshot, artifactsDir,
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
    // The page reports ready as its script starts; its answer takes a few milliseconds.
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
