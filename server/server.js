'use strict';
// The reference server the shell runs beside itself: enough of the real engine's contract to
// run and test the shell against. It listens on 127.0.0.1:$PORT, announces readiness with
// "Ready in <n>ms", trades the launch's session key for an HttpOnly cookie, and serves its
// page to holders of that cookie only. The page uses the shell's bridge the way the real one
// does: it reports ready to the close guard and saves its workspace (into BRIVEL_DATA_DIR)
// before the window closes, follows the native menu's picks, picks an export folder, and
// checks for and installs updates.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');
const { performance } = require('node:perf_hooks');

const HOST = '127.0.0.1';
const COOKIE_NAME = 'brivel_session';
const SESSION_PATH = '/__brivel/session';

function fail(message) {
  process.stderr.write(`${message}\n`);
  process.exit(1);
}

const portText = process.env.PORT ?? '';
if (!/^\d{1,5}$/.test(portText) || Number(portText) > 65535) fail(`invalid PORT "${portText}"`);
const port = Number(portText);

// The key is compared through its digest so that both sides of timingSafeEqual have the same
// length whatever the caller sends, and neither the length nor the bytes leak through timing.
// No key configured means no session can ever be opened (an empty "k" must not match).
const sessionKey = process.env.BRIVEL_SESSION ?? '';
const digest = (text) => crypto.createHash('sha256').update(text, 'utf8').digest();
const keyDigest = digest(sessionKey);
function isSessionKey(candidate) {
  if (sessionKey === '' || typeof candidate !== 'string') return false;
  return crypto.timingSafeEqual(digest(candidate), keyDigest);
}

// Cookie values handed out by this process; a fresh random token per session opened.
const sessionTokens = new Set();

function cookieToken(request) {
  const header = request.headers.cookie;
  if (!header) return null;
  for (const part of header.split(';')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq).trim() === COOKIE_NAME) return part.slice(eq + 1).trim();
  }
  return null;
}

function folderState(variable) {
  const dir = process.env[variable];
  if (!dir) return 'not set';
  try {
    return fs.statSync(dir).isDirectory() ? 'ready' : 'missing';
  } catch {
    return 'missing';
  }
}

const PAGE_CSS = `body { margin: 0; font: 16px/1.5 system-ui, sans-serif; background: #101418; color: #e8ecef; }
main { max-width: 40rem; margin: 8vh auto; padding: 0 1.5rem; }
h1 { font-size: 2.5rem; margin: 0 0 0.5rem; letter-spacing: 0.02em; }
ul { padding-left: 1.2rem; color: #9aa5ae; }
nav { display: flex; gap: 0.5rem; margin: 1rem 0; }
button { font: inherit; color: inherit; background: #1e262d; border: 1px solid #33404a; border-radius: 6px; padding: 0.25rem 0.75rem; }
nav button[aria-current="true"] { background: #2f6df6; border-color: #2f6df6; }
section { border-top: 1px solid #26313a; padding: 0.5rem 0; }
.panel { background: #17202a; border: 1px solid #33404a; border-radius: 8px; padding: 0.75rem 1rem; margin: 1rem 0; }
.banner { background: #1d4d2f; border-radius: 8px; padding: 0.5rem 1rem; margin: 1rem 0; }
.status { color: #9aa5ae; }
[hidden] { display: none !important; }
`;

// The workspace the page keeps and saves: board names and the view on show. Checked before it
// is written, so the file in the data folder always holds what the page can load again.
const WORKSPACE_FILE = 'workspace.json';
const VIEWS = ['boards', 'projects', 'assets', 'stats'];
const MAX_BODY_BYTES = 1 << 20;

function validWorkspace(value) {
  return (
    value !== null &&
    typeof value === 'object' &&
    Array.isArray(value.boards) &&
    value.boards.length <= 1000 &&
    value.boards.every((name) => typeof name === 'string' && name.length > 0 && name.length <= 200) &&
    VIEWS.includes(value.view)
  );
}

function workspacePath() {
  const dir = process.env.BRIVEL_DATA_DIR;
  if (!dir || folderState('BRIVEL_DATA_DIR') !== 'ready') return null;
  return path.join(dir, WORKSPACE_FILE);
}

