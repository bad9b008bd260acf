'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const http = require('node:http');

const { startServer, request, waitForExit } = require('./helpers.js');

// One request with a body to 127.0.0.1; resolves with status and body text.
function requestWithBody(port, { method, path: target, headers }, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent: false }, (res) => {
      let text = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (text += chunk));
      res.on('end', () => resolve({ status: res.statusCode, body: text }));
    });
    req.on('error', reject);
    req.end(body);
  });
}

const KEY = crypto.randomBytes(32).toString('hex');
const session = (k) => `/__brivel/session?k=${encodeURIComponent(k)}`;

let server;
let dataDir;

before(async () => {
  dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'brivel-server-test-'));
  fs.mkdirSync(path.join(dataDir, 'generated'));
  server = await startServer({
    BRIVEL_SESSION: KEY,
    BRIVEL_DATA_DIR: dataDir,
    BRIVEL_MEDIA_DIR: path.join(dataDir, 'generated'),
  });
});

after(async () => {
  if (server) {
    server.child.stdin.end();
    await waitForExit(server.child);
  }
  fs.rmSync(dataDir, { recursive: true, force: true });
});

async function login() {
  const response = await request(server.port, { path: session(KEY) });
  assert.equal(response.status, 302);
  const cookie = response.headers['set-cookie'][0];
  return { response, cookie, pair: cookie.split(';')[0] };
}

test('announces readiness on standard output', () => {
  assert.match(server.output.stdout, /^Ready in \d+ms$/m);
});

test('refuses every request without the session cookie', async () => {
  for (const [method, target] of [['GET', '/'], ['GET', '/app.css'], ['GET', '/anything'], ['POST', '/'], ['HEAD', '/']]) {
    const response = await request(server.port, { method, path: target });
    assert.equal(response.status, 403, `${method} ${target}`);
  }
  const forged = await request(server.port, { headers: { Cookie: `brivel_session=${KEY}` } });
  assert.equal(forged.status, 403);
});

test('refuses a wrong session key, whatever its length', async () => {
  const sameLength = (KEY[0] === 'a' ? 'b' : 'a') + KEY.slice(1);
  const cases = [sameLength, KEY.slice(0, 63), `${KEY}0`, KEY.toUpperCase(), '', 'x'];
  for (const k of cases) {
    const response = await request(server.port, { path: session(k) });
    assert.equal(response.status, 403, `k=${k}`);
    assert.equal(response.headers['set-cookie'], undefined);
  }
  const missing = await request(server.port, { path: '/__brivel/session' });
  assert.equal(missing.status, 403);
  const posted = await request(server.port, { method: 'POST', path: session(KEY) });
  assert.equal(posted.status, 403);
});

