// The server ends with the shell: at an orderly exit the shell kills it and removes the
// session files; when the shell itself is killed, the server's guard ends it.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import {
  suiteFixture, launchShell, releaseBinary, fixturesDir, cleanup, withServerPorts,
  findWindow, requestClose, waitForProcessGone, processGone, readSessionFile, exitWithin,
} from './harness.mjs';

const { display, install } = await suiteFixture({ binary: releaseBinary, serverScript: path.join(fixturesDir, 'servers/e2e-server.js') });

// Starts the shell, waits until its server is ready and the main window has asked for the
// session page, and runs `body` with the shell and the server's pid, all under the port lock.
function withRunningServer(body) {
  return withServerPorts(async () => {
    const shell = launchShell({ install, display: display.display, env: { BRIVEL_FIXTURE_MODE: 'ready' } });
    try {
      const line = await shell.waitForLine(/^\[next\] fixture started pid=\d+ port=\d+ start=0$/, { stream: 'stdout' });
      await shell.waitForLine('[next] fixture request /__brivel/session key=match start=0', { stream: 'stdout' });
      await body(shell, Number(line.match(/pid=(\d+)/)[1]));
    } finally {
      await shell.kill();
      cleanup(shell.home);
    }
  });
}

test('closing the main window while the server runs: exit 0, the server gone, session.json and session.key removed', () =>
  withRunningServer(async (shell, pid) => {
    assert.ok(readSessionFile(shell.dataDir), 'session.json while the server runs');
    // The server may keep a key file of its own; the shell removes it at exit.
    writeFileSync(path.join(shell.dataDir, 'session.key'), 'written by the server');
    requestClose(display.display, await findWindow(display.display, 'Brivel', { shell }));
    const exit = await exitWithin(shell, 30000);
    assert.equal(exit.code, 0, shell.dump());
    assert.notEqual(await waitForProcessGone(pid), null, `server ${pid} outlived the shell`);
    assert.equal(existsSync(path.join(shell.dataDir, 'session.json')), false);
    assert.equal(existsSync(path.join(shell.dataDir, 'session.key')), false);
  }));

test('SIGKILL of the shell: the server ends by itself when its standard input closes', (t) =>
  withRunningServer(async (shell, pid) => {
    assert.equal(processGone(pid), false);
    await shell.kill('SIGKILL');
    const took = await waitForProcessGone(pid, 5000);
    assert.notEqual(took, null, `server ${pid} outlived the killed shell`);
    t.diagnostic(`server ended ${took} ms after the shell was killed`);
  }));
