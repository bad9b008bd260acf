'use strict';
// Shared by the server tests: starting the packaged server as the shell does, reading its
// output line by line, and plain HTTP requests to it over the loopback interface.

const { spawn } = require('node:child_process');
const http = require('node:http');
const path = require('node:path');
const readline = require('node:readline');

const SERVER_DIR = path.resolve(__dirname, '../../server');
const GUARD = path.join(SERVER_DIR, 'sidecar-guard.js');

// Waits for the first line of `stream` that matches `pattern`; rejects on end or time-out.
function waitForLine(stream, pattern, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({ input: stream });
    const timer = setTimeout(() => done(new Error(`no line matching ${pattern} within ${timeoutMs} ms`)), timeoutMs);
    function done(error, line) {
      clearTimeout(timer);
      lines.off('line', onLine);
      lines.off('close', onClose);
      if (error) reject(error);
      else resolve(line);
    }
    function onLine(line) {
      if (pattern.test(line)) done(null, line);
    }
    function onClose() {
      done(new Error(`output ended before a line matching ${pattern}`));
    }
    lines.on('line', onLine);
    lines.on('close', onClose);
  });
}

// Resolves with the exit code and signal, or rejects after `timeoutMs`.
function waitForExit(child, timeoutMs = 20000) {
  return new Promise((resolve, reject) => {
    if (child.exitCode !== null || child.signalCode !== null) {
      resolve({ code: child.exitCode, signal: child.signalCode });
      return;
    }
    const timer = setTimeout(() => reject(new Error(`process ${child.pid} still running after ${timeoutMs} ms`)), timeoutMs);
    child.once('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal });
    });
  });
}

// Starts server.js with the shell's command line, in its own directory, on a port the system
// picks. Resolves once it has announced readiness, with the port and everything it printed.
async function startServer(env = {}) {
  const child = spawn(
    process.execPath,
    ['--disable-warning=ExperimentalWarning', '-r', './sidecar-guard.js', 'server.js'],
    {
      cwd: SERVER_DIR,
      env: { ...process.env, PORT: '0', HOSTNAME: '127.0.0.1', NODE_ENV: 'production', ...env },
      stdio: ['pipe', 'pipe', 'pipe'],
    },
  );
  const output = { stdout: '', stderr: '' };
  child.stdout.setEncoding('utf8');
  child.stderr.setEncoding('utf8');
  child.stdout.on('data', (text) => (output.stdout += text));
  child.stderr.on('data', (text) => (output.stderr += text));
  const listening = waitForLine(child.stdout, /listening on http:\/\/127\.0\.0\.1:\d+/);
  const ready = waitForLine(child.stdout, /Ready in \d+ms/);
  let line;
  try {
    line = await listening;
    await ready;
  } catch (error) {
    child.kill('SIGKILL');
    throw new Error(`${error.message}\nstderr: ${output.stderr}`);
  }
  const port = Number(/:(\d+)$/.exec(line)[1]);
  return { child, port, output };
}

// One request to 127.0.0.1; resolves with status, headers and body text.
function request(port, { method = 'GET', path: target = '/', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path: target, headers, agent: false }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

module.exports = { SERVER_DIR, GUARD, waitForLine, waitForExit, startServer, request };
