// The server runs on the pinned Node.js runtime, whatever `node` the system has: the build's
// install tree carries that runtime as brivel-node, and the shell reaches the server's page
// with the Node.js of Debian 12 (18.20.4, which refuses the server's command line) first on PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { existsSync, lstatSync } from 'node:fs';
import path from 'node:path';

import {
  suiteFixture, launchShell, lockServerPorts, findWindow, requestClose, exitWithin, cleanup, e2eBinary, sourceDir,
} from './harness.mjs';

const fetchNode = path.join(sourceDir, 'scripts/fetch-node.sh');
const pinned = (role) => execFileSync('bash', [fetchNode, '--version', role]).toString().trim();
const fetched = (role) => execFileSync('bash', [fetchNode, role], { stdio: ['ignore', 'pipe', 'inherit'] }).toString().trim();
const versionOf = (node, env = process.env) => execFileSync(node, ['--version'], { env }).toString().trim();

const { display, install } = await suiteFixture({ binary: e2eBinary });

test('the pinned runtime is a current LTS line, not the Node.js that Debian and Ubuntu ship', () => {
  assert.match(pinned('runtime'), /^24\.\d+\.\d+$/);
  assert.equal(pinned('old-node'), '18.20.4');
});

test("the build's install tree runs the server on the pinned runtime, as a real file", {
  skip: existsSync(path.join(process.env.BRIVEL_INSTALL_DIR ?? path.join(sourceDir, 'install'), 'brivel-node'))
    ? false : 'no install tree here (scripts/build.sh lays it out)',
}, () => {
  const node = path.join(process.env.BRIVEL_INSTALL_DIR ?? path.join(sourceDir, 'install'), 'brivel-node');
  assert.ok(lstatSync(node).isFile(), `${node} is a file of its own, not a link to another node`);
  assert.equal(versionOf(node), `v${pinned('runtime')}`);
});

test('the shell reaches the server page with Node.js 18.20.4 first on PATH', async () => {
  const oldBin = path.join(fetched('old-node'), 'bin');
  const PATH = `${oldBin}:${process.env.PATH}`;
  // The old node is what the system offers here, and it cannot run the server's command line.
  assert.equal(versionOf('node', { ...process.env, PATH }), 'v18.20.4');
  const refused = spawnSync('node', ['--disable-warning=ExperimentalWarning', '-e', '0'], { env: { ...process.env, PATH } });
  assert.equal(refused.status, 9, 'Node.js 18 rejects the option the server is started with');

  assert.equal(versionOf(path.join(install, 'brivel-node')), `v${pinned('runtime')}`);
  const unlock = await lockServerPorts();
  let shell;
  try {
    shell = launchShell({ install, display: display.display, env: { PATH, GSETTINGS_BACKEND: 'memory' } });
    await shell.waitForLine(/^\[probe\] \{"label":"main","url":"http:\/\/127\.0\.0\.1:\d+\/"/, { timeout: 60000 });
  } finally {
    await unlock();
  }
  try {
    assert.ok(!shell.stderr.concat(shell.stdout).some((line) => line.includes('bad option')), shell.dump());
    requestClose(display.display, findWindow(display.display, 'Brivel'));
    assert.deepEqual(await exitWithin(shell), { code: 0, signal: null });
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
});
