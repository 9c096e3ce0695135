// Turns the JSON results of bench/run into BENCHMARKS.md (on standard output).
//   node bench/report.mjs <results folder> <build folder>
import fs from 'node:fs';
import path from 'node:path';
import { execSync } from 'node:child_process';

const [resultsDir, buildDir = 'build', baselineDir = ''] = process.argv.slice(2);
const frameMs = 1000 / 60; // one frame of a 60 Hz display
const periodMs = 1000; // the component's tick

function load(name, dir = resultsDir) {
  if (!dir) return null;
  try {
    return JSON.parse(fs.readFileSync(path.join(dir, `${name}.json`), 'utf8'));
  } catch {
    return null;
  }
}

const runs = {
  component: load('component'),
  host: load('host'),
  modbus: load('modbus'),
  traffic: load('modbus-traffic'),
  audit: load('audit'),
  stationTrail: load('station-trail'),
  pgstore: load('pgstore'),
  calendar: load('calendar'),
  plant: [1, 29, 100, 1000].map((n) => [n, load(`plant-${n}`)]),
};
// The same benchmarks on the build before the third round of speed work.
const before = {
  component: load('component', baselineDir),
  host: load('host', baselineDir),
  plant: Object.fromEntries([1, 29, 100, 1000].map((n) => [n, load(`plant-${n}`, baselineDir)])),
  commit: (() => {
    try {
      return fs.readFileSync(path.join(baselineDir, 'COMMIT'), 'utf8').trim();
    } catch {
      return 'n/a';
    }
  })(),
};

// The test command on two cores (bench/time-test-command), now and before.
const testCommand = {
  now: load('test-command', path.dirname(baselineDir || '.')),
  before: load('test-command', baselineDir),
};

function result(run, name) {
  const b = run?.benchmarks?.find((x) => x.name === name || x.run_name === name);
  return b && !b.error_occurred ? b : null;
}

const toMs = { ns: 1e-6, us: 1e-3, ms: 1, s: 1000 };
function ms(b) {
  return b.real_time * toMs[b.time_unit];
}

function num(x, digits = 3) {
  if (x === undefined || x === null || Number.isNaN(x)) return 'n/a';
  if (x === 0) return '0';
  const a = Math.abs(x);
  if (a >= 1000) return Math.round(x).toLocaleString('en-US');
  return Number(x.toPrecision(digits)).toString();
}
function time(msValue) {
  if (msValue === null || msValue === undefined) return 'n/a';
  if (msValue < 1) return `${num(msValue * 1000)} µs`;
  if (msValue < 1000) return `${num(msValue)} ms`;
  return `${num(msValue / 1000)} s`;
}
function percent(part, whole) {
  const p = (100 * part) / whole;
  if (p === 0) return '0 %';
  if (p < 0.01) return '< 0.01 %';
  return `${num(p)} %`;
}
function ratio(a, b) {
  return `${num(a / b)} ×`;
}
function against(a, b) {
  return `${num(a)} : ${num(b)}`;
}

const lines = [];
const out = (s = '') => lines.push(s);
// Commands as they read from the top of the source tree after bench/run (build/ by default).
const bench = (program, filter) =>
  `\`build/bench/${program}${filter ? ` --benchmark_filter='${filter}'` : ''}\``;

function gitCommit() {
  try {
    return execSync('git rev-parse --short HEAD', { encoding: 'utf8' }).trim();
  } catch {
    return 'unknown';
  }
}

const ctx = runs.component?.context ?? {};
out('# Benchmarks');
out();
out('Measured figures of Corvel: the one-second tick, new controller data, a whole edit, a plant of');
out('many instances, the station over loopback, the Modbus back end, the audit trail, the calendar');
out('and the shared store on PostgreSQL. Written by `bench/run`, which builds and runs every benchmark');
out('(a few minutes); run it again to renew this page.');
out();
out(`- Run: ${ctx.date ?? 'n/a'}, commit ${gitCommit()}`);
out(`- Machine: ${ctx.num_cpus ?? '?'} CPUs at ${ctx.mhz_per_cpu ?? '?'} MHz, load ${(ctx.load_avg ?? []).map((x) => num(x, 2)).join(' / ')}`);
out('- Build: RelWithDebInfo (GCC), Google Benchmark from Debian (its own library is a debug build,');
out('  which costs its timing loop a few nanoseconds per iteration). Times are wall-clock times per');
out('  operation, averaged over at least `CORVEL_BENCH_MIN_TIME` seconds (default 1); the machine is');
out('  shared, so figures of two runs differ by some ten per cent.');
out('- Commands below are given for the build folder `build/`; `bench/run` takes `CORVEL_BUILD_DIR`.');
out();
out('The measuring station (`bench/bench_station.h`) is the component as a plant runs it: the Linux');
out('path service, files, pictures and error log over a project folder of its own, the presets in');
out('an SQLite file, the embedded controller on a table file; the host\'s own parts (process');
out('variables, texts, message boxes, a clock standing at Wednesday 10:00) come from the test kit.');
out('The plan: every day 06:00, 14:00, 22:00 and shift 4 at the next day\'s 06:00. With shift 4');
out('switched off it is clean; switched on, every shift 4 has zero length and the check shows a message.');
out();

