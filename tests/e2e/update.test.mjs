// The update cycle end to end: two real Debian packages of the shell (1.4.0 and 1.4.1) built
// with a test endpoint, key and CA and a private dpkg root; 1.4.0 installed into that root and
// run under Xvfb with a fixture server page. A tampered 1.4.1 fails verification and nothing is
// installed; the real 1.4.1 is announced, installed by dpkg into the private root when the page
// asks, and the program comes back as 1.4.1 with the same arguments. The 1.4.0 package offered
// to it as a newer release is then refused.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdirSync, copyFileSync, writeFileSync, readFileSync, readlinkSync, renameSync, lstatSync } from 'node:fs';
import path from 'node:path';
import { sourceDir, fixturesDir, tempDir, startDisplay, cleanup, withServerPorts, sleep } from './harness.mjs';

const work = tempDir('brivel-update-e2e-');
const buildDir = process.env.BRIVEL_UPDATE_E2E_BUILD_DIR ?? path.join(work, 'build');
const updateFixtures = path.join(fixturesDir, 'update');
let display;
let updateServer;

after(() => {
  updateServer?.child.stdin.end();
  display?.stop();
  cleanup(work);
});

// The HTTPS update server (tests/fixtures/update/update_server.mjs) with its routes file.
function startUpdateServer(pki) {
  const routesFile = path.join(work, 'routes.json');
  const logFile = path.join(work, 'requests.jsonl');
  writeFileSync(routesFile, '{}');
  writeFileSync(logFile, '');
  const child = spawn('node', [path.join(updateFixtures, 'update_server.mjs'), path.join(pki, 'server.pem'),
    path.join(pki, 'server.key'), routesFile, logFile], { stdio: ['pipe', 'pipe', 'inherit'] });
  const routes = {};
  return new Promise((resolve, reject) => {
    child.on('error', reject);
    child.stdout.once('data', (chunk) => {
      const port = Number(String(chunk).match(/listening (\d+)/)[1]);
      resolve({
        child,
        origin: `https://127.0.0.1:${port}`,
        route(pathname, answer) {
          routes[pathname] = answer;
          writeFileSync(`${routesFile}.next`, JSON.stringify(routes));
          renameSync(`${routesFile}.next`, routesFile);
        },
        requests: () => readFileSync(logFile, 'utf8').split('\n').filter(Boolean).map((line) => JSON.parse(line)),
      });
    });
  });
}

