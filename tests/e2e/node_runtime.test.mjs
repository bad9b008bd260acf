// The server runs on the pinned Node.js runtime, whatever `node` the system has: the build's
// install tree carries that runtime as brivel-node, and the shell reaches the server's page
// with the Node.js of Debian 12 (18.20.4, which refuses the server's command line) first on PATH.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { copyFileSync, existsSync, lstatSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { gunzipSync, gzipSync } from 'node:zlib';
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

// Runs the fetch script with its own cache, and an npm whose configuration is only the registry
// given (and a cache of its own for each call, so that no call takes another's download);
// resolves to { status, stdout, stderr }.
let npmCaches = 0;
function fetchWith(cache, registry) {
  const userrc = path.join(path.dirname(cache), 'empty-user-npmrc');
  const globalrc = path.join(path.dirname(cache), 'empty-global-npmrc');
  writeFileSync(userrc, '');
  writeFileSync(globalrc, '');
  return new Promise((resolve) => {
    const child = spawn('bash', [fetchNode], {
      env: {
        ...process.env,
        BRIVEL_NODE_CACHE: cache,
        npm_config_registry: registry,
        npm_config_noproxy: '127.0.0.1',  // a proxy set in the environment is not for the stand-in
        npm_config_userconfig: userrc,
        npm_config_globalconfig: globalrc,
        npm_config_cache: path.join(path.dirname(cache), `npm-cache-${npmCaches++}`),
      },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => { stdout += chunk; });
    child.stderr.on('data', (chunk) => { stderr += chunk; });
    child.on('exit', (status) => resolve({ status, stdout, stderr }));
  });
}

const sri = (bytes) => `sha512-${createHash('sha512').update(bytes).digest('base64')}`;

test('the runtime is fetched through npm, checked against its pin before use, and fetched only once', async () => {
  const pinnedDir = path.dirname(path.dirname(pinnedRuntime()));
  const cacheEntry = path.basename(path.dirname(pinnedDir));
  const tarballName = `${cacheEntry}.tgz`;
  const packageName = cacheEntry.replace(/-[^-]+$/, '');
  const version = pinned('runtime');
  const tarball = readFileSync(path.join(path.dirname(pinnedDir), tarballName));
  // A registry that counts its requests and serves the real tarball, or one with a byte
  // changed whose listing vouches for the changed bytes (so npm's own check passes and only
  // the pin can refuse it).
  let served = tarball;
  const requests = [];
  const registry = createServer((request, response) => {
    requests.push(request.url);
    if (request.url.endsWith('.tgz')) {
      response.end(served);
      return;
    }
    const origin = `http://${request.headers.host}`;
    response.setHeader('content-type', 'application/json');
    response.end(JSON.stringify({
      name: packageName,
      'dist-tags': { latest: version },
      versions: {
        [version]: {
          name: packageName, version,
          dist: { tarball: `${origin}/${packageName}/-/${tarballName}`, integrity: sri(served) },
        },
      },
    }));
  });
  await new Promise((resolve) => registry.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${registry.address().port}/`;
  const work = tempDir('brivel-fetch-node-');
  const tarballUrl = `/${packageName}/-/${tarballName}`;
  try {
    // A tampered download fails loudly and leaves nothing in the cache. It is a well-formed
    // tarball with one byte of its content changed, which npm itself takes.
    const content = gunzipSync(tarball);
    content[Math.floor(content.length / 2)] ^= 0x01;
    served = gzipSync(content, { level: 1 });
    const tampered = await fetchWith(path.join(work, 'a'), origin);
    assert.notEqual(tampered.status, 0);
    assert.match(tampered.stderr, /does not match its pin/);
    assert.equal(tampered.stdout, '');
    assert.ok(!existsSync(path.join(work, 'a', cacheEntry, tarballName)));
    assert.deepEqual(readdirSync(path.join(work, 'a', cacheEntry)).filter((name) => name !== '.lock'), []);
    assert.ok(requests.includes(tarballUrl), `npm asked the configured registry: ${requests}`);

    // The real one is fetched once; a second call uses the cache and asks nothing.
    served = tarball;
    requests.length = 0;
    const first = await fetchWith(path.join(work, 'a'), origin);
    assert.equal(first.status, 0, first.stderr);
    assert.equal(execFileSync(path.join(first.stdout.trim(), 'bin/node'), ['--version']).toString().trim(), `v${version}`);
    assert.deepEqual(requests.filter((url) => url === tarballUrl), [tarballUrl]);
    requests.length = 0;
    const second = await fetchWith(path.join(work, 'a'), origin);
    assert.equal(second.status, 0, second.stderr);
    assert.equal(second.stdout, first.stdout);
    assert.deepEqual(requests, []);

    // A cached tarball that no longer matches the pin is refused, not used.
    const b = path.join(work, 'b', cacheEntry);
    mkdirSync(b, { recursive: true });
    const altered = Buffer.from(tarball);
    altered[100] ^= 0x01;
    writeFileSync(path.join(b, tarballName), altered);
    const refused = await fetchWith(path.join(work, 'b'), origin);
    assert.notEqual(refused.status, 0);
    assert.match(refused.stderr, /does not match its pin/);
    assert.deepEqual(requests, []);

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
    assert.equal(execFileSync(node, ['--version']).toString().trim(), `v${version}`);
    assert.deepEqual(requests, []);
  } finally {
    registry.close();
    cleanup(work);
  }
});