// ---- before and after --------------------------------------------------------
{
  const now = (run, name) => result(run, name);
  const rows = [];
  // figure, before, now, unit formatter, goal text, goal test, command
  const row = (figure, b, n, fmt, goal, ok, command) => rows.push({ figure, b, n, fmt, goal, ok, command });
  const t = (x) => time(x);
  const count = (x) => num(x);
  const tickCmd = bench('corvel_bench_component', 'Tick');
  const ndCmd = bench('corvel_bench_component', 'NewData');
  const floorTick = now(runs.component, 'BM_TickFloor');
  const floorNd = now(runs.component, 'BM_NewDataFloor');
  for (const [i, what] of [[0, 'clean plan'], [1, 'plan with a message']]) {
    const n = now(runs.component, `BM_SteadyTick/${i}`);
    const b = now(before.component, `BM_SteadyTick/${i}`);
    row(`steady tick, ${what}: time`, b && ms(b), n && ms(n), t, '≤ 1 µs', (x) => x <= 0.001, tickCmd);
    row(`steady tick, ${what}: distance to the floor (${floorTick ? time(ms(floorTick)) : 'n/a'})`,
      b && floorTick && ms(b) / ms(floorTick), n && floorTick && ms(n) / ms(floorTick), (x) => `${num(x)} ×`, '', null, tickCmd);
    row(`steady tick, ${what}: screen writes`, b?.['screen_writes/tick'], n?.['screen_writes/tick'], count, i === 0 ? '0' : '1', (x) => x === i, tickCmd);
    row(`steady tick, ${what}: heap allocations`, b?.['allocs/tick'], n?.['allocs/tick'], count, '0', (x) => x < 0.5, tickCmd);
  }
  for (const [i, what] of [[0, 'the same plan again'], [1, 'other targets each time']]) {
    const n = now(runs.component, `BM_NewData/${i}`);
    const b = now(before.component, `BM_NewData/${i}`);
    row(`new data, ${what}: time per event`, b && ms(b), n && ms(n), t, '≤ 20 µs', (x) => x <= 0.02, ndCmd);
    row(`new data, ${what}: distance to the floor (${floorNd ? time(ms(floorNd)) : 'n/a'})`,
      b && floorNd && ms(b) / ms(floorNd), n && floorNd && ms(n) / ms(floorNd), (x) => `${num(x)} ×`, '', null, ndCmd);
    row(`new data, ${what}: heap allocations per event`, b?.['allocs/event'], n?.['allocs/event'], count, '', null, ndCmd);
  }
  const hostCmd = (f) => bench('corvel_bench_host', f);
  const pair = (name) => [now(runs.host, name), now(before.host, name)];
  const [e2d, e2dB] = pair('BM_HostEventToDiff/real_time');
  row('browser event to diff received', e2dB && ms(e2dB), e2d && ms(e2d), t, '≤ 0.3 ms', (x) => x <= 0.3, hostCmd('EventToDiff'));
  const [req, reqB] = pair('BM_HostScreenRequests/iterations:1/real_time');
  row('GET /api/screen: station CPU per answer', reqB && reqB['station_cpu_us/request'] / 1000, req && req['station_cpu_us/request'] / 1000, t, '≤ 40 µs', (x) => x <= 0.04, hostCmd('ScreenRequests'));
  row('GET /api/screen over 32 connections: answers per second', reqB?.['requests/s'], req?.['requests/s'], count, '', null, hostCmd('ScreenRequests'));
  const [steady, steadyB] = pair('BM_HostSteadySeconds/0/iterations:1/real_time');
  row('station resident memory, one display', steadyB?.station_rss_MiB, steady?.station_rss_MiB, (x) => `${num(x)} MiB`, '≤ 12 MiB', (x) => x <= 12, hostCmd('SteadySeconds'));
  row('WebSocket bytes per steady tick, clean plan', steadyB?.['bytes/tick'], steady?.['bytes/tick'], count, '0', (x) => x === 0, hostCmd('SteadySeconds'));
  const [flood, floodB] = pair('BM_HostFreshConnectionUnderFlood/iterations:6/real_time');
  const slowestRound = (f) => (f ? Math.max(...[1, 2, 3, 4, 5, 6].map((r) => f[`round${r}_slowest_ms`] ?? 0)) : undefined);
  row('fresh connection under a 1,000-connection flood: slowest of 20, worst of 6 rounds', slowestRound(floodB), slowestRound(flood), t, '≤ 50 ms', (x) => x <= 50, hostCmd('Flood'));
  row('fresh connection under a 1,000-connection flood: rounds over 50 ms', floodB?.rounds_over_50ms, flood?.rounds_over_50ms, count, '0 of 6', (x) => x === 0, hostCmd('Flood'));
  row('fresh connection under a 1,000-connection flood: median', floodB?.fresh_median_ms, flood?.fresh_median_ms, t, '', null, hostCmd('Flood'));
  for (const [d, what] of [[0, 'no display'], [3, 'three displays']]) {
    const [s, sB] = pair(`BM_HostSigtermToExit/${d}/iterations:9/manual_time`);
    row(`SIGTERM to exit, ${what}: median of 9`, sB?.median_ms, s?.median_ms, t, '≤ 15 ms', (x) => x <= 15, hostCmd('SigtermToExit'));
    row(`SIGTERM to exit, ${what}: slowest of 9`, sB?.slowest_ms, s?.slowest_ms, t, '', null, hostCmd('SigtermToExit'));
  }
  const plantNow = result(runs.plant.find(([n]) => n === 1000)?.[1], 'BM_PlantSecond/1000');
  const plantBefore = result(before.plant[1000], 'BM_PlantSecond/1000');
  const plantCmd = bench('corvel_bench_plant', 'BM_PlantSecond/1000$');
  row('plant of 1000: CPU share of one core', plantBefore?.cpu_share, plantNow?.cpu_share, (x) => percent(x, 1), '≤ 1.5 %', (x) => x <= 0.015, plantCmd);
  row('plant of 1000: resident memory per instance', plantBefore?.['rss_KiB/instance'], plantNow?.['rss_KiB/instance'], (x) => `${num(x)} KiB`, '≤ 100 KiB', (x) => x <= 100, plantCmd);
  const tc = testCommand.now;
  const tcB = testCommand.before;
  row(`the test command on 2 cores (\`taskset\`, \`bash scripts/test\`, clean clone)`, tcB && tcB.seconds / 60, tc && tc.seconds / 60,
    (x) => `${num(x)} min`, '≤ 25 min', (x) => x <= 25, '`bench/time-test-command`');

  out('## Before and after the third round');
  out();
  out(`Every figure of the third round of speed work beside the same benchmark on the build before`);
  out(`it (commit ${before.commit}, results in \`bench/baseline/\`, whose README says how they were made),`);
  out(`measured in turn with this build on the same machine; the load is that of the run above.`);
  out('"before : now" is the ratio of the two (more than 1 is better). Counters (allocations, writes,');
  out('bytes, station CPU per answer) depend little on the machine\'s load; times do, and the distance');
  out('to the floor is each build\'s time over the floor benchmark\'s of this run.');
  out();
  out('| figure | before | now | before : now | goal | met | repeat |');
  out('|---|---|---|---|---|---|---|');
  const val = (x, fmt) => (x === undefined || x === null || Number.isNaN(x) ? 'n/a' : fmt(x));
  for (const r of rows) {
    const known = (x) => x !== undefined && x !== null && !Number.isNaN(x);
    let ratioText = 'n/a';
    if (known(r.b) && known(r.n)) {
      if (r.n === 0) ratioText = r.b === 0 ? '=' : 'none left';
      else if (r.figure.includes('answers per second')) ratioText = `${num(r.n / r.b)} × as many`;
      else ratioText = `${num(r.b / r.n)} ×`;
    }
    const met = r.ok && r.n !== undefined && r.n !== null && !Number.isNaN(r.n) ? (r.ok(r.n) ? 'yes' : 'no') : '';
    out(`| ${r.figure} | ${val(r.b, r.fmt)} | ${val(r.n, r.fmt)} | ${ratioText} | ${r.goal} | ${met} | ${r.command} |`);
  }
  out();
  if (flood) {
    const rounds = [1, 2, 3, 4, 5, 6].map((r) => flood[`round${r}_slowest_ms`]).filter((x) => x !== undefined);
    const roundsB = floodB ? [1, 2, 3, 4, 5, 6].map((r) => floodB[`round${r}_slowest_ms`]).filter((x) => x !== undefined) : [];
    out(`The slowest of 20 fresh connections in each round of the flood: ${rounds.map((x) => time(x)).join(', ')}` +
      (roundsB.length ? ` (before: ${roundsB.map((x) => time(x)).join(', ')}).` : '.'));
    out();
    if (flood.rounds_over_50ms > 0) {
      out('Not met: the slowest fresh connection of a round. One I/O thread serves every connection,');
      out('and the kernel reports ready sockets in the order they became ready: the acceptor\'s turn, and');
      out('then the new connection\'s first read, each come after the flood\'s connections that were ready');
      out(`before it: at ${num(flood['flood_requests/s'])} answers a second, one pass over the 1,000 takes some ` +
        `${time(1000 / flood['flood_requests/s'] * 1000)}. A fresh connection is mostly answered within a few`);
      out('milliseconds (the median), and a round is slow when a try meets such passes.');
      out('What would bound it is work that does not queue behind the flood (new connections and');
      out('answers of `GET /api/health` on a thread of their own); that is not done.');
      out();
    }
  }
  out('Where the station\'s memory goes, with one display (`/proc/<pid>/smaps` of `corvel-hmi` on a');
  out('copy of the demo, resident set by mapping): the program\'s own code and data some 3.7 MiB, the');
  out('heap 1.8 MiB, `libstdc++` 1.7 MiB, `libc` 1.4 MiB, SQLite 1.3 MiB (the presets and the audit');
  out('trail), spdlog 0.5 MiB, `libm` 0.4 MiB, the rest (loader, thread stacks, small libraries) below');
  out('1 MiB. `libcrypto` and `libssl` are no longer mapped until a TLS handshake, a PIN or a trail');
  out('row needs them; before, they were some 3.4 MiB of it.');
  out();
  if (tc) {
    out(`The test command: ${num(tc.seconds / 60)} min under \`${tc.cores}\` (commit ${tc.commit}, ended ${tc.date}, machine load ${tc.load} at its start),` +
      (tcB ? ` against ${num(tcB.seconds / 60)} min for commit ${tcB.commit} under \`${tcB.cores}\` (ended ${tcB.date}, load ${tcB.load}).` : ''));
    if (tc.phases) out(`Its parts now: ${Object.entries(tc.phases).map(([k, v]) => `${k} ${num(v)} s`).join(', ')}.`);
    if (tcB?.phases) out(`Before: ${Object.entries(tcB.phases).map(([k, v]) => `${k} ${num(v)} s`).join(', ')}.`);
    out();
  }
}

