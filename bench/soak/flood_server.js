'use strict';
// The soak's server: the bridge fixture server (its page calls the shell's commands in a loop
// in "loop" mode) that, from a first SIGUSR2 to a second, also prints BRIVEL_SOAK_FLOOD_RATE
// lines a second (10,000 by default) on standard output, as "soak flood <n>", and then
// "soak flood stopped {printed, owed, seconds}": the lines printed, those it owed and had not
// printed yet, and the seconds it flooded. A pipe is written synchronously on Linux, so a shell
// that reads slowly holds the server back and shows up as lines owed.
//
// It prints "soak flood server pid=<pid>" first, so that the driver knows whom to signal.
const { performance } = require('node:perf_hooks');

const rate = Number(process.env.BRIVEL_SOAK_FLOOD_RATE) || 10000;
const tickMs = 10;
// At most a tenth of a second's lines per tick: a server that was held back catches up
// gradually instead of in one burst.
const batchLimit = Math.max(1, Math.ceil(rate / 10));

process.stdout.write(`soak flood server pid=${process.pid}\n`);

let started = null;
let timer = null;
let printed = 0;
const owed = () => Math.max(0, Math.floor((rate * (performance.now() - started)) / 1000) - printed);

process.on('SIGUSR2', () => {
  if (timer !== null) {
    clearInterval(timer);
    timer = null;
    const summary = { printed, owed: owed(), seconds: (performance.now() - started) / 1000 };
    process.stdout.write(`soak flood stopped ${JSON.stringify(summary)}\n`);
    return;
  }
  if (started !== null) return;
  started = performance.now();
  timer = setInterval(() => {
    const count = Math.min(owed(), batchLimit);
    if (count === 0) return;
    let text = '';
    for (let i = 0; i < count; i++) text += `soak flood ${printed + i}\n`;
    process.stdout.write(text);
    printed += count;
  }, tickMs);
});

require('./bridge_server.js');