// The shell from the private root, with arguments, its output lines collected.
function launch(executable, args, env) {
  const child = spawn(executable, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const shell = { child, lines: [], waiters: [], exited: null };
  const feed = (stream) => {
    let partial = '';
    child[stream].on('data', (chunk) => {
      partial += chunk.toString('utf8');
      let newline;
      while ((newline = partial.indexOf('\n')) >= 0) {
        shell.lines.push(partial.slice(0, newline));
        partial = partial.slice(newline + 1);
        if (process.env.BRIVEL_E2E_VERBOSE) process.stderr.write(`  ${stream}| ${shell.lines.at(-1)}\n`);
        for (const waiter of shell.waiters) waiter();
      }
    });
  };
  feed('stdout');
  feed('stderr');
  shell.exit = new Promise((resolve) => child.on('exit', (code, signal) => {
    shell.exited = { code, signal };
    resolve(shell.exited);
    for (const waiter of shell.waiters) waiter();
  }));
  // The fixture's "update" records relayed by the shell, parsed.
  shell.records = () => shell.lines.filter((l) => l.startsWith('[next] update ')).map((l) => JSON.parse(l.slice(14)));
  shell.waitFor = (predicate, what, timeout = 60000) => new Promise((resolve, reject) => {
    const check = () => {
      const found = shell.records().find(predicate);
      if (found) {
        clearTimeout(timer);
        resolve(found);
        return true;
      }
      if (shell.exited) {
        clearTimeout(timer);
        reject(new Error(`shell exited before ${what}\n${shell.lines.join('\n')}`));
        return true;
      }
      return false;
    };
    const timer = setTimeout(() => reject(new Error(`timed out waiting for ${what}\n${shell.lines.join('\n')}`)), timeout);
    if (!check()) shell.waiters.push(check);
  });
  shell.stop = async () => {
    if (!shell.exited) child.kill('SIGTERM');
    const ended = await Promise.race([shell.exit, sleep(10000).then(() => null)]);
    if (!ended) {
      child.kill('SIGKILL');
      await shell.exit;
    }
  };
  return shell;
}

function installedVersion(root) {
  try {
    return execFileSync('dpkg-query', [`--admindir=${root}/var/lib/dpkg`, '-W', '-f=${Version}', 'brivel-desktop'],
      { stdio: ['ignore', 'pipe', 'ignore'] }).toString();
  } catch {
    return null;
  }
}

test('a signed update is found, verified, installed with dpkg into the private root, and the shell comes back as it', {
  skip: process.getuid() !== 0 ? 'installs with dpkg into a private root, which needs root here' : false,
}, async () => {
  const pki = path.join(work, 'pki');
  mkdirSync(pki);
  execFileSync('bash', [path.join(updateFixtures, 'make_pki.sh'), pki]);
  execFileSync('minisign', ['-G', '-W', '-f', '-p', path.join(work, 'key.pub'), '-s', path.join(work, 'key.sec')]);
  const pubkey = readFileSync(path.join(work, 'key.pub')).toString('base64');
  updateServer = await startUpdateServer(pki);

  // The packages' server/: the bundled guard and the fixture server.
  const serverDir = path.join(work, 'server');
  mkdirSync(serverDir);
  copyFileSync(path.join(sourceDir, 'server', 'sidecar-guard.js'), path.join(serverDir, 'sidecar-guard.js'));
  copyFileSync(path.join(fixturesDir, 'update_app', 'server.js'), path.join(serverDir, 'server.js'));

  // A private dpkg root whose database knows what this machine has installed, so that the
  // package's dependencies are met there; nothing of the machine's own packages changes.
  const root = path.join(work, 'root');
  for (const dir of ['info', 'updates', 'triggers']) mkdirSync(path.join(root, 'var/lib/dpkg', dir), { recursive: true });
  copyFileSync('/var/lib/dpkg/status', path.join(root, 'var/lib/dpkg/status'));
  writeFileSync(path.join(root, 'var/lib/dpkg/available'), '');

  const dist = path.join(work, 'dist');
  const packageFor = (version) => {
    execFileSync('bash', [path.join(sourceDir, 'scripts/package.sh'),
      `-DBRIVEL_VERSION=${version}`,
      `-DBRIVEL_UPDATE_ENDPOINT=${updateServer.origin}/update/{{target}}/{{arch}}/{{current_version}}`,
      `-DBRIVEL_UPDATE_PUBKEY=${pubkey}`,
      `-DBRIVEL_UPDATE_CA_FILE=${path.join(pki, 'ca.pem')}`,
      `-DBRIVEL_DPKG_ROOT=${root}`,
      `-DBRIVEL_PACKAGE_SERVER_DIR=${serverDir}`,
    ], { env: { ...process.env, BRIVEL_PACKAGE_BUILD_DIR: buildDir, BRIVEL_DIST_DIR: dist, BRIVEL_PACKAGE_JOBS: '3' },
      stdio: ['ignore', 'ignore', 'inherit'] });
    return path.join(dist, `brivel-desktop_${version}_amd64.deb`);
  };
  const oldPackage = packageFor('1.4.0');
  const newPackage = packageFor('1.4.1');
  // The update host's certificates are inside the binaries: the file they came from goes away.
  renameSync(path.join(pki, 'ca.pem'), path.join(pki, 'ca.pem.gone'));

  // What the update server offers: the real 1.4.1 and a copy with one byte changed, both
  // under the real package's signature.
  const pkgDir = path.join(work, 'served');
  mkdirSync(pkgDir);
  const served = path.join(pkgDir, 'brivel-desktop_1.4.1_amd64.deb');
  copyFileSync(newPackage, served);
  execFileSync('minisign', ['-S', '-s', path.join(work, 'key.sec'), '-m', served, '-t',
    `timestamp:${Math.floor(Date.now() / 1000)}\tfile:brivel-desktop_1.4.1_amd64.deb\tversion:1.4.1`]);
  const signature = readFileSync(`${served}.minisig`).toString('base64');
  const tampered = path.join(pkgDir, 'tampered.deb');
  const bytes = readFileSync(served);
  bytes[bytes.length - 100] ^= 0x01;
  writeFileSync(tampered, bytes);
  const offer = (file) => updateServer.route('/update/linux/x86_64/1.4.0', {
    status: 200,
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      version: 'v1.4.1',
      notes: 'test release',
      pub_date: '2026-12-13T12:00:00Z',
      platforms: { 'linux-x86_64-deb': { url: `${updateServer.origin}/pkg/${path.basename(file)}`, signature } },
    }),
  });
  updateServer.route(`/pkg/${path.basename(served)}`, { status: 200, file: served });
  updateServer.route('/pkg/tampered.deb', { status: 200, file: tampered });
  updateServer.route('/update/linux/x86_64/1.4.1', { status: 204 });

  // Quiet: the copied database has no file lists, and dpkg warns about each package.
  execFileSync('dpkg', [`--root=${root}`, '-i', oldPackage], { stdio: 'ignore' });
  assert.equal(installedVersion(root), '1.4.0');
  const executable = path.join(root, 'opt/brivel/brivel-desktop');
  assert.ok(lstatSync(path.join(root, 'opt/brivel/brivel-node')).isFile(), 'the package ships its own Node.js runtime');
  assert.equal(readlinkSync(path.join(root, 'usr/bin/brivel-desktop')), '/opt/brivel/brivel-desktop');

  display = await startDisplay();
  const home = path.join(work, 'home');
  const env = {
    ...process.env,
    DISPLAY: display.display,
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    HOME: home,
    XDG_DATA_HOME: path.join(home, 'data'),
    NO_AT_BRIDGE: '1',
  };
  const args = ['--from-e2e', 'two words', ''];

  await withServerPorts(async () => {
    // A tampered package fails verification; nothing is staged or installed.
    offer(tampered);
    const first = launch(executable, args, env);
    try {
      const check = await first.waitFor((r) => r.kind === 'check', 'the first check');
      assert.deepEqual(check, { kind: 'check', ok: false, error: 'signature verification failed' });
      assert.ok(!first.records().some((r) => r.kind === 'update-ready'));
      assert.equal(installedVersion(root), '1.4.0');
    } finally {
      await first.stop();
    }
  });

  await withServerPorts(async () => {
    offer(served);
    const shell = launch(executable, args, env);
    try {
      const pid = shell.child.pid;
      const commandLine = readFileSync(`/proc/${pid}/cmdline`);
      const ready = await shell.waitFor((r) => r.kind === 'update-ready', 'the update-ready event');
      assert.deepEqual(ready.detail, { version: '1.4.1' });
      const check = await shell.waitFor((r) => r.kind === 'check', 'the check result');
      assert.deepEqual(check.value, { ready: true, version: '1.4.1' });
      // The page asks for the restart; the program comes back as 1.4.1 and looks again.
      const again = await shell.waitFor((r) => r.kind === 'check' && r.ok && r.value.ready === false,
        'the check of the restarted program', 120000);
      assert.ok(again);
      assert.equal(installedVersion(root), '1.4.1');
      // The restarted program's check carries its new version (the background thread may add
      // checks of its own, so only the order matters).
      const checks = updateServer.requests().filter((r) => r.url.startsWith('/update/')).map((r) => r.url);
      const lastOld = checks.lastIndexOf('/update/linux/x86_64/1.4.0');
      assert.ok(lastOld >= 0 && checks.indexOf('/update/linux/x86_64/1.4.1', lastOld) > lastOld, JSON.stringify(checks));
      assert.ok(!shell.records().some((r) => r.kind === 'restart'), 'the restart call is not answered');
      // The same process image was replaced: same pid, same arguments, the installed path.
      assert.equal(shell.exited, null);
      assert.deepEqual(readFileSync(`/proc/${pid}/cmdline`), commandLine);
      assert.equal(readlinkSync(`/proc/${pid}/exe`), executable);
      // A new server: two pages reported, each by its own server process.
      const pages = shell.records().filter((r) => r.kind === 'page');
      assert.equal(pages.length, 2);
    } finally {
      await shell.stop();
    }
  });

  // The 1.4.0 package, signed with a trusted comment that names no version, offered to 1.4.1 as
  // release 1.4.3: the signature holds, so it is staged, but the install refuses it before dpkg
  // runs and 1.4.1 stays.
  const downgrade = path.join(pkgDir, 'brivel-desktop_1.4.0_amd64.deb');
  copyFileSync(oldPackage, downgrade);
  execFileSync('minisign', ['-S', '-s', path.join(work, 'key.sec'), '-m', downgrade, '-t',
    `timestamp:${Math.floor(Date.now() / 1000)}\tfile:brivel-desktop_1.4.0_amd64.deb`]);
  updateServer.route(`/pkg/${path.basename(downgrade)}`, { status: 200, file: downgrade });
  updateServer.route('/update/linux/x86_64/1.4.1', {
    status: 200,
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify({
      version: '1.4.3',
      url: `${updateServer.origin}/pkg/${path.basename(downgrade)}`,
      signature: readFileSync(`${downgrade}.minisig`).toString('base64'),
    }),
  });
  await withServerPorts(async () => {
    const shell = launch(executable, args, env);
    try {
      const check = await shell.waitFor((r) => r.kind === 'check', 'the check of the downgrade');
      assert.deepEqual(check.value, { ready: true, version: '1.4.3' });
      const restart = await shell.waitFor((r) => r.kind === 'restart', 'the refused install');
      assert.deepEqual(restart, {
        kind: 'restart',
        ok: false,
        error: 'the update was not installed because its package is not the release that was offered: '
          + 'the package is brivel-desktop 1.4.0, the release is brivel-desktop 1.4.3',
      });
      assert.equal(installedVersion(root), '1.4.1');
      assert.equal(shell.exited, null);
    } finally {
      await shell.stop();
    }
  });
});