// The saved workspace; a fresh one when there is no data folder or nothing saved yet. Throws
// when a saved file cannot be read or is not a workspace: the page must not take that for an
// empty workspace, or its next save would put one over the file.
function loadWorkspace() {
  const file = workspacePath();
  let text;
  try {
    if (!file) throw Object.assign(new Error('no data folder'), { code: 'ENOENT' });
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return { boards: [], view: 'boards' };
    throw error;
  }
  const saved = JSON.parse(text);
  if (!validWorkspace(saved)) throw new Error(`${WORKSPACE_FILE} does not hold a workspace`);
  return saved;
}

// Written beside the target and renamed over it, so a close in the middle never leaves half
// a file.
function saveWorkspace(workspace) {
  const file = workspacePath();
  if (!file) return false;
  const temporary = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(temporary, `${JSON.stringify({ boards: workspace.boards, view: workspace.view })}\n`);
  fs.renameSync(temporary, file);
  return true;
}

function readBody(request) {
  return new Promise((resolve) => {
    const chunks = [];
    let size = 0;
    request.on('data', (chunk) => {
      size += chunk.length;
      if (size > MAX_BODY_BYTES) {
        resolve(null);
        request.destroy();
        return;
      }
      chunks.push(chunk);
    });
    request.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    request.on('error', () => resolve(null));
  });
}

// The page's script, served as a file of its own: the page's policy allows no inline code.
// Every text that comes from outside (board names, paths, error texts) goes into the page as
// text content, never as markup.
const PAGE_SCRIPT = String.raw`'use strict';
const api = window.brivel;
const $ = (id) => document.getElementById(id);
const state = { boards: [], view: 'boards' };
// Set once the saved workspace is in state. Before that (and for good after a failed load) a
// save would put the empty starting state over the saved one: the page neither saves nor
// reports ready, so closes go through.
let loaded = false;
// The save-then-close under way: a close requested again meanwhile starts no second save.
let closing = null;

function show(view) {
  state.view = view;
  for (const name of ['boards', 'projects', 'assets', 'stats']) {
    $('view-' + name).hidden = name !== view;
    $('nav-' + name).setAttribute('aria-current', String(name === view));
  }
}

function renderBoards() {
  const list = $('board-list');
  list.replaceChildren(...state.boards.map((name) => {
    const item = document.createElement('li');
    item.textContent = name;
    return item;
  }));
  $('board-count').textContent = state.boards.length === 1 ? '1 board' : state.boards.length + ' boards';
}

function newBoard() {
  state.boards.push('Board ' + (state.boards.length + 1));
  renderBoards();
  show('boards');
}

function setStatus(id, text) {
  $(id).textContent = text;
}

async function checkForUpdates() {
  if (!api) return setStatus('update-status', 'Updates are available in the desktop app only.');
  setStatus('update-status', 'Checking for updates…');
  try {
    const result = await api.invoke('update_check');
    const version = result && (result.version || (result.update && result.update.version));
    setStatus('update-status', version ? 'Version ' + version + ' is available.' : 'Brivel is up to date.');
  } catch (error) {
    setStatus('update-status', 'Could not check for updates: ' + String(error));
  }
}

async function restartToUpdate() {
  setStatus('update-banner-status', 'Installing…');
  try {
    await api.invoke('update_restart');
  } catch (error) {
    setStatus('update-banner-status', 'Could not install the update: ' + String(error));
  }
}

async function chooseExportFolder() {
  if (!api) return setStatus('export-folder', 'Folder picking needs the desktop app.');
  const current = $('export-folder').dataset.path || null;
  try {
    const chosen = await api.invoke('choose_export_folder', { current });
    if (chosen === null) return;
    $('export-folder').dataset.path = chosen;
    setStatus('export-folder', chosen);
  } catch (error) {
    setStatus('export-folder', 'Could not pick a folder: ' + String(error));
  }
}

// Saves the workspace in the data folder; true when it is on disk.
async function save() {
  try {
    const response = await fetch('/api/workspace', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(state),
    });
    return response.ok;
  } catch {
    return false;
  }
}

const menuActions = {
  'go-boards': () => show('boards'),
  'go-projects': () => show('projects'),
  'go-assets': () => show('assets'),
  'go-stats': () => show('stats'),
  'new-board': newBoard,
  settings: () => { $('settings').hidden = false; },
  'whats-new': () => { $('whats-new').hidden = false; },
  'check-updates': checkForUpdates,
};

window.addEventListener('brivel:menu', (event) => {
  const id = String(event.detail);
  setStatus('last-pick', id);
  const action = Object.prototype.hasOwnProperty.call(menuActions, id) ? menuActions[id] : null;
  if (action) action();
});

window.addEventListener('brivel:update-ready', (event) => {
  const version = event.detail && event.detail.version;
  setStatus('update-version', version ? String(version) : 'A new version');
  $('update-banner').hidden = false;
});

async function saveThenClose() {
  setStatus('save-status', 'Saving…');
  if (!(await save())) {
    // Without a save the window stays; the shell lets the next close through after a while.
    setStatus('save-status', 'Could not save your work.');
    return;
  }
  setStatus('save-status', 'Saved.');
  try {
    await api.invoke('close_after_save');
  } catch (error) {
    setStatus('save-status', 'Saved, but the window could not close: ' + String(error));
  }
}

window.addEventListener('brivel:close-requested', async () => {
  if (!loaded || closing) return;
  closing = saveThenClose();
  try {
    await closing;
  } finally {
    closing = null;
  }
});

for (const name of ['boards', 'projects', 'assets', 'stats']) $('nav-' + name).addEventListener('click', () => show(name));
$('new-board').addEventListener('click', newBoard);
$('settings-close').addEventListener('click', () => { $('settings').hidden = true; });
$('whats-new-close').addEventListener('click', () => { $('whats-new').hidden = true; });
$('choose-export-folder').addEventListener('click', chooseExportFolder);
$('check-updates').addEventListener('click', checkForUpdates);
$('restart-to-update').addEventListener('click', restartToUpdate);

async function loadSaved() {
  try {
    const response = await fetch('/api/workspace');
    if (!response.ok) return null;
    const saved = await response.json();
    const views = ['boards', 'projects', 'assets', 'stats'];
    return saved && Array.isArray(saved.boards) && views.includes(saved.view) ? saved : null;
  } catch {
    return null;
  }
}

(async () => {
  const saved = await loadSaved();
  if (!saved) {
    show('boards');
    renderBoards();
    setStatus('save-status', 'Could not load your saved work, so this page will not save over it.');
    return;
  }
  state.boards = saved.boards;
  show(saved.view);
  renderBoards();
  loaded = true;
  // The page can save from here on: closes of the window wait for it.
  if (api) await api.invoke('close_guard_ready', { ready: true }).catch(() => {});
})();
`;