// ---- the tick --------------------------------------------------------------
out('## The one-second tick of a steady plan');
out();
out('`Timer_Timer` with the plan check on a plan that no longer changes, against a naive kit in the');
out('same run: the same tick, followed by writing every property the tick governs again (the');
out('backgrounds of the 14 day and 8 shift headings, the 28 separators and the 84 cells, the two');
out('marks\' position and visibility, the message text and visibility), as a kit without the');
out('compare-first rule would. Property writes are counted by the widget kit\'s `Screen::writeCount()`;');
out('the timer\'s own stop and restart is counted apart, since it is no screen property.');
out();
out('| plan | time per tick | screen writes per tick | timer writes per tick | naive kit: time | naive kit: screen writes | writes, naive : ours | time, naive : ours | of a 16.7 ms frame | of the 1 s period |');
out('|---|---|---|---|---|---|---|---|---|---|');
for (const [arg, what] of [[0, 'clean'], [1, 'with a message']]) {
  const t = result(runs.component, `BM_SteadyTick/${arg}`);
  const n = result(runs.component, `BM_NaiveTick/${arg}`);
  if (!t) continue;
  const ours = t['screen_writes/tick'];
  out(`| ${what} | ${time(ms(t))} | ${num(ours)} | ${num(t['timer_writes/tick'])} | ${n ? time(ms(n)) : 'n/a'} | ${n ? num(n['writes/tick'] - t['timer_writes/tick']) : 'n/a'} | ${n ? against(n['writes/tick'] - t['timer_writes/tick'], ours) : 'n/a'} | ${n ? ratio(ms(n), ms(t)) : 'n/a'} | ${percent(ms(t), frameMs)} | ${percent(ms(t), periodMs)} |`);
}
out();
out('A clean steady plan writes no screen property at all; a plan with a message writes one, the');
out('message text (written on every run with a message, changed or not). The naive kit\'s writes');
out('change no value either, so a host would send nothing more; they cost the kit\'s bookkeeping.');
out();
out('The screen keeps a revision of each property (any control\'s value of it changed, or a failure');
out('was set up), each control one of its own values. A tick that finds the colours, positions and');
out('visibility as the last tick left them, that tick having reported no failure, and the same shift');
out('running, leaves the headings, separators and marks as they stand, and the check leaves its cells');
out('painted when its colours are those it painted; a shown start is parsed again only once one of');
out('its two texts changed. So a steady tick reads the clock, the 36 starts it needs (two revisions');
out('each), the switches and two visibilities, and writes the timer twice. Before, it read and');
out('compared some 250 properties and parsed 72 texts every second; `std::popcount` was a call into');
out('the compiler\'s library (the x86-64 baseline has no instruction for it), now a bit count of our own.');
out(`Repeat: ${bench('corvel_bench_component', 'Tick')}`);
out();

