'use strict';
// Preloaded into the server (`node -r ./sidecar-guard.js server.js`) so that the server never
// outlives the shell that started it. The shell holds the write end of our standard input and
// never writes to it; when the shell ends, however it ends (even by SIGKILL), the system
// closes that end and we read end of file. That is our cue to exit.
//
// The guard reads and discards whatever arrives (nothing is echoed), and it does not hold the
// event loop open by itself: a server that finishes on its own still exits normally.
// A terminal as standard input means a developer started the server by hand: no shell to
// follow, and reading the terminal would only stop a background job, so the guard stays idle.

const input = process.stdin;

if (!input.isTTY) {
  let ending = false;
  const end = () => {
    if (ending) return;
    ending = true;
    process.exit(0);
  };
  input.on('end', end);
  input.on('close', end);
  input.on('error', end);
  input.on('data', () => {});
  input.resume();
  if (typeof input.unref === 'function') input.unref();
}
