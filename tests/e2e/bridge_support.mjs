// Shared steps of the page-bridge end-to-end tests: the shell with the bridge fixture server
// (tests/fixtures/servers/bridge_server.js) in a mode, and the records its page reported.
import path from 'node:path';

import { launchShell, fixturesDir, lockServerPorts, findWindow, xdotool } from './harness.mjs';

export const bridgeServer = path.join(fixturesDir, 'servers/bridge_server.js');
// Both run bridge_server.js, which goes beside them in the install (extraServerFiles).
export const heldSessionServer = path.join(fixturesDir, 'servers/bridge_held_session_server.js');
export const reloadServer = path.join(fixturesDir, 'servers/bridge_reload_server.js');
export const TAG = '[next] bridge ';

// Launches the shell whose page runs in `mode` and waits until the page has loaded (and,
// in "ready" mode, reported ready). Resolves to the shell with its main window's id.
export async function launchBridge({ install, display, mode = '', env = {}, ownGroup = false }) {
  const unlock = await lockServerPorts();
  let shell;
  try {
    // The GTK file chooser keeps its settings in memory instead of asking a settings daemon.
    shell = launchShell({ install, display, ownGroup, env: { BRIVEL_BRIDGE_MODE: mode, GSETTINGS_BACKEND: 'memory', ...env } });
    await shell.waitForLine(`${TAG}{"kind":"loaded"`, { timeout: 60000 });
  } finally {
    await unlock();
  }
  if (mode.split(',').includes('ready')) await shell.waitForLine(`${TAG}{"kind":"ready","ok":true`);
  shell.window = await findWindow(display, 'Brivel', { shell });
  xdotool(display, 'windowfocus', '--sync', shell.window);
  return shell;
}

export function records(shell, kind) {
  return shell.stdout
    .filter((line) => line.startsWith(TAG))
    .map((line) => JSON.parse(line.slice(TAG.length)))
    .filter((record) => kind === undefined || record.kind === kind);
}

// Waits until the page has reported `count` records of `kind`; resolves to them.
export async function waitForRecords(shell, kind, count, timeout = 20000) {
  const started = Date.now();
  for (;;) {
    const found = records(shell, kind);
    if (found.length >= count) return found;
    if (shell.exited) throw new Error(`shell exited before ${count} "${kind}" records\n${shell.dump()}`);
    if (Date.now() - started > timeout) throw new Error(`timed out waiting for ${count} "${kind}" records\n${shell.dump()}`);
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}
