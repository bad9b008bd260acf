'use strict';
// Fixture server of the IPC round-trip benchmark. The shell starts it as its server; every
// path serves a page that calls one granted shell command through the bridge, in sequence,
// timing each call, and posts the figures back. They are printed as one line
// "ipc-bench <json>", which the shell relays as "[next] ipc-bench <json>".

const http = require('node:http');

const HOST = '127.0.0.1';
const port = Number(process.env.PORT);
const calls = Number(process.env.BRIVEL_IPC_BENCH_CALLS || 10000);
const warmup = Number(process.env.BRIVEL_IPC_BENCH_WARMUP || 200);

// close_guard_ready with ready=false: granted to the server's pages, answered at once on the
// main thread and changes nothing that matters here (while the shell's commands are not yet
// built it answers "not found", after the same check and dispatch).
const COMMAND = 'close_guard_ready';
const ARGS = { ready: false };

const page = `<!doctype html>
<html><head><meta charset="utf-8"><title>IPC bench</title></head>
<body><p>IPC round trip</p>
<script>
const send = (record) => fetch('/report', { method: 'POST', body: JSON.stringify(record) });
const call = () => window.brivel.invoke(${JSON.stringify(COMMAND)}, ${JSON.stringify(ARGS)})
  .then((value) => ({ ok: true, value }), (error) => ({ ok: false, error: String(error) }));
(async () => {
  try {
    // The clock's step, since a coarse clock would make single-call times meaningless.
    let step = Infinity;
    for (let i = 0, last = performance.now(); i < 100000 && step > 0.001; i++) {
      const now = performance.now();
      if (now > last) { step = Math.min(step, now - last); last = now; }
    }
    const isolated = self.crossOriginIsolated;
    const first = await call();
    for (let i = 0; i < ${warmup}; i++) await call();
    const times = new Float64Array(${calls});
    const start = performance.now();
    for (let i = 0; i < times.length; i++) {
      const t0 = performance.now();
      await call();
      times[i] = performance.now() - t0;
    }
    const total = performance.now() - start;
    const sorted = Array.from(times).sort((a, b) => a - b);
    const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
    await send({ command: ${JSON.stringify(COMMAND)}, answer: first, calls: times.length, clockStepMs: step, isolated,
                 medianMs: at(0.5), p90Ms: at(0.9), p99Ms: at(0.99), maxMs: sorted[sorted.length - 1],
                 meanMs: total / times.length, totalMs: total, callsPerSecond: times.length / (total / 1000) });
  } catch (error) {
    await send({ error: String(error) });
  }
})();
</script></body></html>
`;

const server = http.createServer((request, response) => {
  if (request.method === 'POST' && request.url === '/report') {
    let body = '';
    request.setEncoding('utf8');
    request.on('data', (chunk) => { body += chunk; });
    request.on('end', () => {
      process.stdout.write(`ipc-bench ${body.replace(/\n/g, ' ')}\n`);
      response.writeHead(204);
      response.end();
    });
    return;
  }
  if (request.url === '/favicon.ico') {
    response.writeHead(404);
    response.end();
    return;
  }
  response.writeHead(200, {
    'Content-Type': 'text/html; charset=utf-8',
    'Cache-Control': 'no-store',
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
  });
  response.end(page);
});
server.listen(port, HOST, () => process.stdout.write('Ready in 1ms\n'));
