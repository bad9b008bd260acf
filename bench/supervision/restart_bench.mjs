#!/usr/bin/env node
// Restart: a ready server is killed (SIGKILL) and the shell starts a new one. Measured from the
// kill to the new server's readiness line, then to its session request (the navigation of
// "main"), split into the shell's share (noticing the end, the restart thread, port, key and
// spawn up to the new node process's start; later the readiness poll and the navigation) and
// node's own start (process start -> listening). Times are epoch milliseconds of each
// process's high-resolution clock, so the splits are good to a fraction of a millisecond.
// Three restarts per shell (the fourth stop would end it). Also the shell's threads (as
// `ps -T` lists them, from /proc/<pid>/task) once its first server is ready, and again after
// the three restarts: a shell that piles up threads per restart shows it there.
//
//   node bench/supervision/restart_bench.mjs [--quick]      (4 shells, 12 restarts; --quick: 1, 3)
//
// The binary is $BRIVEL_DESKTOP, else build/brivel-desktop. Prints figures; asserts nothing.
import { readdirSync, readFileSync } from 'node:fs';
import { performance } from 'node:perf_hooks';
import { quick, withReadyShell, sessionRequest, killServer, benchmark, median, ms } from './supervision_common.mjs';

const shells = quick ? 1 : 4;

// The threads of `pid` by name, e.g. { total: 12, names: 'gmain x1, pool x4, ...' }.
function threadsOf(pid) {
  const counts = new Map();
  let total = 0;
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    let name;
    try {
      name = readFileSync(`/proc/${pid}/task/${tid}/comm`, 'utf8').trim();
    } catch {
      continue; // ended meanwhile
    }
    counts.set(name, (counts.get(name) ?? 0) + 1);
    total++;
  }
  const names = [...counts].sort((a, b) => a[0].localeCompare(b[0])).map(([n, c]) => `${n} x${c}`).join(', ');
  return { total, names };
}

await benchmark('restart', async ({ display, install }) => {
  const samples = [];
  const threadsReady = [];
  const threadsAfter = [];
  for (let i = 0; i < shells; i++) {
    await withReadyShell({ display, install }, async (shell, first) => {
      threadsReady.push(threadsOf(shell.child.pid));
      let pid = first.pid;
      // When the shell's restart notice reaches us: the end has been noticed and counted.
      let noticedAt = null;
      shell.child.stderr.on('data', (chunk) => {
        if (noticedAt === null && chunk.includes('[shell] server stopped unexpectedly')) noticedAt = performance.timeOrigin + performance.now();
      });
      for (let start = 1; start <= 3; start++) {
        noticedAt = null;
        const killedAt = performance.timeOrigin + performance.now();
        await killServer(pid);
        const next = await sessionRequest(shell, start);
        pid = next.pid;
        const spawnedAt = next.originEpochMs;
        const readyAt = next.originEpochMs + next.readyMs;
        samples.push({
          toNotice: noticedAt - killedAt,
          toSpawn: spawnedAt - killedAt,
          nodeStart: next.readyMs,
          toReady: readyAt - killedAt,
          poll: next.msProbeAfterReady,
          navigation: next.msSinceReady - next.msProbeAfterReady,
          total: next.arrivedEpochMs - killedAt,
        });
      }
      threadsAfter.push(threadsOf(shell.child.pid));
    });
  }
  const m = (key) => median(samples.map((s) => s[key]));
  const toReady = m('toReady');
  console.log(`[bench] restart: kill of a ready server -> the new server ready, median of ${samples.length} restarts`);
  console.log(`[bench]   ${ms(toReady)}: shell ${ms(m('toSpawn'))} + node start ${ms(m('nodeStart'))}; shell share ${((100 * m('toSpawn')) / toReady).toFixed(0)} %`);
  console.log(`[bench]   the shell's part: end noticed and restart notice out ${ms(m('toNotice'))}, then restart thread, port, key, ` +
    `spawn and node's exec up to its clock's origin ${ms(m('toSpawn') - m('toNotice'))}`);
  console.log(`[bench]   -> session request ${ms(m('total'))}: readiness poll ${ms(m('poll'))} + navigation ${ms(m('navigation'))}; ` +
    `node start ${((100 * m('nodeStart')) / m('total')).toFixed(0)} % of it`);
  console.log(`[bench] threads of the shell with a ready server: median ${median(threadsReady.map((t) => t.total))}; ` +
    `after three restarts: median ${median(threadsAfter.map((t) => t.total))}`);
  console.log(`[bench]   with a ready server: ${threadsReady[0].names}`);
  console.log(`[bench]   after three restarts: ${threadsAfter[0].names}`);
});
