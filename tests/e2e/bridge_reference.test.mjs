// The packaged reference server's page with the real binary: menu picks change what it shows,
// and a window manager's close makes it save its workspace into the data folder before the
// window closes; a saved workspace that the page cannot load is never saved over.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';

import {
  suiteFixture, launchShell, lockServerPorts, findWindow, xdotool, requestClose, exitWithin, sleep, cleanup, e2eBinary,
  screenshot, artifactsDir, tempDir, fixturesDir, sourceDir,
} from './harness.mjs';

// The packaged server and page, with an observer that reports when the page is ready and when
// it has acted on a menu pick (tests/fixtures/servers/reference_observed_server.js).
const { display, install } = await suiteFixture({
  binary: e2eBinary, serverScript: path.join(fixturesDir, 'servers/reference_observed_server.js'),
});
copyFileSync(path.join(sourceDir, 'server/server.js'), path.join(install, 'server/reference_server.js'));

const OBSERVED = '[next] reference ';
function observed(shell, kind) {
  return shell.stdout.filter((line) => line.startsWith(OBSERVED))
    .map((line) => JSON.parse(line.slice(OBSERVED.length)))
    .filter((record) => record.kind === kind);
}

// Waits until the page has reported `count` records of `kind`; the wait ends with the test's
// time-out, or at once with the shell's output when the shell exits.
async function waitForObserved(shell, kind, count) {
  for (;;) {
    const found = observed(shell, kind);
    if (found.length >= count) return found;
    if (shell.exited) throw new Error(`shell exited before ${count} "${kind}" reports\n${shell.dump()}`);
    await sleep(20);
  }
}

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
    // The page reports ready once its workspace has loaded: picks before that would be undone
    // by the load, and a close would not wait for a save.
    assert.deepEqual(await waitForObserved(shell, 'ready', 1), [{ kind: 'ready', ok: true }]);
    const window = await findWindow(display.display, 'Brivel', { shell });
    xdotool(display.display, 'windowfocus', '--sync', window);
    const keys = [['ctrl+n', 'new-board'], ['ctrl+n', 'new-board'], ['ctrl+3', 'go-assets'], ['ctrl+comma', 'settings']];
    for (const [key] of keys) xdotool(display.display, 'key', key);
    const picks = await waitForObserved(shell, 'menu', keys.length);
    assert.deepEqual(picks.map((r) => r.detail).sort(), keys.map(([, id]) => id).sort());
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
    requestClose(display.display, await findWindow(display.display, 'Brivel', { shell }));
    assert.deepEqual(await exitWithin(shell), { code: 0, signal: null });
    assert.equal(readFileSync(saved, 'utf8'), text, shell.dump());
  } finally {
    await shell.kill();
    cleanup(home);
  }
});