// ---- the floor -------------------------------------------------------------
out('## The floor');
out();
out('What a steady tick and an event of new data must do and nothing more, on plain numbers and');
out('texts without the widget kit: the tick reads the clock, finds the running shift among the');
out('day\'s starts and compares the running cell and the plan with those of a second before; the');
out('event takes the 84 values of its three ranges, brings each into the form the grid shows (two');
out('digits, the general number form, the switch) and compares it with the shown one. Every run of');
out('`corvel_bench_component` ends with the distance of the tick and of new data to these.');
out();
out('| work | floor | ours | ours : floor |');
out('|---|---|---|---|');
{
  const ft = result(runs.component, 'BM_TickFloor');
  const fn = result(runs.component, 'BM_NewDataFloor');
  for (const [name, what, f] of [['BM_SteadyTick/0', 'steady tick, clean plan', ft], ['BM_SteadyTick/1', 'steady tick, plan with a message', ft],
    ['BM_NewData/0', 'new data, the same plan again', fn], ['BM_NewData/1', 'new data, other targets each time', fn]]) {
    const b = result(runs.component, name);
    if (b && f) out(`| ${what} | ${time(ms(f))} | ${time(ms(b))} | ${num(ms(b) / ms(f))} × |`);
  }
}
out();
out(`Repeat: ${bench('corvel_bench_component', 'Floor|SteadyTick|NewData')}`);
out();

// ---- new data --------------------------------------------------------------
out('## New controller data to the screen');
out();
out('`StaticDcs_OnNewData` to the end of `WerteZeigen` (which ends with one tick of the clock), with');
out('the embedded controller\'s table file on a tmpfs and time input not allowed, so that the grid');
out('follows every event. Other targets each time are written to the table outside the measurement.');
out();
out('| data | time per event | property writes (the timer\'s two included) | changed screen properties | of a 16.7 ms frame |');
out('|---|---|---|---|---|');
for (const [arg, what] of [[0, 'the same plan again'], [1, 'other targets each time']]) {
  const b = result(runs.component, `BM_NewData/${arg}`);
  if (!b) continue;
  out(`| ${what} | ${time(ms(b))} | ${num(b['writes/event'])} | ${num(b['changes/event'])} | ${percent(ms(b), frameMs)} |`);
}
out();
out('`WerteZeigen` writes every text and switch picture of the 28 cells; only changed values reach a');
out('display. A switch picture is recognised once per resolved path and kept while its file keeps');
out('its identity, size and times; a resolved name is kept while every folder it was matched in keeps');
out('its entries. The kernel\'s watch (inotify) on the file, the folders and every folder above them');
out('tells of any change; while it has heard of none, neither is asked again. `WerteZeigen` looks at');
out('the cells\' pictures in one pass: the watch\'s notices are read once for the pass (one `read`');
out('per event; before, one for each of the 56 checks, half of the event), and a picture name loaded');
out('once in the pass is not looked up again. Where a place cannot be watched (no watch left, a');
out('network or overlay file system, a name through a link) its stamps are asked for each time.');
out('Whole numbers are formatted without `snprintf`, and a changed text is copied into the store once.');
out('With other targets each time the tick at the end paints nothing either: targets are texts, and');
out('it goes by the revisions of colours, positions and visibility.');
out(`Repeat: ${bench('corvel_bench_component', 'NewData')}`);
out();

// ---- the edit --------------------------------------------------------------
out('## One whole edit');
out();
out('Press on Monday shift 2\'s hour, a value from the keypad, the mask closed, key 10: three block');
out('writes reach the embedded controller table and its file (each replaced atomically: written,');
out('flushed with `fsync`, renamed, folder flushed), and the posted new-data events run.');
out();
out('| table file | time per edit | property writes | of a 16.7 ms frame |');
out('|---|---|---|---|');
for (const [arg, what] of [[0, 'in memory (tmpfs)'], [1, 'on the disk']]) {
  const b = result(runs.component, `BM_WholeEdit/${arg}`);
  if (!b) continue;
  out(`| ${what} | ${time(ms(b))} | ${num(b['writes/edit'])} | ${percent(ms(b), frameMs)} |`);
}
out();
out('On the disk the three flushes of the file are most of the time: the price of losing nothing');
out('that was accepted as written.');
out(`Repeat: ${bench('corvel_bench_component', 'WholeEdit')}`);
out();

// ---- plant -----------------------------------------------------------------
out('## Plant scale');
out();
out('N component instances in one process on one module state, each showing one of 29 machines\'');
out('steady plans; one iteration is one simulated second, in which every instance ticks once. The');
out('CPU share of one core is the process\'s CPU time per simulated second over that second. Memory is');
out('the process\'s resident set (from `/proc/self/statm`) once the N instances are shown; each N runs');
out('in a process of its own.');
out();
out('| instances | CPU per simulated second | CPU share of one core | resident memory | per instance |');
out('|---|---|---|---|---|');
const plant = {};
for (const [n, run] of runs.plant) {
  const b = result(run, `BM_PlantSecond/${n}`);
  if (!b) continue;
  plant[n] = b;
  out(`| ${n} | ${time(b.cpu_share * 1000)} | ${percent(b.cpu_share, 1)} | ${num(b.rss_MiB)} MiB | ${num(b['rss_KiB/instance'])} KiB |`);
}
if (plant[100] && plant[1000]) {
  const marginal = ((plant[1000].rss_MiB - plant[100].rss_MiB) * 1024) / 900;
  out();
  out(`From 100 to 1000 instances each further instance takes ${num(marginal)} KiB: its 180 controls, whose`);
  out('design-time values sit in stores shared by all instances, each keeping only the values it was');
  out('given since; the per-instance figures of small N include the process\'s fixed share. What a');
  out('read of a control needs lies in one line of the cache; a steady tick reads few of them (see the');
  out('tick above), and a tick that must paint asks for all its controls\' values before it reads them,');
  out('so that the waits for memory overlap. Each');
  out('instance\'s changes are taken once it is shown, as a host does once it has sent them.');
}
out();
out(`Repeat: ${bench('corvel_bench_plant', 'BM_PlantSecond/1000$')} (one N per process)`);
out();

