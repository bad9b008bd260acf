// Termination signals with the real binary: SIGTERM, SIGHUP and SIGINT close the main window
// through the close guard, as the close button does, and the shell then leaves through its
// normal exit (code 0, server killed, session files removed).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { performance } from 'node:perf_hooks';

import { suiteFixture, cleanup } from './harness.mjs';
import { bridgeServer, launchBridge, records, waitForRecords } from './bridge_support.mjs';
import { serverChildPid, expectCleanExit } from './signal_support.mjs';

const { display, install } = await suiteFixture({ serverScript: bridgeServer });

const SIGNALS = ['SIGTERM', 'SIGHUP', 'SIGINT'];

async function withShell(mode, body, { ownGroup = false } = {}) {
  const shell = await launchBridge({ install, display: display.display, mode, ownGroup });
  try {
    await body(shell, serverChildPid(shell.child.pid));
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
}

test('a page that is not ready is not asked: the signal ends the shell with 0 after its clean-up', async () => {
  for (const signal of SIGNALS) {
    await withShell('', async (shell, server) => {
      assert.ok(existsSync(path.join(shell.dataDir, 'session.json')), signal);
      shell.child.kill(signal);
      await expectCleanExit(shell, server, signal);
      assert.deepEqual(records(shell, 'close-requested'), [], signal);
      assert.ok(shell.stderr.includes(`[shell] ${signal} received: closing the main window`), signal);
    });
  }
});

test('a ready page is told, saves, calls close_after_save, and the shell exits with 0', async () => {
  for (const signal of SIGNALS) {
    await withShell('ready,save', async (shell, server) => {
      shell.child.kill(signal);
      await expectCleanExit(shell, server, signal);
      assert.equal(records(shell, 'close-requested').length, 1, signal);
      assert.deepEqual(records(shell, 'saved'), [{ kind: 'saved', status: 204 }], signal);
      const saved = path.join(shell.dataDir, 'saved.json');
      assert.deepEqual(JSON.parse(readFileSync(saved, 'utf8')), { boards: ['Moodboard'] }, signal);
    });
  }
});

test('a second signal while the page holds the close ends the shell at once, through the same clean-up', async () => {
  for (const [first, second] of [['SIGTERM', 'SIGTERM'], ['SIGHUP', 'SIGINT'], ['SIGINT', 'SIGINT']]) {
    const what = `${first} then ${second}`;
    await withShell('ready', async (shell, server) => {
      shell.child.kill(first);
      await waitForRecords(shell, 'close-requested', 1);
      assert.equal(shell.exited, null, `${what}: held for the page`);
      shell.child.kill(second);
      await expectCleanExit(shell, server, what);
      assert.ok(shell.stderr.includes(`[shell] ${second} received again: exiting`), `${what}\n${shell.dump()}`);
      assert.ok(!shell.stderr.some((l) => l.includes('did not close within')), `${what}: not ended by the deadline`);
    });
  }
});

test('a ready page that never closes is given its five seconds, then the shell ends with 0', async () => {
  await withShell('ready', async (shell, server) => {
    const sent = performance.now();
    shell.child.kill('SIGTERM');
    await waitForRecords(shell, 'close-requested', 1);
    assert.equal(shell.exited, null, 'held for the page');
    await expectCleanExit(shell, server, 'deadline', 30000);
    // Its five seconds run from the signal's arrival, just after `sent`; a deadline counted from
    // anything later, or none, ends the shell well after this.
    const took = performance.now() - sent;
    assert.ok(took >= 5000, `ended after ${took} ms, before the page's time was up`);
    assert.ok(took < 8000, `ended after ${took} ms`);
    assert.ok(shell.stderr.some((l) => l.includes('[shell] the page did not close within the time it is given')), shell.dump());
  });
});

test("a terminal's Ctrl+C or hang-up, sent to the shell's whole process group, ends the page too: the shell closes at once, and the server is not taken down first", async () => {
  for (const signal of ['SIGINT', 'SIGHUP']) {
    await withShell('ready', async (shell, server) => {
      // WebKit's page process is in the group too and goes with the signal, so the page cannot
      // save: the close must go through as soon as the page is gone, not when the page's time
      // is up. The server, outside the group, lives until the exit.
      const exitedAt = shell.exit.then(() => Date.now());
      const sent = Date.now();
      process.kill(-shell.child.pid, signal);
      await expectCleanExit(shell, server, signal, 30000);
      const took = (await exitedAt) - sent;
      assert.ok(!shell.stderr.some((l) => l.includes('did not close within')), `${signal}: ended by the deadline\n${shell.dump()}`);
      assert.ok(took < 2500, `${signal}: the shell took ${took} ms to close after the page had gone\n${shell.dump()}`);
      assert.ok(shell.stderr.some((l) => l.includes('[shell] the page in the main window is gone')), `${signal}: the page's end was not seen\n${shell.dump()}`);
      assert.ok(!shell.stderr.some((l) => l.includes('server stopped unexpectedly')), `${signal}: not a crash\n${shell.dump()}`);
      assert.equal(shell.stdout.filter((l) => l.startsWith('[next] Ready in ')).length, 1, `${signal}: started once\n${shell.dump()}`);
    }, { ownGroup: true });
  }
});