test('trades the right key for an HttpOnly, SameSite=Strict cookie and a redirect home', async () => {
  const { response, cookie, pair } = await login();
  assert.equal(response.headers.location, '/');
  assert.match(cookie, /;\s*HttpOnly/i);
  assert.match(cookie, /;\s*SameSite=Strict/i);
  assert.match(cookie, /;\s*Path=\//i);
  assert.ok(!cookie.includes(KEY), 'the cookie must not carry the key');
  const second = await login();
  assert.notEqual(second.pair, pair, 'each session gets a fresh token');
});

test('serves the page and its stylesheet to a cookie holder', async () => {
  const { pair } = await login();
  const pageResponse = await request(server.port, { headers: { Cookie: `other=1; ${pair}` } });
  assert.equal(pageResponse.status, 200);
  assert.match(pageResponse.headers['content-type'], /^text\/html/);
  assert.match(pageResponse.body, /<h1>Brivel<\/h1>/);
  assert.match(pageResponse.body, /engine is running/);
  assert.match(pageResponse.body, /Data folder: ready/);
  assert.match(pageResponse.body, /Media folder: ready/);
  // Nothing inline: the page's own script comes from the same origin, as a file.
  assert.doesNotMatch(pageResponse.body.replace('<script src="/app.js"></script>', ''), /<style|<script|\sstyle=|\son\w+=/i);

  const script = await request(server.port, { path: '/app.js', headers: { Cookie: pair } });
  assert.equal(script.status, 200);
  assert.match(script.headers['content-type'], /^text\/javascript/);

  const css = await request(server.port, { path: '/app.css', headers: { Cookie: pair } });
  assert.equal(css.status, 200);
  assert.match(css.headers['content-type'], /^text\/css/);

  const unknown = await request(server.port, { path: '/nope', headers: { Cookie: pair } });
  assert.equal(unknown.status, 404);
});

test('saves the page\'s workspace in the data folder, and serves it back', async () => {
  const { pair } = await login();
  const save = (body, headers = { 'Content-Type': 'application/json' }) =>
    requestWithBody(server.port, { method: 'POST', path: '/api/workspace', headers: { Cookie: pair, ...headers } }, body);
  const file = path.join(dataDir, 'workspace.json');

  const empty = await request(server.port, { path: '/api/workspace', headers: { Cookie: pair } });
  assert.deepEqual(JSON.parse(empty.body), { boards: [], view: 'boards' });

  const workspace = { boards: ['Board 1', 'Moodboard <b>'], view: 'assets' };
  assert.equal((await save(JSON.stringify(workspace))).status, 204);
  assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')), workspace);
  const back = await request(server.port, { path: '/api/workspace', headers: { Cookie: pair } });
  assert.deepEqual(JSON.parse(back.body), workspace);

  // Refused without changing the saved file: not JSON, the wrong shape, a form post, no cookie.
  for (const [body, headers, status] of [
    ['{', undefined, 400],
    [JSON.stringify({ boards: 'x', view: 'boards' }), undefined, 400],
    [JSON.stringify({ boards: [], view: '../etc' }), undefined, 400],
    ['boards=x', { 'Content-Type': 'application/x-www-form-urlencoded' }, 415],
  ]) {
    assert.equal((await save(body, headers)).status, status, body);
  }
  const anonymous = await requestWithBody(server.port,
    { method: 'POST', path: '/api/workspace', headers: { 'Content-Type': 'application/json' } }, JSON.stringify(workspace));
  assert.equal(anonymous.status, 403);
  assert.deepEqual(JSON.parse(fs.readFileSync(file, 'utf8')), workspace);
});

test('refuses to serve a saved workspace it cannot read, rather than an empty one', async () => {
  const { pair } = await login();
  const file = path.join(dataDir, 'workspace.json');
  const load = () => request(server.port, { path: '/api/workspace', headers: { Cookie: pair } });
  try {
    for (const text of ['{"boards": ["Board 1"', JSON.stringify({ boards: ['Board 1'], view: 'elsewhere' }), '']) {
      fs.writeFileSync(file, text);
      const response = await load();
      assert.equal(response.status, 500, text);
      assert.equal(fs.readFileSync(file, 'utf8'), text);
    }
    assert.match(server.output.stderr, /failed to load the workspace: /);
    // Nothing saved yet is not a failure: the workspace starts empty.
    fs.rmSync(file);
    const fresh = await load();
    assert.equal(fresh.status, 200);
    assert.deepEqual(JSON.parse(fresh.body), { boards: [], view: 'boards' });
  } finally {
    fs.rmSync(file, { force: true });
  }
});

test('never prints the session key', () => {
  assert.ok(!server.output.stdout.includes(KEY));
  assert.ok(!server.output.stderr.includes(KEY));
});

test('opens no session when it was given no key', async () => {
  const keyless = await startServer({ BRIVEL_SESSION: '' });
  try {
    for (const target of ['/__brivel/session?k=', '/__brivel/session']) {
      const response = await request(keyless.port, { path: target });
      assert.equal(response.status, 403, target);
    }
  } finally {
    keyless.child.stdin.end();
    await waitForExit(keyless.child);
  }
});

test('closes and exits with code 0 on SIGTERM and SIGINT', async () => {
  for (const signal of ['SIGTERM', 'SIGINT']) {
    const other = await startServer({ BRIVEL_SESSION: KEY });
    other.child.kill(signal);
    assert.deepEqual(await waitForExit(other.child), { code: 0, signal: null }, signal);
  }
});

test('refuses an invalid PORT', async () => {
  const { spawnSync } = require('node:child_process');
  const result = spawnSync(process.execPath, ['server.js'], {
    cwd: path.resolve(__dirname, '../../server'),
    env: { ...process.env, PORT: 'eighty' },
    encoding: 'utf8',
    timeout: 20000,
  });
  assert.equal(result.status, 1);
  assert.match(result.stderr, /invalid PORT/);
});
