// A ready server that dies is started again, three times in a session, each time on a port
// reserved afresh with a new key, a new session file and a new navigation of the main window;
// the fourth death ends in the start-up failure dialog. The dead server's port is free again
// (its connections in TIME_WAIT do not hold it), so a restart never moves to a higher port:
// alone it keeps the pages' origin; beside other suites' shells, which may end meanwhile and
// free a lower port, it may move down, never up.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import path from 'node:path';
import {
  suiteFixture, launchShell, releaseBinary, fixturesDir, cleanup, withServerPorts,
  dismissStartupFailure, setClipboard, readClipboard, startupFailureCopiedText, fixtureRequests,
  readSessionFile, waitForProcessGone, captureRawOutput, exitWithin,
} from './harness.mjs';

const { display, install } = await suiteFixture({ binary: releaseBinary, serverScript: path.join(fixturesDir, 'servers/e2e-server.js') });

const clipboardBefore = 'clipboard before the dialog';
const count = (lines, text) => lines.filter((l) => l === text).length;

const endings = [
  { how: 'return', clipboard: startupFailureCopiedText('the server stopped 4 times in this session') },
  { how: 'click-quit', clipboard: clipboardBefore },
];

for (const ending of endings) {
  test(`a ready server killed four times: three restarts, then the dialog (dismissed with ${ending.how})`, () => withServerPorts(async () => {
    setClipboard(display.display, clipboardBefore);
    const shell = launchShell({ install, display: display.display, env: { BRIVEL_FIXTURE_MODE: 'ready' } });
    const raw = captureRawOutput(shell);
    try {
      const servers = [];
      for (let start = 0; start < 4; start++) {
        const line = await shell.waitForLine(new RegExp(`^\\[next\\] fixture started pid=(\\d+) port=(\\d+) start=${start}$`), { stream: 'stdout' });
        const [, pid, port] = line.match(/pid=(\d+) port=(\d+)/).map(Number);
        // The session file is written before the navigation, so it is there once the page asks.
        await shell.waitForLine(`[next] fixture request /__brivel/session key=match start=${start}`, { stream: 'stdout' });
        const session = readSessionFile(shell.dataDir);
        assert.ok(session, 'session.json written');
        assert.equal(session.text, `{"origin":"http://127.0.0.1:${port}","secret":"${session.secret}"}`);
        assert.match(session.secret, /^[0-9a-f]{64}$/);
        assert.equal(session.mode, 0o600);
        const requests = fixtureRequests(shell.dataDir).filter((r) => r.start === start && r.url.startsWith('/__brivel/'));
        assert.deepEqual(requests.map((r) => r.url), [`/__brivel/session?k=${session.secret}`]);
        assert.equal(requests[0].host, `127.0.0.1:${port}`);
        servers.push({ pid, port, key: session.secret });

        process.kill(pid, 'SIGKILL');
        assert.notEqual(await waitForProcessGone(pid), null);
        if (start < 3) {
          const notices = start + 1;
          await shell.waitForLine(new RegExp(`fixture started pid=\\d+ port=\\d+ start=${start + 1}$`), { stream: 'stdout' });
          assert.equal(count(shell.stderr, '[shell] server stopped unexpectedly, starting it again'), notices);
        }
      }
      await dismissStartupFailure(display.display, ending.how, { shell });
      const exit = await exitWithin(shell, 30000);
      assert.equal(exit.code, 1, shell.dump());
      assert.equal(readClipboard(display.display), ending.clipboard);

      for (let i = 1; i < servers.length; i++) {
        assert.ok(servers[i].port <= servers[i - 1].port, `a restart moved to a higher port: ${servers.map((s) => s.port)}`);
      }
      assert.equal(new Set(servers.map((s) => s.key)).size, 4, 'a new key each time');
      assert.equal(count(shell.stderr, '[next] server exited: None'), 4, shell.dump());
      assert.equal(count(shell.stderr, '[shell] server stopped unexpectedly, starting it again'), 3);
      // The keys travel only to the server, the session file and the URL: never through the
      // shell's own output.
      const output = raw.stdout().toString('latin1') + raw.stderr().toString('latin1');
      for (const { key } of servers) assert.equal(output.includes(key), false, 'a session key in the shell output');
      assert.equal(existsSync(path.join(shell.dataDir, 'session.json')), false, 'session.json removed at exit');
    } finally {
      await shell.kill();
      cleanup(shell.home);
    }
  }));
}
