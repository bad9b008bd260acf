'use strict';
const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');

const { GUARD, waitForLine, waitForExit } = require('./helpers.js');

// A guarded child that is killed when the test ends, so a failing guard fails the test
// instead of keeping the runner waiting for the child.
function guarded(t, script) {
  const child = spawn(process.execPath, ['-r', GUARD, '-e', script], { stdio: ['pipe', 'pipe', 'pipe'] });
  child.stdout.setEncoding('utf8');
  t.after(() => killIfRunning(child));
  return child;
}

function killIfRunning(child) {
  if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
}

test('ends a busy process when its standard input reaches end of file', async (t) => {
  const child = guarded(t, 'setInterval(() => {}, 1000); console.log("up");');
  await waitForLine(child.stdout, /^up$/);
  child.stdin.end();
  assert.deepEqual(await waitForExit(child), { code: 0, signal: null });
});

test('does not keep a finished script alive while its input stays open', async (t) => {
  const child = guarded(t, 'console.log("done");');
  const result = await waitForExit(child);
  assert.deepEqual(result, { code: 0, signal: null });
  child.stdin.destroy();
});

test('neither echoes nor chokes on input', async (t) => {
  const child = guarded(t, 'setInterval(() => {}, 1000); console.log("up");');
  let printed = '';
  child.stdout.on('data', (text) => (printed += text));
  await waitForLine(child.stdout, /^up$/);
  child.stdin.write('secret input that must not appear\n'.repeat(2000));
  child.stdin.end();
  await waitForExit(child);
  assert.equal(printed, 'up\n');
});

test('ends the process when its parent is killed with SIGKILL', async (t) => {
  // The parent stands in for the shell: it holds the guarded child's input pipe and is then
  // killed outright. The child shares the parent's output pipe, so the pipe reaching end of
  // file tells us that the child, its last holder, has ended too.
  const parentScript = `
    const { spawn } = require('node:child_process');
    const child = spawn(process.execPath, ['-r', ${JSON.stringify(GUARD)}, '-e', 'setInterval(() => {}, 1000)'],
                        { stdio: ['pipe', 'inherit', 'inherit'] });
    console.log(child.pid);
    setInterval(() => {}, 1000);
  `;
  const parent = spawn(process.execPath, ['-e', parentScript], { stdio: ['ignore', 'pipe', 'inherit'] });
  parent.stdout.setEncoding('utf8');
  t.after(() => killIfRunning(parent));
  const pid = Number(await waitForLine(parent.stdout, /^\d+$/));
  t.after(() => {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {}
  });
  const outputClosed = new Promise((resolve) => parent.stdout.on('close', resolve));
  parent.kill('SIGKILL');
  await outputClosed;
  // Gone, or ended and waiting for its new parent (init) to reap it.
  let state = 'gone';
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    state = stat.slice(stat.lastIndexOf(')') + 2, stat.lastIndexOf(')') + 3);
  } catch {}
  assert.ok(state === 'gone' || state === 'Z', `guarded child ${pid} is still running (state ${state})`);
});
