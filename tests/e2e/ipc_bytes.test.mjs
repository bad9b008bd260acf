// Raw bytes through the bridge with the real binary: a server page passes ArrayBuffers and
// typed arrays as a command's arguments; the page API carries them as a bytes payload that the
// shell decodes and routes like any call. The fixture prints each outcome, and the shell relays
// those lines as "[next] ipc {...}".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import { startDisplay, makeInstall, launchShell, fixturesDir, cleanup, releaseBinary, lockServerPorts } from './harness.mjs';

const TAG = '[next] ipc ';

function records(shell) {
  return shell.stdout.filter((line) => line.startsWith(TAG)).map((line) => JSON.parse(line.slice(TAG.length)));
}

test('a page\'s ArrayBuffers and typed arrays reach the shell as bytes payloads', async (t) => {
  const display = await startDisplay();
  const install = makeInstall({ binary: releaseBinary, serverScript: path.join(fixturesDir, 'servers/ipc_bytes_server.js') });
  let shell;
  const unlock = await lockServerPorts();
  let locked = true;
  try {
    shell = launchShell({ install, display: display.display });
    await shell.waitForLine(`${TAG}{"kind":"top"`, { timeout: 60000 });
    await unlock();
    locked = false;
    await shell.waitForLine(`${TAG}{"kind":"calls-done"`, { timeout: 60000 });
    const calls = records(shell).filter((r) => r.kind === 'call');
    const byName = (name) => calls.find((r) => r.name === name);
    const trace = () => JSON.stringify(calls, null, 1);

    await t.test('every kind of buffer decodes and runs the window command', () => {
      for (const name of ['Uint8Array', 'ArrayBuffer', 'empty ArrayBuffer', 'offset view', 'DataView', 'Float64Array',
        'large buffer']) {
        const record = byName(name);
        assert.ok(record, `no outcome for ${name}\n${trace()}`);
        assert.equal(record.ok, true, `${name}: ${trace()}`);
        assert.equal(record.value, null);
      }
    });

    await t.test('a shell command given bytes is routed, not refused as malformed', () => {
      const record = byName('shell command with bytes');
      assert.ok(record, trace());
      assert.equal(record.ok, false);
      assert.doesNotMatch(record.error, /invalid IPC message|not allowed by ACL/);
      // Until the command is built it is not found; once built, its argument supply names the
      // bytes payload.
      assert.match(record.error,
        /^(Command close_guard_ready not found|invalid args `ready` for command `close_guard_ready`: command close_guard_ready expected a value for key ready but the IPC call used a bytes payload)$/);
      const plain = byName('shell command with arguments');
      assert.ok(plain, trace());
      if (!plain.ok) assert.doesNotMatch(plain.error, /bytes payload|invalid IPC message/);
    });
  } finally {
    if (locked) await unlock();
    if (shell) await shell.kill();
    display.stop();
    cleanup(install, shell?.home);
  }
});
