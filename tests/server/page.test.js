'use strict';
// The reference page's own script, as the server serves it, run against a stand-in for the
// browser: its bridge calls, its requests to the server and the close requests of the shell
// are all in the test's hands, so the order of loading, reporting ready and saving is seen.
const { test, before } = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const vm = require('node:vm');

const { startServer, request, waitForExit } = require('./helpers.js');

let script;

before(async () => {
  const key = crypto.randomBytes(32).toString('hex');
  const server = await startServer({ BRIVEL_SESSION: key });
  try {
    const login = await request(server.port, { path: `/__brivel/session?k=${key}` });
    const cookie = login.headers['set-cookie'][0].split(';')[0];
    const served = await request(server.port, { path: '/app.js', headers: { Cookie: cookie } });
    assert.equal(served.status, 200);
    script = served.body;
  } finally {
    server.child.stdin.end();
    await waitForExit(server.child);
  }
});

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

const response = (status, body) => ({ ok: status >= 200 && status < 300, status, json: async () => body });

// Lets every promise chain that can move on do so.
async function settle() {
  for (let i = 0; i < 10; i++) await new Promise((resolve) => setImmediate(resolve));
}

// Starts the page. Each request it makes is held until the test answers it: `loads` and
// `saves` list the pending GET and POST requests of /api/workspace, in order.
function startPage() {
  const listeners = {};
  const elements = new Map();
  const element = (id) => {
    if (!elements.has(id)) {
      elements.set(id, {
        id, hidden: false, textContent: '', dataset: {},
        setAttribute() {}, addEventListener() {}, replaceChildren() {},
      });
    }
    return elements.get(id);
  };
  const page = { invoked: [], loads: [], saves: [], status: () => element('save-status').textContent };
  const window = {
    brivel: {
      invoke: async (cmd, args) => {
        // Copied out of the page's realm, so that it compares as a plain object.
        page.invoked.push(args === undefined ? [cmd] : [cmd, JSON.parse(JSON.stringify(args))]);
        return null;
      },
    },
    addEventListener: (type, listener) => (listeners[type] ??= []).push(listener),
  };
  const document = { getElementById: element, createElement: () => ({ textContent: '' }) };
  const fetch = (url, options = {}) => {
    assert.equal(url, '/api/workspace');
    const pending = deferred();
    if ((options.method ?? 'GET') === 'POST') {
      page.saves.push({ body: JSON.parse(options.body), answer: pending });
    } else {
      page.loads.push(pending);
    }
    return pending.promise;
  };
  vm.runInNewContext(script, { window, document, fetch });
  page.requestClose = () => {
    for (const listener of listeners['brivel:close-requested'] ?? []) listener({ type: 'brivel:close-requested' });
  };
  return page;
}

test('reports ready only once the saved workspace has loaded, and a close before that saves nothing', async () => {
  const page = startPage();
  await settle();
  assert.equal(page.loads.length, 1);
  assert.deepEqual(page.invoked, [], 'ready before the workspace was loaded');

  page.requestClose();
  await settle();
  assert.equal(page.saves.length, 0, 'the empty starting state was saved');

  page.loads[0].resolve(response(200, { boards: ['Board 1', 'Board 2'], view: 'assets' }));
  await settle();
  assert.deepEqual(page.invoked, [['close_guard_ready', { ready: true }]]);

  page.requestClose();
  await settle();
  assert.equal(page.saves.length, 1);
  assert.deepEqual(page.saves[0].body, { boards: ['Board 1', 'Board 2'], view: 'assets' });
  page.saves[0].answer.resolve(response(204));
  await settle();
  assert.deepEqual(page.invoked.at(-1), ['close_after_save']);
});

test('a failed load never reports ready, and closes never save', async () => {
  const failures = [
    ['no answer', (load) => load.reject(new TypeError('Failed to fetch'))],
    ['a server error', (load) => load.resolve(response(500))],
    ['a refusal', (load) => load.resolve(response(403))],
    ['not a workspace', (load) => load.resolve(response(200, { boards: 'Board 1', view: 'boards' }))],
    ['not JSON', (load) => load.resolve({ ok: true, status: 200, json: async () => { throw new SyntaxError('bad'); } })],
  ];
  for (const [name, fail] of failures) {
    const page = startPage();
    await settle();
    fail(page.loads[0]);
    await settle();
    page.requestClose();
    await settle();
    assert.deepEqual(page.invoked, [], name);
    assert.equal(page.saves.length, 0, name);
    assert.match(page.status(), /Could not load/, name);
  }
});

test('close requests while a save is under way start no second save', async () => {
  const page = startPage();
  await settle();
  page.loads[0].resolve(response(200, { boards: [], view: 'boards' }));
  await settle();

  for (let i = 0; i < 3; i++) page.requestClose();
  await settle();
  assert.equal(page.saves.length, 1);
  page.requestClose();
  await settle();
  assert.equal(page.saves.length, 1);

  // That save fails: the window stays, and the next request tries again.
  page.saves[0].answer.resolve(response(503));
  await settle();
  assert.match(page.status(), /Could not save/);
  assert.ok(!page.invoked.some(([cmd]) => cmd === 'close_after_save'));
  page.requestClose();
  page.requestClose();
  await settle();
  assert.equal(page.saves.length, 2);
  page.saves[1].answer.resolve(response(204));
  await settle();
  assert.deepEqual(page.invoked.filter(([cmd]) => cmd === 'close_after_save'), [['close_after_save']]);
});
