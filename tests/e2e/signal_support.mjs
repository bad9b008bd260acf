// Shared steps of the termination-signal tests (under Xvfb and under Wayland): the shell's
// server child, and the checks of an exit that went through the whole clean-up.
import assert from 'node:assert/strict';
import { existsSync, readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';

import { exitWithin, waitForProcessGone } from './harness.mjs';

// The pid of the shell's server (its child running server.js), or null when there is none.
export function serverChildPid(shellPid) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (parent !== shellPid) continue;
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args.includes('server.js')) return Number(entry);
    } catch {
      // The process went while we looked.
    }
  }
  return null;
}

// The shell exits with code 0 (not by the signal), its server is gone and no session file is
// left in its data directory.
export async function expectCleanExit(shell, serverPid, what, timeout = 20000) {
  assert.ok(serverPid, `${what}: the server was found before the signal`);
  assert.deepEqual(await exitWithin(shell, timeout), { code: 0, signal: null }, `${what}\n${shell.dump()}`);
  assert.notEqual(await waitForProcessGone(serverPid, 10000), null, `${what}: the server outlived the shell`);
  assert.ok(!existsSync(path.join(shell.dataDir, 'session.json')), `${what}: session.json left behind`);
  assert.ok(!existsSync(path.join(shell.dataDir, 'session.key')), `${what}: session.key left behind`);
}