function page() {
  return `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Brivel</title>
<link rel="stylesheet" href="/app.css">
</head>
<body>
<main>
<h1>Brivel</h1>
<p>The engine is running.</p>
<ul>
<li>Data folder: ${folderState('BRIVEL_DATA_DIR')}</li>
<li>Media folder: ${folderState('BRIVEL_MEDIA_DIR')}</li>
</ul>
<div id="update-banner" class="banner" hidden>
<span id="update-version"></span> is ready to install.
<button id="restart-to-update" type="button">Restart to update</button>
<span id="update-banner-status" class="status"></span>
</div>
<nav>
<button id="nav-boards" type="button">Boards</button>
<button id="nav-projects" type="button">Projects</button>
<button id="nav-assets" type="button">Assets</button>
<button id="nav-stats" type="button">Stats</button>
</nav>
<section id="view-boards">
<h2>Boards</h2>
<p class="status" id="board-count">0 boards</p>
<ul id="board-list"></ul>
<button id="new-board" type="button">New board</button>
</section>
<section id="view-projects" hidden><h2>Projects</h2></section>
<section id="view-assets" hidden><h2>Assets</h2></section>
<section id="view-stats" hidden><h2>Stats</h2></section>
<div id="settings" class="panel" hidden>
<h2>Settings</h2>
<p>Exported files go to: <span id="export-folder" class="status">no folder chosen</span></p>
<button id="choose-export-folder" type="button">Choose export folder…</button>
<p><button id="check-updates" type="button">Check for updates</button> <span id="update-status" class="status"></span></p>
<button id="settings-close" type="button">Close</button>
</div>
<div id="whats-new" class="panel" hidden>
<h2>What’s new</h2>
<p>Boards, projects and assets, now on your desktop.</p>
<button id="whats-new-close" type="button">Close</button>
</div>
<p class="status">Last menu pick: <span id="last-pick">none</span></p>
<p class="status" id="save-status"></p>
</main>
<script src="/app.js"></script>
</body>
</html>
`;
}

