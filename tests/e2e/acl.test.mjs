// The access check with the real binary: a page served by the shell's server from 127.0.0.1
// calls allowed and refused commands through the bridge, and a cross-origin iframe inside it
// tries every way it has to reach the bridge. The fixture server prints each outcome, and the
// shell relays those lines as "[next] acl {...}".
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';

import {
  startDisplay, makeInstall, launchShell, fixturesDir, cleanup, releaseBinary, lockServerPorts,
} from './harness.mjs';

const TAG = '[next] acl ';

// The records the fixture's pages reported so far, parsed.
function records(shell) {
  return shell.stdout.filter((line) => line.startsWith(TAG)).map((line) => JSON.parse(line.slice(TAG.length)));
}

const notAllowed = (cmd) => `Command ${cmd} not allowed by ACL`;

const WINDOW_COMMANDS = ['plugin:window|start_dragging', 'plugin:window|internal_toggle_maximize'];
const REFUSED = [
  'plugin:event|listen',
  'plugin:window|is_maximized',
  'plugin:window|set_title',
  'plugin:app|version',
  'plugin:path|resolve_directory',
  'plugin:shell|spawn',
  'plugin:updater|check',
  'Update_check',
  'UPDATE_CHECK',
  'update-check',
  'update_check ',
  'update_chec',
  'close_guard_ready\u0000',
];

test('a server page reaches exactly its granted commands, and its iframe reaches nothing', async (t) => {
  const display = await startDisplay();
  const install = makeInstall({ binary: releaseBinary, serverScript: path.join(fixturesDir, 'servers/acl_server.js') });
  let shell;
  // Held until our server has bound its port (its page has loaded): two launches at once
  // could otherwise pick the same port.
  const unlock = await lockServerPorts();
  let locked = true;
  const releasePorts = async () => {
    if (locked) await unlock();
    locked = false;
  };
  try {
    shell = launchShell({ install, display: display.display });
    await shell.waitForLine(`${TAG}{"kind":"top"`, { timeout: 60000 });
    await releasePorts();

    // close_after_save comes last and may close the window, ending the shell before its answer
    // is reported.
    const unlessExited = (promise) => promise.catch((error) => {
      if (!shell.exited) throw error;
    });
    // The page calls close_after_save only once the iframe has reported everything it tried.
    await shell.waitForLine(`${TAG}{"kind":"frame-done"`, { timeout: 90000 });
    await unlessExited(shell.waitForLine(`${TAG}{"kind":"call","cmd":"close_after_save"`, { timeout: 90000 }));
    if (shell.exited) {
      assert.equal(shell.exited.code, 0, `the shell ended otherwise than by closing its window\n${shell.dump()}`);
    }

    const all = records(shell);
    const top = all.find((r) => r.kind === 'top');
    const calls = all.filter((r) => r.kind === 'call');
    const outcome = (cmd) => calls.filter((r) => r.cmd === cmd);
    const trace = () => JSON.stringify(calls, null, 1);

    await t.test('the top page has the bridge, at the server\'s 127.0.0.1 address', () => {
      assert.equal(top.api, 'object');
      assert.match(top.url, /^http:\/\/127\.0\.0\.1:\d+\/__brivel\/session\?k=/);
    });

    await t.test('the shell\'s commands pass the check and reach their own bodies', () => {
      // Each answer is the command's own: neither the access check's refusal nor the framework's
      // "not found" for a command that the shell does not dispatch.
      const [folder] = outcome('choose_export_folder');
      assert.deepEqual(folder, {
        kind: 'call', cmd: 'choose_export_folder', ok: false,
        error: 'invalid args `current` for command `choose_export_folder`: '
          + '[json.exception.type_error.302] type must be string, but is number',
      }, trace());
      const [ready] = outcome('close_guard_ready');
      assert.deepEqual(ready, { kind: 'call', cmd: 'close_guard_ready', ok: true, value: null }, trace());
      // The update check goes to the update server, which may or may not answer here: either its
      // result or its own error.
      const [check] = outcome('update_check');
      assert.ok(check, `no outcome for update_check\n${trace()}`);
      if (check.ok) {
        assert.equal(typeof check.value, 'object', trace());
      } else {
        assert.doesNotMatch(check.error, /^Command /, trace());
      }
      // Nothing was staged unless that check found a release.
      const [restart] = outcome('update_restart');
      assert.ok(restart, `no outcome for update_restart\n${trace()}`);
      assert.equal(restart.ok, false, trace());
      if (!check.ok || check.value?.ready !== true) assert.equal(restart.error, 'no update', trace());
      assert.doesNotMatch(restart.error, /^Command /, trace());
      // close_after_save closes the window: its answer may be lost with the page, but when it
      // came it is null.
      const [last] = outcome('close_after_save');
      if (last) assert.deepEqual(last, { kind: 'call', cmd: 'close_after_save', ok: true, value: null }, trace());
      else assert.ok(shell.exited, `no outcome for close_after_save\n${trace()}`);
    });

    await t.test('the window commands pass the check and answer null', () => {
      for (const cmd of WINDOW_COMMANDS) {
        const records = outcome(cmd);
        assert.ok(records.length > 0, `no outcome for ${cmd}\n${trace()}`);
        for (const record of records) {
          assert.equal(record.ok, true, trace());
          assert.equal(record.value, null);
        }
      }
      assert.equal(outcome('plugin:window|internal_toggle_maximize').length, 2);
    });

    await t.test('every other command is refused by the access check, by its exact name', () => {
      for (const cmd of REFUSED) {
        const [record] = outcome(cmd);
        assert.ok(record, `no outcome for ${JSON.stringify(cmd)}\n${trace()}`);
        assert.equal(record.ok, false, trace());
        assert.equal(record.error, notAllowed(cmd));
      }
    });

    await t.test('the cross-origin iframe cannot reach the bridge', () => {
      const frame = all.filter((r) => r.kind === 'frame');
      const done = all.find((r) => r.kind === 'frame-done');
      assert.ok(done, shell.dump());
      assert.match(done.origin, /^http:\/\/127\.0\.0\.1:\d+$/);
      assert.notEqual(done.origin, new URL(top.url).origin);
      assert.equal(frame.length, done.count);
      const names = frame.map((r) => r.name);
      for (const name of ['window.brivel', 'webkit.messageHandlers.fw_ipc', 'parent.brivel', 'parent.document.dispatchEvent',
        'top.document', 'direct postMessage to the handler', 'fw-ipc-reply events']) {
        assert.ok(names.includes(name), `attempt ${name} not reported`);
      }
      for (const attempt of frame) assert.equal(attempt.reached, false, `${attempt.name}: ${attempt.detail}`);
    });
  } finally {
    await releasePorts();
    if (shell) await shell.kill();
    display.stop();
    cleanup(install, shell?.home);
  }
});