// ---- host ------------------------------------------------------------------
out('## The station over loopback');
out();
out('`corvel-hmi` on a copy of the demo project (embedded controller), a WebSocket display of the');
out('benchmark\'s own (Boost.Beast client) on 127.0.0.1. An event is sent as a browser sends it and');
out('the time runs until the diff it causes has arrived: the press on Monday shift 2\'s hour that opens');
out('the input mask, and the mask\'s close, in turn. The steady figures count what the display');
out('receives over ten seconds of the station\'s own ticks; memory and CPU are the station process\'s');
out('(`/proc/<pid>/statm` and `/proc/<pid>/stat`; CPU is counted in 10 ms steps).');
out();
const e2d = result(runs.host, 'BM_HostEventToDiff/real_time');
const steady0 = result(runs.host, 'BM_HostSteadySeconds/0/iterations:1/real_time');
const steady1 = result(runs.host, 'BM_HostSteadySeconds/1/iterations:1/real_time');
if (e2d || steady0) {
  out('| figure | value | against |');
  out('|---|---|---|');
  if (e2d) {
    out(`| browser event to diff received | ${time(ms(e2d))} | ${percent(ms(e2d), frameMs)} of a 16.7 ms frame |`);
    out(`| bytes of one such diff | ${num(e2d.diff_bytes)} | snapshot on connecting: ${num(e2d.snapshot_bytes)} bytes |`);
  }
  for (const [b, what] of [[steady0, 'clean plan'], [steady1, 'plan with a message']]) {
    if (!b) continue;
    out(`| bytes sent per steady tick, ${what} | ${num(b['bytes/tick'])} | messages per tick: ${num(b['messages/tick'])} |`);
    out(`| station CPU while steady, ${what} | ${b.station_cpu_share > 0 ? percent(b.station_cpu_share, 1) : '< 0.1 %'} of one core | the 1 s period |`);
  }
  const rss = (steady0 ?? e2d).station_rss_MiB;
  out(`| station memory (resident, one display) | ${num(rss)} MiB | |`);
  const req = result(runs.host, 'BM_HostScreenRequests/iterations:1/real_time');
  const flood = result(runs.host, 'BM_HostFreshConnectionUnderFlood/iterations:6/real_time');
  if (req) {
    out(`| \`GET /api/screen\` over 32 keep-alive connections | ${num(req['requests/s'])} answers/s | station CPU ${num(req['station_cpu_us/request'])} µs per answer (${num(req['requests/s_per_core'])}/s per core), ${percent(req.station_cpu_share, 1)} of a core used, ${num(req.failures)} failures |`);
  }
  if (flood) {
    out(`| fresh connection while 1,000 others ask for the screen | median ${time(flood.fresh_median_ms)}, slowest ${time(flood.fresh_max_ms)} | ${num(flood.fresh_answered)} of ${num(flood.fresh_tries)} answered, ${num(flood.fresh_given_up)} given up after 10 s; flood answered ${num(flood['flood_requests/s'])}/s |`);
  }
  out();
  out('`GET /api/screen` is served from the dumped screen the station keeps until a diff finds a');
  out('changed control, the language or the dialogs change. The answers per second are those of the');
  out('benchmark\'s own clients (Boost.Beast, four threads) on a shared machine: where the station');
  out('uses less than a whole core the clients are the limit, and the station\'s CPU per answer is the');
  out('figure to go by. The flood is 1,000 such clients without pause (the station started with');
  out('`maxConnections` 2000, so that it takes them all); the fresh connection connects, asks');
  out('`GET /api/health` and reads the answer, 20 times 100 ms apart, in each of six rounds of the');
  out('flood. The station serves all connections from its I/O thread, whose acceptor takes every');
  out('waiting connection in one turn, and builds the answers on the UI thread: the two together may');
  out('use more than one core. The answer to `GET /api/screen` (the panel\'s keys and the dumped');
  out('screen) is kept until either changes and sent from the kept text without a copy; the UI');
  out('thread\'s answers and display messages go to the I/O thread in one queue, one wake per batch,');
  out('and while the UI thread works for a session it holds, the I/O thread looks for the answer for');
  out('up to 200 µs before it sleeps.');
  out('The station takes a descriptor per connection, so 1,000 of them need an open-file limit above');
  out('the common default of 1,024; the benchmark raises its own to the hard limit, which the station');
  out('inherits. A station refuses connections beyond its `maxConnections` (the demo\'s 256) with 503 at');
  out('once, hence the flood\'s setting.');
  out();
  out(`Repeat: ${bench('corvel_bench_host')}`);
  const one = result(runs.host, 'BM_HostPanels/1/iterations:400/real_time');
  const fifty = result(runs.host, 'BM_HostPanels/50/iterations:400/real_time');
  if (one && fifty) {
    out();
    out('### Fifty panels on one station');
    out();
    out('49 panels opened with `POST /api/panel` besides the local one, each with a display of its');
    out('own; ten steady seconds (every panel\'s component ticks once a second), then 400 presses and');
    out('closes at the first panel, each timed to its diff, with 3 ms between them (untimed), in which');
    out('the station sends the other displays the notice of the machine\'s authority.');
    out();
    out('| figure | 1 panel | 50 panels | goal |');
    out('|---|---|---|---|');
    const cpu = (b) => (b.station_cpu_share > 0 ? percent(b.station_cpu_share, 1) : '< 0.1 %');
    out(`| station CPU while steady | ${cpu(one)} of one core | ${cpu(fifty)} of one core | 1 % |`);
    out(`| station memory (resident) | ${num(one.station_rss_MiB)} MiB | ${num(fifty.station_rss_MiB)} MiB | 64 MiB |`);
    out(`| a press at the first panel to its diff | ${time(ms(one))} | ${time(ms(fifty))} | as with one panel (${ratio(ms(fifty), ms(one))}) |`);
    out();
    out(`Repeat: ${bench('corvel_bench_host', 'BM_HostPanels')}`);
  }
  const stall = result(runs.host, 'BM_HostHealthWhileControllerWaits/iterations:1/real_time');
  if (stall) {
    out();
    out('### Health while the UI thread waits on a controller');
    out();
    out('`corvel-hmi` on the Modbus back end against `corvel-plc-sim` (the demo\'s mapping and plan);');
    out('Monday shift 2\'s hour changed over the display, the simulator stopped (`SIGSTOP`: it keeps the');
    out('connection and answers nothing), then key 10. One client asks `GET /api/health` without pause');
    out('over a keep-alive connection until the station no longer waits; the I/O thread answers those');
    out('from the health the UI thread kept as its wait began.');
    out();
    out('| figure | value | goal | met |');
    out('|---|---|---|---|');
    out(`| health answered while the UI thread waits: median | ${time(stall.busy_median_ms)} | ≤ 50 ms | ${stall.busy_median_ms <= 50 ? 'yes' : 'no'} |`);
    out(`| health answered while the UI thread waits: slowest | ${time(stall.busy_max_ms)} | ≤ 50 ms | ${stall.busy_max_ms <= 50 ? 'yes' : 'no'} |`);
    out(`| answers during the wait | ${num(stall.busy_answers)} in ${time(stall.stall_ms)} | | |`);
    out(`| health before the wait (through the UI thread) | ${time(stall.idle_ms)} | | |`);
    out();
    out(`The last answer said \`"busyWith": "${(stall.label ?? '').replace(/:\d+ unit/, ':<port> unit')}"\`. Before, health`);
    out('waited for the UI thread, so for the whole wait: key 10\'s read of the controller\'s plan before it writes, up to its');
    out('5000 ms time-out (the read then fails and nothing is written).');
    const term = result(runs.host, 'BM_HostSigtermWhileControllerWaits/iterations:3/manual_time');
    if (term) {
      out();
      out(`SIGTERM in the same wait (once health says busy) to the end of the process: ${time(ms(term))}`);
      out(`(${percent(ms(term), 100)} of 100 ms; three runs): the signal cuts off the controller's request, and`);
      out('the UI thread raises the end events and stops.');
    }
    out();
    out(`Repeat: ${bench('corvel_bench_host', 'ControllerWaits')}`);
  }
} else {
  out('Not measured: the build has no `corvel-hmi`.');
}
out();

