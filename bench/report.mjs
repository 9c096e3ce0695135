// Turns the JSON results of bench/run into BENCHMARKS.md (on standard output).
//   node bench/report.mjs <results folder> <build folder>
import fs from 'node:fs';
import path from 'node:path';
import { execSync } from 'node:child_process';

const [resultsDir, buildDir = 'build'] = process.argv.slice(2);
const frameMs = 1000 / 60; // one frame of a 60 Hz display
const periodMs = 1000; // the component's tick

function load(name) {
  try {
    return JSON.parse(fs.readFileSync(path.join(resultsDir, `${name}.json`), 'utf8'));
  } catch {
    return null;
  }
}

const runs = {
  component: load('component'),
  host: load('host'),
  modbus: load('modbus'),
  audit: load('audit'),
  plant: [1, 29, 100, 1000].map((n) => [n, load(`plant-${n}`)]),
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
out('many instances, the station over loopback, the Modbus back end and the audit trail. Written by');
out('`bench/run`, which builds and runs every benchmark (a few minutes); run it again to renew this');
out('page.');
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
out(`Repeat: ${bench('corvel_bench_component', 'Tick')}`);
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
out('display. Most of the time goes to the 28 switch pictures, each looked up on the disk again (path');
out('resolution without regard to case, and reading the file\'s first bytes to recognise it), as');
out('`perf` showed when this benchmark was written.');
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
  out(`From 100 to 1000 instances each further instance takes ${num(marginal)} KiB (its controls, each a`);
  out('property store); the per-instance figures of small N include the process\'s fixed share.');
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
  out();
  out(`Repeat: ${bench('corvel_bench_host')}`);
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
out('(six write requests); one poll of the plan reads its three ranges, one request each.');
out();
const ws = result(runs.modbus, 'BM_ModbusWerteSchreiben/real_time');
const poll = result(runs.modbus, 'BM_ModbusPoll/real_time');
const sub = result(runs.modbus, 'BM_ModbusSubscriptionSeconds/iterations:1/real_time');
if (ws || poll) {
  out('| figure | value | against |');
  out('|---|---|---|');
  if (ws) out(`| \`WerteSchreiben\` round trip | ${time(ms(ws))} | ${percent(ms(ws), 3 * 5000)} of its 3 × 5000 ms time-outs |`);
  if (poll) out(`| one poll (three reads) | ${time(ms(poll))} | ${percent(ms(poll), 500)} of the demo's 500 ms poll interval |`);
  if (sub) out(`| CPU of a steady subscription (this process) | ${sub.cpu_share > 0 ? percent(sub.cpu_share, 1) : '< 0.1 %'} of one core | polling every 500 ms |`);
  out();
  out(`Repeat: ${bench('corvel_bench_modbus')}`);
} else {
  out('Not measured: the build has no Modbus back end.');
}
out();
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
process.stdout.write(lines.join('\n') + '\n');
