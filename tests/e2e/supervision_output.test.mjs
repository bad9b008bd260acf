// The server's output as the shell relays it: each line on the stream it came from, tagged,
// decoded as UTF-8 with replacement characters, without trailing white space or the line end;
// the server's end reported with its exit code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import {
  suiteFixture, launchShell, releaseBinary, fixturesDir, cleanup, withServerPorts,
  captureRawOutput, findWindow, requestClose, exitWithin,
} from './harness.mjs';

const { display, install } = await suiteFixture({ binary: releaseBinary, serverScript: path.join(fixturesDir, 'servers/e2e-server.js') });

// The lines of a byte stream, as byte buffers, without their line ends.
function byteLines(buffer) {
  const lines = [];
  let from = 0;
  for (let at = buffer.indexOf(0x0a); at >= 0; at = buffer.indexOf(0x0a, from)) {
    lines.push(buffer.subarray(from, at));
    from = at + 1;
  }
  return lines;
}

// Compares relayed lines byte for byte with the expected texts (strings, or regular
// expressions matched against the UTF-8 decoding).
function assertLines(actual, expected, what) {
  const shown = actual.map((b) => JSON.stringify(b.toString('utf8').slice(0, 120)));
  assert.equal(actual.length, expected.length, `${what}: ${shown.join('\n')}`);
  expected.forEach((want, i) => {
    if (want instanceof RegExp) assert.match(actual[i].toString('utf8'), want, `${what} line ${i}`);
    else assert.ok(actual[i].equals(Buffer.from(want, 'utf8')), `${what} line ${i}: ${shown[i]} is not ${JSON.stringify(want.slice(0, 120))}`);
  });
}

test('relayed lines: stream kept, invalid UTF-8 replaced, trailing white space and CR LF stripped, exit codes told', () => withServerPorts(async () => {
  // The first server prints the test's lines and exits with code 7 once the page has asked
  // for its session; the second just serves.
  const shell = launchShell({ install, display: display.display, env: { BRIVEL_FIXTURE_MODE: 'output,ready' } });
  const raw = captureRawOutput(shell);
  try {
    await shell.waitForLine('[next] fixture request /__brivel/session key=match start=1', { stream: 'stdout', timeout: 30000 });
    requestClose(display.display, await findWindow(display.display, 'Brivel', { shell }));
    assert.equal((await exitWithin(shell, 30000)).code, 0, shell.dump());

    const stdout = byteLines(raw.stdout())
      .filter((l) => !/^\[next\] fixture request \/(?!__brivel)/.test(l.toString('utf8')));
    const firstServer = stdout.slice(0, stdout.findIndex((l) => / start=1$/.test(l.toString('utf8'))));
    assertLines(firstServer, [
      /^\[next\] fixture started pid=\d+ port=\d+ start=0$/,
      '[next] plain out',
      '[next] crlf line',
      '[next] trailing blanks',
      '[next]    leading blanks stay',
      '[next] ',
      '[next] bad \uFFFD \uFFFD( \uFFFD',
      `[next] long ${'x'.repeat(200000)} end`,
      /^\[next\]  \u2713 Ready in \d+ms$/,
      '[next] fixture request /__brivel/session key=match start=0',
      '[next] last words without a line end',
    ], 'stdout');

    // Only the shell's own and relayed lines: GTK and WebKit may add theirs.
    const stderr = byteLines(raw.stderr()).filter((l) => /^\[(next|shell)\] /.test(l.toString('utf8')));
    assertLines(stderr.slice(0, 4), [
      '[next] plain err',
      '[next] err \uFFFD\uFFFD\uFFFD',
      '[next] server exited: Some(7)',
      '[shell] server stopped unexpectedly, starting it again',
    ], 'stderr');
  } finally {
    await shell.kill();
    cleanup(shell.home);
  }
}));
