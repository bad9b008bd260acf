// The main window and its packaged boot screen, as a person sees them.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import {
  startDisplay, makeInstall, launchShell, probes, findWindow, windowGeometry, screenshot, requestClose,
  e2eBinary, releaseBinary, fixturesDir, artifactsDir, cleanup, sleep, exitWithin, withServerPorts,
} from './harness.mjs';

const display = await startDisplay();
after(() => display.stop());
const neverReady = path.join(fixturesDir, 'servers/never_ready.js');

test('the boot screen renders under its policy: text, nonced style, drag bar, and un-nonced style blocked', async () => {
  const install = makeInstall({ binary: e2eBinary, serverScript: neverReady });
  await withServerPorts(async () => {
    const shell = launchShell({ install, display: display.display });
    try {
      await shell.waitForLine(/^\[probe\] .*app:\/\/localhost\/index\.html/, { stream: 'stdout' });
      const boot = probes(shell).find((p) => p.url === 'app://localhost/index.html');
      assert.equal(boot.label, 'main');
      assert.equal(boot.title, 'Brivel');
      assert.equal(boot.bootText, 'Starting Brivel\u2026');
      // The nonced style element applied: the ground colour, the spinner's turn, the drag bar.
      assert.equal(boot.background, 'rgb(8, 9, 11)');
      assert.notEqual(boot.spinnerAnimation, 'none');
      assert.equal(boot.dragRegionHeight, 44);
      // A style element without the nonce is refused by the Content-Security-Policy header.
      assert.equal(boot.unnoncedStyleApplied, false);
      assert.equal(boot.api, 'object');
    } finally {
      await shell.kill();
      cleanup(shell.home);
    }
  });
  cleanup(install);
});

test('the main window opens at 1400 x 900 titled Brivel, and closing it ends the shell cleanly', async () => {
  // The release build waits 90 s for its server, so the boot screen stays while we look.
  const install = makeInstall({ binary: releaseBinary, serverScript: neverReady });
  await withServerPorts(async () => {
    const shell = launchShell({ install, display: display.display });
    try {
      const id = await findWindow(display.display, 'Brivel', { shell });
      const size = windowGeometry(display.display, id);
      assert.deepEqual([size.width, size.height], [1400, 900]);
      // Give the page a moment to load and paint before the picture is taken.
      await sleep(2500);
      screenshot(display.display, path.join(artifactsDir, 'boot-screen.png'));

      requestClose(display.display, id);
      const exit = await exitWithin(shell);
      assert.equal(exit.code, 0);
      assert.equal(existsSync(path.join(shell.dataDir, 'session.json')), false);
    } finally {
      await shell.kill();
      cleanup(shell.home);
    }
  });
  cleanup(install);
});

test('without a display the shell ends with code 101 and leaves nothing behind', async () => {
  const install = makeInstall({ binary: releaseBinary });
  const shell = launchShell({ install, display: '', env: { DISPLAY: '', WAYLAND_DISPLAY: '' } });
  try {
    const exit = await exitWithin(shell);
    assert.equal(exit.code, 101);
    assert.ok(shell.stderr.some((l) => l.startsWith('[shell] error while running Brivel: ')), shell.dump());
    assert.equal(existsSync(shell.dataDir), false);
  } finally {
    cleanup(install, shell.home);
  }
});
