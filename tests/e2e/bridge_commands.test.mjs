// The page commands with the real binary: the export-folder picker (cancelled, two at once, ten
// at once, a folder chosen through the GTK chooser) and argument errors as the page sees them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import path from 'node:path';

import { suiteFixture, xdotool, findWindow, sleep, cleanup, tempDir } from './harness.mjs';
import { bridgeServer, launchBridge, records, waitForRecords } from './bridge_support.mjs';

const { display, install } = await suiteFixture({ serverScript: bridgeServer });
const PICKER = 'Choose where Brivel saves exported files';

function pickers() {
  try {
    return execFileSync('xdotool', ['search', '--onlyvisible', '--name', `^${PICKER}$`], {
      env: { ...process.env, DISPLAY: display.display },
    }).toString().trim().split('\n').filter(Boolean);
  } catch {
    return [];  // xdotool exits with 1 when nothing matches
  }
}

async function waitForPickers(count, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const found = pickers();
    if (found.length === count) return found;
    await sleep(20);
  }
  throw new Error(`expected ${count} pickers, found ${pickers().length}`);
}

test('the export-folder picker: cancelled, two at once, a folder chosen', async () => {
  const shell = await launchBridge({ install, display: display.display, mode: 'pickers' });
  const chosen = path.join(tempDir('brivel-export-'), 'Exports here');
  mkdirSync(chosen);
  try {
    // One picker, cancelled: null, not "".
    const [single] = [await findWindow(display.display, PICKER, { shell })];
    xdotool(display.display, 'windowfocus', '--sync', single);
    xdotool(display.display, 'key', 'Escape');
    const [cancelled] = await waitForRecords(shell, 'picker', 1);
    assert.deepEqual(cancelled, { kind: 'picker', n: 0, ok: true, value: null });

    // Two at once; the page's other calls are answered meanwhile.
    const [first, second] = await waitForPickers(2);
    const [meanwhile] = await waitForRecords(shell, 'while-open', 1);
    assert.deepEqual(meanwhile, { kind: 'while-open', ok: true, value: null });

    xdotool(display.display, 'windowfocus', '--sync', first);
    xdotool(display.display, 'key', 'ctrl+l');
    await sleep(200);
    xdotool(display.display, 'type', '--delay', '5', `${chosen}/`);
    await sleep(200);
    xdotool(display.display, 'key', 'Return');
    const [picked] = (await waitForRecords(shell, 'picker', 2)).slice(1);
    assert.equal(picked.ok, true);
    assert.equal(picked.value, chosen);
    assert.deepEqual(await waitForPickers(1), [second]);

    xdotool(display.display, 'windowfocus', '--sync', second);
    xdotool(display.display, 'key', 'Escape');
    const answers = await waitForRecords(shell, 'picker', 3);
    assert.deepEqual(answers[2], { kind: 'picker', n: 3 - picked.n, ok: true, value: null });
    assert.deepEqual(new Set(answers.slice(1).map((r) => r.n)), new Set([1, 2]));
  } finally {
    await shell.kill();
    cleanup(shell.home, path.dirname(chosen));
  }
});

test('ten pickers open at once, and each is answered when it closes', async () => {
  const shell = await launchBridge({ install, display: display.display, mode: 'many-pickers' });
  try {
    // More than the blocking pool keeps: none of them waits for another to close.
    const open = await waitForPickers(10);
    for (const [i, picker] of open.entries()) {
      xdotool(display.display, 'windowfocus', '--sync', picker);
      xdotool(display.display, 'key', 'Escape');
      const answers = await waitForRecords(shell, 'many-picker', i + 1);
      assert.equal(answers.length, i + 1);
    }
    const answers = await waitForRecords(shell, 'many-picker', 10);
    assert.deepEqual(new Set(answers.map((r) => r.n)), new Set([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]));
    for (const answer of answers) assert.deepEqual({ ok: answer.ok, value: answer.value }, { ok: true, value: null });
    assert.deepEqual(pickers(), []);
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
});

test('argument errors reach the page with their exact texts, and no body runs', async () => {
  const shell = await launchBridge({ install, display: display.display, mode: 'args' });
  try {
    await waitForRecords(shell, 'args-done', 1);
    const calls = records(shell, 'call').map(({ cmd, ok, error, value }) => ({ cmd, ok, error, value }));
    assert.deepEqual(calls, [
      { cmd: 'close_guard_ready', ok: false, value: undefined,
        error: 'invalid args `ready` for command `close_guard_ready`: command close_guard_ready missing required key ready' },
      { cmd: 'close_guard_ready', ok: false, value: undefined,
        error: 'invalid args `ready` for command `close_guard_ready`: [json.exception.type_error.302] type must be boolean, but is string' },
      { cmd: 'close_guard_ready', ok: false, value: undefined,
        error: 'invalid args `ready` for command `close_guard_ready`: [json.exception.type_error.302] type must be boolean, but is null' },
      { cmd: 'choose_export_folder', ok: false, value: undefined,
        error: 'invalid args `current` for command `choose_export_folder`: [json.exception.type_error.302] type must be string, but is number' },
      { cmd: 'close_guard_ready ', ok: false, value: undefined, error: 'Command close_guard_ready  not allowed by ACL' },
      { cmd: 'close_guard_ready', ok: true, value: null, error: undefined },
    ]);
    assert.deepEqual(pickers(), [], 'the bad current opened no picker');
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
});
