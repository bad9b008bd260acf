// With every port of the server range taken, the server runs on a port the system assigns,
// and the server, the session file and the main window's navigation all use that one.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  suiteFixture, launchShell, releaseBinary, fixturesDir, cleanup, withServerPorts, holdPorts,
  fixtureRequests, readSessionFile, findWindow, requestClose, firstServerPort, serverPortCount, exitWithin,
} from './harness.mjs';

const { display, install } = await suiteFixture({ binary: releaseBinary, serverScript: path.join(fixturesDir, 'servers/e2e-server.js') });

test('all 20 ports from 41730 taken: the server gets a system-assigned port, and PORT, the URL and session.json agree', () => withServerPorts(async () => {
  const freePorts = await holdPorts(firstServerPort, serverPortCount);
  const shell = launchShell({ install, display: display.display, env: { BRIVEL_FIXTURE_MODE: 'ready' } });
  try {
    const line = await shell.waitForLine(/^\[next\] fixture started pid=\d+ port=\d+ start=0$/, { stream: 'stdout' });
    const port = Number(line.match(/port=(\d+)/)[1]);
    assert.ok(port < firstServerPort || port >= firstServerPort + serverPortCount, `port ${port} is in the held range`);
    assert.ok(port > 0);
    await shell.waitForLine('[next] fixture request /__brivel/session key=match start=0', { stream: 'stdout' });
    const session = readSessionFile(shell.dataDir);
    assert.equal(session.origin, `http://127.0.0.1:${port}`);
    const [request] = fixtureRequests(shell.dataDir).filter((r) => r.url.startsWith('/__brivel/'));
    assert.equal(request.port, port, 'PORT as the server was given it');
    assert.equal(request.host, `127.0.0.1:${port}`, 'the URL the main window was sent to');
    assert.equal(request.url, `/__brivel/session?k=${session.secret}`);

    requestClose(display.display, await findWindow(display.display, 'Brivel', { shell }));
    assert.equal((await exitWithin(shell, 30000)).code, 0, shell.dump());
  } finally {
    await shell.kill();
    await freePorts();
    cleanup(shell.home);
  }
}));
