#!/usr/bin/env node
// Readiness latency: from the server's readiness line to the main window's request for the
// session URL, which stands for the navigation of "main". Both moments are read on the
// server's clock, so no clock is compared across processes. The shell's wait wakes on the
// readiness line, so what remains is its probe plus the navigation (target <= 160 ms); the
// server's own start time (process start -> listening) is printed beside it.
//
//   node bench/supervision/readiness_bench.mjs [--quick]      (10 launches; --quick: 3)
//
// The binary is $BRIVEL_DESKTOP, else build/brivel-desktop. Prints figures; asserts nothing.
import { quick, withReadyShell, benchmark, median, ms } from './supervision_common.mjs';

const launches = quick ? 3 : 10;

await benchmark('readiness latency', async ({ display, install }) => {
  const samples = [];
  for (let i = 0; i < launches; i++) {
    samples.push(await withReadyShell({ display, install }, async (shell, { session }) => session));
  }
  const latency = samples.map((s) => s.msSinceReady);
  const poll = samples.map((s) => s.msProbeAfterReady);
  const navigation = samples.map((s) => s.msSinceReady - s.msProbeAfterReady);
  const serverStart = samples.map((s) => s.readyMs);
  console.log(`[bench] readiness: server's "Ready in " line -> session URL request, ${launches} launches`);
  console.log(`[bench]   median ${ms(median(latency))}  min ${ms(Math.min(...latency))}  max ${ms(Math.max(...latency))}  (target <= 160 ms)`);
  console.log(`[bench]   of which: line -> the shell's readiness probe connects, median ${ms(median(poll))} (the readiness wait);`);
  console.log(`[bench]             probe -> request (session file, navigation of "main" in WebKit), median ${ms(median(navigation))}`);
  console.log(`[bench]   server's own start (process start -> listening): median ${ms(median(serverStart))}`);
});
