#!/usr/bin/env node
// Desktop start-up and idle memory. Starts each given program in turn (the
// first is the reference), in alternating rounds, each with a data folder of
// its own that an unmeasured first start has warmed, and reports per program
// the medians of:
// - settled: from the start until all of the program's processes (the
//   program, WebKit's web and network processes) have used less than 10 % of
//   one core over half a second;
// - idle PSS: the proportional set size of all of them together, 10 s after
//   the start, and of each kind of process (the program, web, network and
//   any other).
// Runs under its own X server and Secret Service:
//   node bench/desktop/idle-bench.mjs [reference-program] [program]
// (defaults: build/velkin as both; give a copy of an older build as the
// reference to compare).
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
if (!process.env.VELKIN_IDLE_BENCH_INNER) {
  const r = spawnSync(
    join(root, 'tests/with-secret-service.sh'),
    ['xvfb-run', '-a', '-s', '-screen 0 1920x1080x24 -nolisten tcp', process.execPath, import.meta.filename, ...process.argv.slice(2)],
    { stdio: 'inherit', env: { ...process.env, VELKIN_IDLE_BENCH_INNER: '1' } },
  );
  process.exit(r.status ?? 1);
}

const programs = process.argv.slice(2).map((p) => resolve(p));
if (programs.length === 0) programs.push(join(root, 'build/velkin'));
const rounds = Number(process.env.VELKIN_IDLE_ROUNDS ?? 3);
const tick = 1000 / 100; // ms a clock tick (USER_HZ)
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function processes() {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(name), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  return parent;
}

// The program and every process below it.
function tree(pid) {
  const all = processes();
  const out = [];
  const queue = [pid];
  while (queue.length) {
    const p = queue.shift();
    if (!all.has(p)) continue;
    out.push({ pid: p, ticks: all.get(p).ticks });
    for (const [child, info] of all) if (info.ppid === p) queue.push(child);
  }
  return out;
}

// The kind of a process, from its command name.
function kind(pid) {
  try {
    const comm = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    if (comm.startsWith('WebKitWebProces')) return 'web';
    if (comm.startsWith('WebKitNetworkPr')) return 'network';
    return comm === 'velkin' ? 'program' : comm;
  } catch {
    return 'gone';
  }
}

// PSS in KiB: { total, [kind]: sum }.
function pssKiB(pids) {
  const out = { total: 0 };
  for (const pid of pids) {
    try {
      const m = /^Pss:\s+(\d+) kB/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'));
      if (!m) continue;
      const k = kind(pid);
      out[k] = (out[k] ?? 0) + Number(m[1]);
      out.total += Number(m[1]);
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

async function run(program, dataHome) {
  const start = performance.now();
  const child = spawn(program, [], { stdio: 'ignore', env: { ...process.env, XDG_DATA_HOME: dataHome } });
  const exited = new Promise((r) => child.on('exit', r));
  const samples = []; // [ms since start, total ticks]
  let settled;
  while (performance.now() - start < 10000) {
    await sleep(50);
    const now = performance.now() - start;
    samples.push([now, tree(child.pid).reduce((n, p) => n + p.ticks, 0)]);
    if (settled === undefined) {
      // The first sample from which half a second on used under 10 % of a core.
      for (let i = 0; i < samples.length; i++) {
        const j = samples.findIndex(([t]) => t >= samples[i][0] + 500);
        if (j < 0) break;
        if ((samples[j][1] - samples[i][1]) * tick < 0.1 * (samples[j][0] - samples[i][0]) && samples[i][1] > 0) {
          settled = samples[i][0];
          break;
        }
      }
    }
  }
  const pss = pssKiB(tree(child.pid).map((p) => p.pid));
  const count = tree(child.pid).length;
  child.kill('SIGTERM');
  await Promise.race([exited, sleep(5000)]);
  if (child.exitCode === null) child.kill('SIGKILL');
  await sleep(1000);
  return { settled, pss, count };
}

const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const homes = programs.map(() => mkdtempSync(join(tmpdir(), 'velkin-idle-')));
try {
  for (let i = 0; i < programs.length; i++) await run(programs[i], homes[i]); // warm-up
  const results = programs.map(() => ({ settled: [], pss: [], count: [] }));
  for (let r = 0; r < rounds; r++)
    for (let i = 0; i < programs.length; i++) {
      const m = await run(programs[i], homes[i]);
      results[i].settled.push(m.settled ?? Infinity);
      results[i].pss.push(m.pss);
      results[i].count.push(m.count);
    }
  const ref = results[0];
  const refPss = median(ref.pss.map((p) => p.total));
  programs.forEach((p, i) => {
    const x = results[i];
    const s = median(x.settled), total = median(x.pss.map((q) => q.total));
    const kinds = [...new Set(x.pss.flatMap((q) => Object.keys(q)))].filter((k) => k !== 'total').sort();
    const each = kinds.map((k) => `${k} ${(median(x.pss.map((q) => q[k] ?? 0)) / 1024).toFixed(1)}`).join(', ');
    console.log(
      `${p}: settled ${s.toFixed(0)} ms (${(s / median(ref.settled)).toFixed(2)}x the reference; runs ${x.settled.map((v) => v.toFixed(0)).join(' ')}), ` +
        `idle PSS ${(total / 1024).toFixed(1)} MiB over ${median(x.count)} processes (${(total / refPss).toFixed(2)}x; MiB: ${each})`,
    );
  });
} finally {
  for (const h of homes) rmSync(h, { recursive: true, force: true });
}
