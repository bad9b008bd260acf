'use strict';
// The reference server the shell runs beside itself: enough of the real engine's contract to
// run and test the shell against. It listens on 127.0.0.1:$PORT, announces readiness with
// "Ready in <n>ms", trades the launch's session key for an HttpOnly cookie, and serves one
// page to holders of that cookie only.

const crypto = require('node:crypto');
const fs = require('node:fs');
const http = require('node:http');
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
main { max-width: 40rem; margin: 15vh auto; padding: 0 1.5rem; }
h1 { font-size: 2.5rem; margin: 0 0 0.5rem; letter-spacing: 0.02em; }
ul { padding-left: 1.2rem; color: #9aa5ae; }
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
</main>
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
  if (!readOnly) return send(response, 405, 'text/plain; charset=utf-8', 'Method Not Allowed\n', { Allow: 'GET, HEAD' });
  if (url.pathname === '/') return send(response, 200, 'text/html; charset=utf-8', page());
  if (url.pathname === '/app.css') return send(response, 200, 'text/css; charset=utf-8', PAGE_CSS);
  return send(response, 404, 'text/plain; charset=utf-8', 'Not Found\n');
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