// ---- modbus ----------------------------------------------------------------
out('## The Modbus back end');
out();
out('`corvel-plc-sim` on loopback with the demo plant\'s mapping (`demo/host/modbus.ini`, on the port');
out('the simulator took); the simulator keeps its registers in a table file on the disk and writes it');
out('before it answers a write. `WerteSchreiben` sends three blocks, each followed by its write code');
out('(six write requests); one poll of the plan reads its three ranges, one request each. Every');
out('controller has one connection, shared by the polls and the calls: "one poll plus one write" reads');
out('the three ranges outside the subscription and writes one block with its write code while a');
out('subscription polls the same connection. SIGTERM to exit is `corvel-hmi` on a copy of the demo,');
out('from the signal to the end of the process (five runs each).');
out();
const ws = result(runs.modbus, 'BM_ModbusWerteSchreiben/real_time');
const poll = result(runs.modbus, 'BM_ModbusPoll/real_time');
const sub = result(runs.modbus, 'BM_ModbusSubscriptionSeconds/iterations:1/real_time');
const shared = result(runs.modbus, 'BM_ModbusPollPlusWriteShared/real_time');
const sigterm = [
  [0, 'embedded table'],
  [1, 'Modbus, controller absent'],
  [2, 'Modbus, controller that never answers'],
].map(([arg, what]) => [result(runs.modbus, `BM_StationSigtermToExit/${arg}/iterations:5/manual_time`), what]);
if (ws || poll) {
  out('| figure | value | against |');
  out('|---|---|---|');
  if (ws) out(`| \`WerteSchreiben\` round trip | ${time(ms(ws))} | ${percent(ms(ws), 3 * 5000)} of its 3 × 5000 ms time-outs |`);
  if (poll) out(`| one poll (three reads) | ${time(ms(poll))} | ${percent(ms(poll), 500)} of the demo's 500 ms poll interval |`);
  if (shared) out(`| one poll plus one write on the shared connection | ${time(ms(shared))} | ${percent(ms(shared), 5000)} of a 5000 ms time-out |`);
  if (sub) out(`| CPU of a steady subscription (this process) | ${sub.cpu_share > 0 ? percent(sub.cpu_share, 1) : '< 0.1 %'} of one core | polling every 500 ms |`);
  for (const [b, what] of sigterm)
    if (b) out(`| SIGTERM to exit, ${what} | ${time(ms(b))} | ${percent(ms(b), 100)} of 100 ms |`);
  out();
  out(`Repeat: ${bench('corvel_bench_modbus')}`);
} else {
  out('Not measured: the build has no Modbus back end.');
}
out();
// ---- controller traffic and key 10's requests ------------------------------
// The same traffic benchmark built on the commit before the shared polls.
const trafficBaselineDir = baselineDir ? path.join(baselineDir, 'traffic') : '';
const trafficBefore = load('modbus-traffic', trafficBaselineDir);
const trafficCommit = (() => {
  try {
    return fs.readFileSync(path.join(trafficBaselineDir, 'COMMIT'), 'utf8').trim();
  } catch {
    return 'n/a';
  }
})();
const perSecond = (run, n) => result(run, `BM_ModbusRequestsPerSubscribers/${n}/iterations:1/real_time`)?.requests_per_second;
out('### Controller traffic and the panels');
out();
out('Requests per second at the controller while data-server objects subscribe to machine 1\'s plan, as');
out('each panel\'s component and each instance of the plant overview does, counted at a proxy in front of');
out('`corvel-plc-sim` over 5 s of a steady plan at the demo\'s 500 ms poll interval (one poll reads the');
out(`plan's three blocks). "Before" is the same benchmark built on commit ${trafficCommit}, where every`);
out('subscription polled on its own (results in `bench/baseline/traffic/`).');
out();
if (perSecond(runs.traffic, 1) !== undefined) {
  out('| subscribers | before | now | before : now |');
  out('|---|---|---|---|');
  for (const n of [1, 50]) {
    const b = perSecond(trafficBefore, n);
    const now = perSecond(runs.traffic, n);
    out(`| ${n} | ${b === undefined ? 'n/a' : `${num(b)} /s`} | ${num(now)} /s | ${b === undefined ? 'n/a' : ratio(b, now)} |`);
  }
  const one = perSecond(runs.traffic, 1);
  const fifty = perSecond(runs.traffic, 50);
  out();
  const load = (run) => (run?.context?.load_avg ?? []).map((x) => num(x, 2)).join(' / ') || 'n/a';
  out(`50 subscribers against one, now: ${ratio(fifty, one)} the requests (goal: the same, 1 ×). Machine load`);
  out(`${load(runs.traffic)} during this run, ${load(trafficBefore)} during the baseline's, which ran just before it.`);
  out(`Repeat: ${bench('corvel_bench_modbus_traffic')}; the baseline: this file built on commit ${trafficCommit}.`);
} else {
  out('Not measured: the build has no Modbus back end.');
}
out();
const k10one = (p, d) => result(runs.modbus, `BM_ModbusKey10OneValue/${p}/${d}/real_time`);
const reads = [0, 1, 2].map((a) => result(runs.modbus, `BM_ModbusPlanReads/${a}/real_time`));
const win = [0, 1].map((a) => result(runs.modbus, `BM_ModbusOverwriteWindow/${a}/real_time`));
if (k10one(0, 0) || reads[0]) {
  out('### Key 10\'s requests when one value changed');
  out();
  out('What key 10 costs at the controller, without the station around it: today\'s requests (the plan');
  out('read to compare, its three blocks each with its write code, the plan read back: 12 requests)');
  out('against the changed block alone with the link\'s primitives (`writeIfUnchanged` with the write');
  out('code, `readItems` to read it back: 4 requests), the simulator\'s table on a tmpfs and on the disk.');
  out('The plan\'s three reads through the back end, and by a client of the benchmark\'s own one after the');
  out('other and pipelined (the three sent before the first answer is read), say what pipelining the');
  out('reads could save. The overwrite window is measured at the simulator (its request trace): from the');
  out('read a block\'s write was compared against to that write.');
  out();
  out('| figure | value |');
  out('|---|---|');
  for (const [d, where] of [[0, 'table on a tmpfs'], [1, 'table on the disk']]) {
    if (k10one(0, d)) out(`| today's 12 requests, ${where} | ${time(ms(k10one(0, d)))} |`);
    if (k10one(1, d)) out(`| the changed block with the primitives, ${where} | ${time(ms(k10one(1, d)))} |`);
  }
  const readWhat = ['the plan\'s three reads through the back end', 'the same, a client of our own, one after the other', 'the same, pipelined'];
  reads.forEach((r, a) => r && out(`| ${readWhat[a]} | ${time(ms(r))} |`));
  const winWhat = ['overwrite window, today\'s read then the block writes', 'overwrite window, a conditional write per block'];
  win.forEach((w, a) => w && out(`| ${winWhat[a]}: median / longest | ${time(w.window_median_ms)} / ${time(w.window_max_ms)} |`));
  out();
  out(`Repeat: ${bench('corvel_bench_modbus', 'Key10OneValue|PlanReads|OverwriteWindow')}`);
  out();
}
// ---- audit -----------------------------------------------------------------
out('## The audit trail');
out();
out('The whole edit above with and without the rows the station adds for it (`audit/`): the cells');
out('of every block worked out from the members and the grid, the intent row with the plan before');
out('it, flushed to the disk before key 10 sends (`synchronous=FULL`), then a row per block and the');
out('read-back row, each committed without waiting for the disk (WAL, `synchronous=NORMAL`). The');
out('trail\'s file lies beside the controller table\'s, both on a tmpfs or both on the disk. Bytes are');
out('the growth of the checkpointed file per write.');
out();
const k10 = (a, d) => result(runs.audit, `BM_Key10Write/${a}/${d}`);
if (k10(0, 0) || k10(1, 0)) {
  out('| files | key-10 write, not audited | audited | the trail\'s part | goal | bytes per write | rows per write |');
  out('|---|---|---|---|---|---|---|');
  for (const [d, what] of [[0, 'in memory (tmpfs)'], [1, 'on the disk']]) {
    const plain = k10(0, d);
    const audited = k10(1, d);
    if (!plain || !audited) continue;
    const extra = ms(audited) - ms(plain);
    const goal = d === 0 ? (extra <= 1 ? 'met (≤ 1 ms)' : 'missed (≤ 1 ms)') : '';
    out(`| ${what} | ${time(ms(plain))} | ${time(ms(audited))} | ${time(Math.max(extra, 0))} | ${goal} | ${num(audited['bytes/write'])} | ${num(audited['rows/write'])} |`);
  }
  out();
  out('One row by itself:');
  out();
  out('| row | tmpfs | disk |');
  out('|---|---|---|');
  for (const [a, what] of [[0, 'a login (not flushed)'], [1, 'a write\'s intent, four cells (flushed)']]) {
    const t = result(runs.audit, `BM_AuditRow/${a}/0`);
    const dsk = result(runs.audit, `BM_AuditRow/${a}/1`);
    out(`| ${what} | ${t ? time(ms(t)) : 'n/a'} | ${dsk ? time(ms(dsk)) : 'n/a'} |`);
  }
  out();
  out('A trail of 100,000 rows over four machines (on the tmpfs), as the history dialog, the API,');
  out('the station\'s start and `corvel-audit verify` read it:');
  out();
  out('| query | time | goal | against |');
  out('|---|---|---|---|');
  const page = (n) => result(runs.audit, `BM_HistoryPage/${n}`);
  for (const [n, what] of [[0, 'history page of 50 rows, machine 1, newest (JSON)'], [1, 'the same from the middle (`before`)'], [2, 'newest 50 rows of all machines']]) {
    const b = page(n);
    if (!b) continue;
    out(`| ${what} | ${time(ms(b))} | ${ms(b) <= 20 ? 'met (≤ 20 ms)' : 'missed (≤ 20 ms)'} | body ${num(b.body_bytes)} bytes |`);
  }
  const csv = result(runs.audit, 'BM_HistoryCsvPage');
  if (csv) out(`| the page as CSV | ${time(ms(csv))} | | |`);
  const ver = result(runs.audit, 'BM_VersionAfter');
  if (ver) out(`| the week after an entry ("open an entry") | ${time(ms(ver))} | | ${percent(ms(ver), frameMs)} of a 16.7 ms frame |`);
  const open = result(runs.audit, 'BM_Open');
  if (open) out(`| opening the store at start (quick check of the file, prune) | ${time(ms(open))} | | once per start |`);
  const unf = result(runs.audit, 'BM_UnfinishedWrites');
  if (unf) out(`| unfinished writes at start | ${time(ms(unf))} | | |`);
  const verify = result(runs.audit, 'BM_Verify');
  if (verify) out(`| \`corvel-audit verify\` of the whole chain | ${time(ms(verify))} | | file ${num(verify.file_MiB)} MiB |`);
  out();
  out('On the disk the flush of the intent is most of the trail\'s part, and it varies with the');
  out('disk: it is the price of an intent that outlives a power loss in the middle of a write.');
  out(`Repeat: ${bench('corvel_bench_audit')}`);
} else {
  out('Not measured: the build has no `corvel_bench_audit`.');
}
out();
out('The same through the station (`host/`, the demo project): the edit as a display sends it');
out('(press, keypad value, end of input) and key 10, each event answered before the next, with the');
out('station\'s trail and with the trail closed; the rows are the authority taken, the intent, three');
out('blocks, the read-back and the authority given back.');
out();
const sk = (a, d) => result(runs.stationTrail, `BM_StationKey10Write/${a}/${d}`);
if (sk(0, 0) || sk(1, 0)) {
  out('| files | edit and key 10, not audited | audited | the trail\'s part | goal | rows per write |');
  out('|---|---|---|---|---|---|');
  for (const [d, what] of [[0, 'in memory (tmpfs)'], [1, 'on the disk']]) {
    const plain = sk(0, d);
    const audited = sk(1, d);
    if (!plain || !audited) continue;
    const extra = ms(audited) - ms(plain);
    const goal = d === 0 ? (extra <= 1 ? 'met (≤ 1 ms)' : 'missed (≤ 1 ms)') : '';
    out(`| ${what} | ${time(ms(plain))} | ${time(ms(audited))} | ${time(Math.max(extra, 0))} | ${goal} | ${num(audited['rows/write'])} |`);
  }
  out();
  out(`Repeat: ${bench('corvel_bench_station_trail')}`);
} else {
  out('Not measured: the build has no `corvel_bench_station_trail`.');
}
out();
const exp = result(runs.host, 'BM_AuditExportMillionRows/iterations:1/real_time');
if (exp) {
  out('An export of a trail of 1,000,000 rows (every seventh a write\'s intent with the whole plan; the file');
  out(`${num(exp.file_MiB)} MiB on the disk) over \`GET /api/audit.csv\`, read to its end as a browser saves it, with the`);
  out('station\'s resident memory sampled every 5 ms; and `corvel-audit export` of the same file. The');
  out('worker makes the CSV as it reads, into a queue of at most 1 MiB that the connection drains; before,');
  out('the export was built whole in memory: one export of 1,000,000 rows took 6.75 GB of resident memory.');
  out();
  out('| export | time | CSV | station before | station at its highest | growth | goal |');
  out('|---|---|---|---|---|---|---|');
  const growth = exp.station_growth_MiB;
  out(`| 1,000,000 rows over HTTP | ${time(ms(exp))} | ${num(exp.csv_MiB)} MiB | ${num(exp.station_before_MiB)} MiB | ${num(exp.station_peak_MiB)} MiB | ${num(growth)} MiB | ${growth <= 32 ? 'met' : 'missed'} (≤ 32 MiB) |`);
  out(`| \`corvel-audit export\`, the same rows | | | | ${num(exp.tool_peak_MiB)} MiB (the whole process) | | |`);
  out();
  out(`Repeat: ${bench('corvel_bench_host', 'AuditExport')}`);
  out();
}
// ---- calendar --------------------------------------------------------------
out('## The calendar');
out();
out('Planning weeks ahead (`calendar/`): a plant of 100 machines planned 104 weeks ahead in the');
out('calendar\'s SQLite file (every fourth week unchanged, the others the plant\'s template, the');
out('machine\'s own or a plan edited for the week), the public holidays of DE-BY, a Christmas');
out('shutdown and a bridge day each year entered by hand and 24 imported events. The page\'s data is the whole');
out('calendar read from the file in one transaction and every week resolved: its template or');
out('"unchanged", its exception days and why, its changeover state.');
out();
const page = (a) => result(runs.calendar, `BM_CalendarPage/${a}`);
if (page(0)) {
  out('| figure | time | goal | met | against |');
  out('|---|---|---|---|---|');
  const met = (b, goal) => (ms(b) <= goal ? 'yes' : 'no');
  out(`| 100 machines x 104 weeks read and resolved | ${time(ms(page(0)))} | ≤ 50 ms | ${met(page(0), 50)} | ${num(page(0).weeks)} weeks |`);
  if (page(1)) out(`| the same and the page's JSON built (nlohmann/json) | ${time(ms(page(1)))} | | | ${num(page(1).body_bytes)} bytes |`);
  const resolve = result(runs.calendar, 'BM_ResolveWeeks');
  if (resolve) out(`| resolving alone, the file read before | ${time(ms(resolve))} | | | |`);
  for (const [a, what] of [[0, 'changeover decision, no week due (a steady tick)'], [1, 'changeover decision, a week due now']]) {
    const d = result(runs.calendar, `BM_ChangeoverDecision/${a}`);
    if (d) out(`| ${what} | ${time(ms(d))} | ${a === 0 ? '0 allocations' : ''} | ${a === 0 ? (d.allocs === 0 ? 'yes' : 'no') : ''} | ${num(d.allocs)} heap allocations |`);
  }
  out();
  out('The decision reads no file and keeps nothing: a station that asks it once a second per machine');
  out('adds no allocation to a steady tick. The JSON figure is one possible shape of the page\'s body,');
  out('the station\'s to choose.');
  out(`Repeat: ${bench('corvel_bench_calendar')}`);
} else {
  out('Not measured: the build has no `corvel_bench_calendar`.');
}
out();
// ---- pgstore -----------------------------------------------------------------
out('## The shared store on PostgreSQL');
out();
out('One audited row with its commit, on the station\'s SQLite trail and on a PostgreSQL server on the');
out('same machine (`pgstore/`), both on the disk. The server is one of Debian\'s started by the benchmark');
out('itself, with fsync and synchronous commit as a production server keeps them, so each commit waits');
out('for its WAL to reach the disk; the row goes through the store\'s worker thread as the station\'s');
out('would (its id from the sequence, its hash, the insert), the caller waiting for the reply.');
out();
const pgRow = (where, r) => result(runs.pgstore, `BM_AuditRowOn${where}/${r}/real_time`);
if (pgRow('Postgres', 0) || pgRow('Postgres', 1)) {
  out('| row | SQLite | PostgreSQL | PostgreSQL slower by | goal |');
  out('|---|---|---|---|---|');
  for (const [r, what] of [[0, 'a login (SQLite does not wait for the disk)'], [1, 'a write\'s intent, four cells (flushed on both)']]) {
    const lite = pgRow('Sqlite', r);
    const pg = pgRow('Postgres', r);
    if (!lite || !pg) continue;
    const extra = ms(pg) - ms(lite);
    const goal = extra <= 3 ? 'met (≤ 3 ms)' : 'missed (≤ 3 ms)';
    out(`| ${what} | ${time(ms(lite))} | ${time(ms(pg))} | ${time(Math.max(extra, 0))} | ${goal} |`);
  }
  out();
  out(`Repeat: ${bench('corvel_bench_pgstore')}`);
} else {
  out('Not measured: the build has no `corvel_bench_pgstore`.');
}
out();
process.stdout.write(lines.join('\n') + '\n');
