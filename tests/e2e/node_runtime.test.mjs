// The server runs on the pinned Node.js runtime, whatever `node` the system has: the build's
// install tree carries that runtime as brivel-node, and the shell reaches the server's page
// with the Node.js of Debian 12 (18.20.4, which refuses the server's command line) first on PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { copyFileSync, existsSync, lstatSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';

import {
  suiteFixture, launchShell, lockServerPorts, findWindow, requestClose, exitWithin, cleanup, e2eBinary, sourceDir,
  tempDir, pinnedRuntime,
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
    requestClose(display.display, await findWindow(display.display, 'Brivel', { shell }));
    assert.deepEqual(await exitWithin(shell), { code: 0, signal: null });
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
});

// Runs the fetch script with its own cache and registry; resolves to { status, stdout, stderr }.
function fetchWith(cache, registry) {
  return new Promise((resolve) => {
    const child = spawn('bash', [fetchNode], {
      env: { ...process.env, BRIVEL_NODE_CACHE: cache, BRIVEL_NPM_REGISTRY: registry },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('exit', (status) => resolve({ status, stdout, stderr }));
  });
}

test('the runtime is checked against its pin before use and fetched only once', async () => {
  const pinnedDir = path.dirname(path.dirname(pinnedRuntime()));
  const cacheEntry = path.basename(path.dirname(pinnedDir));
  const tarballName = `${cacheEntry}.tgz`;
  const tarball = readFileSync(path.join(path.dirname(pinnedDir), tarballName));
  // A registry that counts its requests and serves the real tarball, or one byte changed.
  let served = tarball;
  const requests = [];
  const registry = createServer((request, response) => {
    requests.push(request.url);
    response.end(served);
  });
  await new Promise((resolve) => registry.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${registry.address().port}`;
  const work = tempDir('brivel-fetch-node-');
  try {
    // A tampered download fails loudly and leaves nothing in the cache.
    served = Buffer.from(tarball);
    served[served.length - 10] ^= 0x01;
    const tampered = await fetchWith(path.join(work, 'a'), origin);
    assert.notEqual(tampered.status, 0);
    assert.match(tampered.stderr, /does not match its pin/);
    assert.equal(tampered.stdout, '');
    assert.ok(!existsSync(path.join(work, 'a', cacheEntry, tarballName)));

    // The real one is fetched once; a second call uses the cache.
    served = tarball;
    const first = await fetchWith(path.join(work, 'a'), origin);
    assert.equal(first.status, 0, first.stderr);
    assert.equal(execFileSync(path.join(first.stdout.trim(), 'bin/node'), ['--version']).toString().trim(), `v${pinned('runtime')}`);
    const second = await fetchWith(path.join(work, 'a'), origin);
    assert.equal(second.status, 0, second.stderr);
    assert.equal(second.stdout, first.stdout);
    // The tampered fetch and the real one; the second call fetched nothing.
    const url = `/${cacheEntry.replace(/-[^-]+$/, '')}/-/${tarballName}`;
    assert.deepEqual(requests, [url, url]);

    // A cached tarball that no longer matches the pin is refused, not used.
    const b = path.join(work, 'b', cacheEntry);
    mkdirSync(b, { recursive: true });
    const altered = Buffer.from(tarball);
    altered[100] ^= 0x01;
    writeFileSync(path.join(b, tarballName), altered);
    const refused = await fetchWith(path.join(work, 'b'), origin);
    assert.notEqual(refused.status, 0);
    assert.match(refused.stderr, /does not match its pin/);
    assert.equal(requests.length, 2);

    // An unpacked node that was changed is unpacked again from the checked tarball.
    const c = path.join(work, 'c', cacheEntry);
    mkdirSync(c, { recursive: true });
    copyFileSync(path.join(path.dirname(pinnedDir), tarballName), path.join(c, tarballName));
    const unpacked = await fetchWith(path.join(work, 'c'), origin);
    assert.equal(unpacked.status, 0, unpacked.stderr);
    const node = path.join(unpacked.stdout.trim(), 'bin/node');
    writeFileSync(node, '#!/bin/sh\necho v0.0.0\n');
    const again = await fetchWith(path.join(work, 'c'), origin);
    assert.equal(again.status, 0, again.stderr);
    assert.equal(execFileSync(node, ['--version']).toString().trim(), `v${pinned('runtime')}`);
    assert.equal(requests.length, 2);
  } finally {
    registry.close();
    cleanup(work);
  }
});
