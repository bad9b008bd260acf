// The release package as Debian expects it: a pre-release built with scripts/package.sh under a
// umask of 002 passes lintian with no error or warning left (only the overrides it ships, each
// with its reason), and carries the pinned Node.js runtime as a real file, an Installed-Size
// that counts it, the machine's architecture, a version that sorts before the release, 0755
// directories, a copyright file with Node.js's licence, a changelog, and a desktop entry tied to
// the window the packaged shell opens.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { lstatSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { gunzipSync } from 'node:zlib';
import path from 'node:path';

import {
  sourceDir, tempDir, cleanup, startDisplay, launchShell, findWindow, requestClose, exitWithin, pinnedRuntime,
  lockServerPorts,
} from './harness.mjs';

const work = tempDir('brivel-package-e2e-');
// Shared with the update test (both build the release in it, never at once): the second of the
// two only rebuilds what their options change.
const buildDir = process.env.BRIVEL_PACKAGE_E2E_BUILD_DIR ?? path.join(work, 'build');
const dist = path.join(work, 'dist');
after(() => cleanup(work));

const run = (command, args, options = {}) => String(execFileSync(command, args, options) ?? '');
const arch = run('dpkg', ['--print-architecture']).trim();
const pinnedVersion = run('bash', [path.join(sourceDir, 'scripts/fetch-node.sh'), '--version']).trim();

// Under a umask of 002, as a desktop user's shell often has, so that group-writable directories
// would show.
run('bash', ['-c', 'umask 002 && exec bash "$0" "$@"', path.join(sourceDir, 'scripts/package.sh'),
  '-DBRIVEL_VERSION=1.5.0-beta.1', `-DBRIVEL_PACKAGE_SERVER_DIR=${path.join(sourceDir, 'server')}`, '-DBRIVEL_DPKG_ROOT='],
{ env: { ...process.env, BRIVEL_PACKAGE_BUILD_DIR: buildDir, BRIVEL_DIST_DIR: dist, BRIVEL_PACKAGE_JOBS: '3' },
  stdio: ['ignore', 'ignore', 'inherit'] });
const deb = path.join(dist, `brivel-desktop_1.5.0~beta.1_${arch}.deb`);
const root = path.join(work, 'root');
run('dpkg-deb', ['-x', deb, root]);
const field = (name) => run('dpkg-deb', ['-f', deb, name]).trim();

test('lintian finds no error or warning that the package does not override with its reason', () => {
  // (With --show-overrides lintian exits 2 for the errors it overrode, so the run leaves it out.)
  const result = spawnSync('lintian', ['--fail-on', 'error,warning', deb], { encoding: 'utf8' });
  const lines = `${result.stdout}\n${result.stderr}`.split('\n');
  assert.deepEqual(lines.filter((line) => /^[EW]: /.test(line)), [], result.stdout);
  assert.equal(result.status, 0, `${result.stdout}${result.stderr}`);
  // Each override carries its reason: the comment above its block.
  const overrides = readFileSync(path.join(root, 'usr/share/lintian/overrides/brivel-desktop'), 'utf8').split('\n');
  overrides.forEach((line, i) => {
    if (line.trim() === '' || line.startsWith('#')) return;
    let j = i - 1;
    while (j >= 0 && overrides[j].startsWith('#') === false && overrides[j].trim() !== '') j--;
    assert.ok(j >= 0 && overrides[j].startsWith('#'), `override without a reason: ${line}`);
  });
});

test('the version sorts before the release, and the architecture is the machine\'s', () => {
  assert.equal(field('Version'), '1.5.0~beta.1');
  assert.equal(spawnSync('dpkg', ['--compare-versions', field('Version'), 'lt', '1.5.0']).status, 0);
  assert.equal(field('Architecture'), arch);
});

test('brivel-node is the pinned runtime, a real file that Installed-Size counts', () => {
  const node = path.join(root, 'opt/brivel/brivel-node');
  const stat = lstatSync(node);
  assert.ok(stat.isFile(), 'brivel-node is a file, not a link');
  assert.equal(stat.mode & 0o777, 0o755);
  assert.equal(run(node, ['--version']).trim(), `v${pinnedVersion}`);
  assert.deepEqual(readFileSync(node), readFileSync(pinnedRuntime()), 'shipped as its pinned package carries it');
  // Installed-Size is in KiB: at least every file's bytes, at most one extra KiB per entry.
  let bytes = 0;
  let entries = 0;
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      const entry = path.join(dir, name);
      const info = lstatSync(entry);
      entries++;
      if (info.isDirectory()) walk(entry);
      else if (info.isFile()) bytes += info.size;
    }
  };
  walk(root);
  const installed = Number(field('Installed-Size'));
  assert.ok(installed >= Math.floor(bytes / 1024) && installed <= Math.ceil(bytes / 1024) + entries * 4,
    `Installed-Size ${installed} KiB for ${bytes} bytes in ${entries} entries`);
});