const COMMON_HEADERS = {
  'Cache-Control': 'no-store',
  'X-Content-Type-Options': 'nosniff',
  'Referrer-Policy': 'no-referrer',
  'Content-Security-Policy': "default-src 'self'; frame-ancestors 'none'",
};

function send(response, status, type, body, extra = {}) {
  response.writeHead(status, {
    ...COMMON_HEADERS,
    'Content-Type': type,
    'Content-Length': Buffer.byteLength(body),
    ...extra,
  });
  response.end(body);
}

const refuse = (response) => send(response, 403, 'text/plain; charset=utf-8', 'Forbidden\n');

function handle(request, response) {
  let url;
  try {
    url = new URL(request.url ?? '/', `http://${HOST}`);
  } catch {
    return refuse(response);
  }
  const readOnly = request.method === 'GET' || request.method === 'HEAD';

  if (url.pathname === SESSION_PATH) {
    if (!readOnly || !isSessionKey(url.searchParams.get('k'))) return refuse(response);
    const token = crypto.randomBytes(32).toString('base64url');
    sessionTokens.add(token);
    return send(response, 302, 'text/plain; charset=utf-8', '', {
      Location: '/',
      'Set-Cookie': `${COOKIE_NAME}=${token}; Path=/; HttpOnly; SameSite=Strict`,
    });
  }

  const token = cookieToken(request);
  if (token === null || !sessionTokens.has(token)) return refuse(response);
  if (url.pathname === '/api/workspace' && request.method === 'POST') return handleSave(request, response);
  if (!readOnly) return send(response, 405, 'text/plain; charset=utf-8', 'Method Not Allowed\n', { Allow: 'GET, HEAD' });
  if (url.pathname === '/') return send(response, 200, 'text/html; charset=utf-8', page());
  if (url.pathname === '/app.css') return send(response, 200, 'text/css; charset=utf-8', PAGE_CSS);
  if (url.pathname === '/app.js') return send(response, 200, 'text/javascript; charset=utf-8', PAGE_SCRIPT);
  if (url.pathname === '/api/workspace') {
    let workspace;
    try {
      workspace = loadWorkspace();
    } catch (error) {
      process.stderr.write(`failed to load the workspace: ${error.message}\n`);
      return send(response, 500, 'text/plain; charset=utf-8', 'Internal Server Error\n');
    }
    return send(response, 200, 'application/json; charset=utf-8', JSON.stringify(workspace));
  }
  return send(response, 404, 'text/plain; charset=utf-8', 'Not Found\n');
}

// POST /api/workspace: the page's workspace, as JSON. A form from another site cannot send
// that content type without the page's origin, and the cookie is SameSite=Strict besides.
async function handleSave(request, response) {
  const type = (request.headers['content-type'] ?? '').split(';')[0].trim().toLowerCase();
  if (type !== 'application/json') return send(response, 415, 'text/plain; charset=utf-8', 'Unsupported Media Type\n');
  const body = await readBody(request);
  if (body === null) return send(response, 413, 'text/plain; charset=utf-8', 'Payload Too Large\n');
  let workspace;
  try {
    workspace = JSON.parse(body);
  } catch {
    workspace = null;
  }
  if (!validWorkspace(workspace)) return send(response, 400, 'text/plain; charset=utf-8', 'Bad Request\n');
  try {
    if (!saveWorkspace(workspace)) return send(response, 503, 'text/plain; charset=utf-8', 'No data folder\n');
  } catch (error) {
    process.stderr.write(`failed to save the workspace: ${error.message}\n`);
    return send(response, 500, 'text/plain; charset=utf-8', 'Internal Server Error\n');
  }
  return send(response, 204, 'text/plain; charset=utf-8', '');
}

const server = http.createServer(handle);

server.on('error', (error) => fail(`failed to listen on ${HOST}:${port}: ${error.message}`));

server.listen(port, HOST, () => {
  const { port: bound } = server.address();
  process.stdout.write(`Brivel engine listening on http://${HOST}:${bound}\n`);
  process.stdout.write(`Ready in ${Math.round(performance.now())}ms\n`);
});

function shutDown() {
  server.close(() => process.exit(0));
  server.closeAllConnections();
  setTimeout(() => process.exit(0), 2000).unref();
}
process.once('SIGTERM', shutDown);
process.once('SIGINT', shutDown);