test('the package depends on pkexec and not on the system\'s Node.js, and describes itself', () => {
  const depends = field('Depends').split(/,\s*/);
  assert.ok(depends.includes('pkexec | policykit-1'), depends.join(', '));
  assert.ok(depends.includes('libdpkg-perl'), depends.join(', '));
  assert.ok(!depends.some((d) => /(^|\|\s*)nodejs\b/.test(d)), depends.join(', '));
  const description = field('Description').split('\n');
  assert.equal(description[0], 'Brivel desktop app');
  assert.ok(description.length > 1 && description.slice(1).every((line) => line.startsWith(' ') && line.length <= 80),
    description.join('\n'));
});

test('every directory is 0755 and every other file 0644 or 0755, whatever the umask of the build', () => {
  const output = run('dpkg-deb', ['-c', deb]).trim().split('\n');
  for (const line of output) {
    const [mode, owner] = line.split(/\s+/);
    assert.equal(owner, 'root/root', line);
    if (mode.startsWith('d')) assert.equal(mode, 'drwxr-xr-x', line);
    else if (mode.startsWith('-')) assert.ok(['-rw-r--r--', '-rwxr-xr-x'].includes(mode), line);
  }
});

test('the copyright file carries Node.js\'s licence, and the changelog names the version', () => {
  const doc = path.join(root, 'usr/share/doc/brivel-desktop');
  const copyright = readFileSync(path.join(doc, 'copyright'), 'utf8');
  assert.ok(copyright.startsWith('Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'));
  assert.match(copyright, /^Files: opt\/brivel\/brivel-node$/m);
  // The licence as Node.js's package carries it, line for line, indented as the format wants.
  const license = readFileSync(path.join(path.dirname(pinnedRuntime()), '..', 'LICENSE'), 'utf8');
  const paragraph = copyright.slice(copyright.indexOf('\nLicense: Node.js\n') + '\nLicense: Node.js\n'.length);
  const unfolded = paragraph.trimEnd().split('\n').map((line) => (line === ' .' ? '' : line.slice(1)));
  assert.deepEqual(unfolded, license.trim().split('\n').map((line) => line.trimEnd()));
  const changelog = gunzipSync(readFileSync(path.join(doc, 'changelog.gz'))).toString();
  assert.match(changelog, /^brivel-desktop \(1\.5\.0~beta\.1\) unstable; urgency=medium$/m);
  assert.ok(statSync(path.join(root, 'usr/share/man/man1/brivel-desktop.1.gz')).isFile());
});

test('the desktop entry is tied to both parts of the packaged window\'s WM_CLASS', async () => {
  const entries = readdirSync(path.join(root, 'usr/share/applications'));
  assert.equal(entries.length, 1);
  const entry = readFileSync(path.join(root, 'usr/share/applications', entries[0]), 'utf8');
  const wmClassKey = entry.match(/^StartupWMClass=(.*)$/m)?.[1];

  const display = await startDisplay();
  // The packaged program, its pinned runtime and its server, as installed; closed long before its
  // first update check.
  const unlock = await lockServerPorts();
  const shell = launchShell({ install: path.join(root, 'opt/brivel'), display: display.display,
    env: { GSETTINGS_BACKEND: 'memory' } });
  try {
    const window = await findWindow(display.display, 'Brivel', { shell });
    const wmClass = run('xprop', ['-display', display.display, '-id', String(window), 'WM_CLASS']);
    const [instance, klass] = [...wmClass.matchAll(/"([^"]*)"/g)].map((m) => m[1]);
    // Docks match the class against StartupWMClass and the instance (the app id on Wayland)
    // against the desktop entry's file name.
    assert.equal(wmClassKey, klass, wmClass);
    assert.equal(entries[0], `${instance}.desktop`, wmClass);
    requestClose(display.display, window);
    await exitWithin(shell, 30000);
  } finally {
    await shell.kill();
    await unlock();
    cleanup(shell.home);
    display.stop();
  }
});
