// The history of the machine shown: a station button beside the timeline's
// opens the latest changes of the audit trail (who, when, which cells, old →
// new, result), paged by id; an entry shows the week as it was after it, and
// "Als Änderung laden" turns that week into pending (green) edits through the
// component's own inputs. Nothing reaches the controller before key 10.
// Also the notice of a write the station did not finish.

import { recordedText } from './clock.js';
import { el } from './dom.js';
import { cellOf, dayOf, days as dayNumbers, shiftOf, shifts as shiftNumbers } from './grid.js';
import { places } from './places.js';
import { onPress } from './press.js';
import { placeElement } from './screen.js';
import { dayShort, refusalText, t } from './texts.js';

// Rows of the trail per page; of them the list shows the changes, each write with its result.
const pageRows = 50;
const changeKinds = new Set(['write_intent', 'discard', 'fill', 'load_version', 'parameter', 'changed_elsewhere', 'draft']);
function cellName(cell) {
  return `${dayShort(dayOf(cell))} ${shiftOf(cell)}`;
}

// A value as the trail records it, in the page language: a switch's "on" and "off" as the grid says them.
function valueText(field, value) {
  if (field === 'switch' && (value === 'on' || value === 'off')) return t(value === 'on' ? 'switchOn' : 'switchOff');
  return value;
}

function changeText(c) {
  const what = c.cell ? `${cellName(c.cell)} ${t(`field_${c.field}`)}` : t(`field_${c.field}`);
  return `${what} ${valueText(c.field, c.old)} → ${valueText(c.field, c.new)}`;
}

function outcomeText(e) {
  if (!e.outcome) return '';
  return t(`outcome_${e.outcome.replace(' ', '_')}`) + (e.outcome === 'failed' && e.detail ? `: ${e.detail}` : '');
}

// A write's result from its closing row and a failed block's reason; a write without them was cut off.
function writeOutcome(result) {
  if (!result?.closed) return { outcome: 'incomplete' };
  return { outcome: result.ok ? 'ok' : 'failed', detail: result.reason };
}

export class HistoryView {
  constructor(stage, view, station) {
    this.view = view;
    this.station = station;
    this.root = el('div', 'history-layer');
    this.button = el('button', 'history-toggle', this.root);
    this.button.type = 'button';
    this.button.dataset.role = 'history';
    onPress(this.button, () => this.open());
    this.overlay = document.getElementById('history');
    this.before = [];  // the `before` of each page shown, for the way back
    this.results = new Map();  // intent id -> {closed, ok, reason}
  }

  render() {
    this.button.textContent = t('history');
    placeElement(this.button, places(this.view).history, this.view);
  }

  get machine() {
    return Number(this.view.screen?.machine) || 1;
  }

  async open() {
    this.before = [null];
    this.results.clear();
    await this.showPage();
  }

  close() {
    this.overlay.hidden = true;
    this.overlay.replaceChildren();
  }

  frame(title) {
    const box = el('div', 'dialog history');
    box.setAttribute('role', 'dialog');
    box.setAttribute('aria-modal', 'true');
    const head = el('div', 'history-head', box);
    el('h2', '', head).textContent = title;
    const close = el('button', 'pad-action cancel history-close', head);
    close.type = 'button';
    close.textContent = t('close');
    close.dataset.role = 'history-close';
    onPress(close, () => this.close());
    this.reason = el('div', 'dialog-reason', box);
    this.reason.setAttribute('role', 'alert');
    this.overlay.replaceChildren(box);
    this.overlay.hidden = false;
    return box;
  }

  async fetchJson(url) {
    try {
      const r = await fetch(url);
      const body = await r.json().catch(() => ({}));
      return r.ok ? body : { failed: refusalText(body) || `${t('station')}: ${r.status}` };
    } catch {
      return { failed: t('notConnected') };
    }
  }

  async showPage() {
    const before = this.before[this.before.length - 1];
    const query = `machine=${this.machine}&limit=${pageRows}` + (before ? `&before=${before}` : '');
    const body = await this.fetchJson(`/api/audit?${query}`);
    const box = this.frame(`${t('history')} · ${t('machine')} ${this.machine}`);
    if (body.failed) {
      this.reason.textContent = body.failed;
      return;
    }
    for (const e of body.entries) {
      if (e.ref === null) continue;
      const r = this.results.get(e.ref) ?? { closed: false, ok: true, reason: '' };
      if (e.kind === 'write_readback') Object.assign(r, { closed: true, ok: r.ok && e.outcome === 'ok' });
      if (e.kind === 'write_block' && e.outcome === 'failed') Object.assign(r, { ok: false, reason: e.detail });
      this.results.set(e.ref, r);
    }
    const changes = body.entries.filter((e) => changeKinds.has(e.kind));
    const list = el('ol', 'history-list', box);
    if (!changes.length) el('li', 'history-empty', list).textContent = t('historyEmpty');
    for (const e of changes) {
      const item = el('li', '', list);
      const b = el('button', 'history-entry', item);
      b.type = 'button';
      b.dataset.entry = String(e.id);
      b.dataset.kind = e.kind;
      const line = el('div', 'history-line', b);
      el('span', 'history-when', line).textContent = recordedText(e.localTime, { seconds: true });
      el('span', 'history-who', line).textContent = e.operator || e.panel || t('station');
      el('span', 'history-kind', line).textContent = t(`kind_${e.kind}`);
      const shown = e.kind === 'write_intent' ? { ...e, ...writeOutcome(this.results.get(e.id)) } : e;
      const result = el('span', `history-outcome ${shown.outcome === 'ok' || shown.outcome === 'saved' ? '' : 'failed'}`, line);
      result.textContent = outcomeText(shown);
      if (e.changes.length) {
        const first = e.changes.slice(0, 3).map(changeText).join('; ');
        el('div', 'history-changes', b).textContent = e.changes.length > 3 ? `${first}; ${t('more', e.changes.length - 3)}` : first;
      }
      onPress(b, () => this.showVersion(e));
    }
    const nav = el('div', 'pad-actions history-nav', box);
    const newer = el('button', 'pad-action', nav);
    newer.type = 'button';
    newer.dataset.role = 'history-newer';
    newer.textContent = t('newer');
    newer.disabled = this.before.length < 2;
    onPress(newer, () => {
      this.before.pop();
      this.showPage();
    });
    const older = el('button', 'pad-action', nav);
    older.type = 'button';
    older.dataset.role = 'history-older';
    older.textContent = t('older');
    older.disabled = body.next === null;
    onPress(older, () => {
      this.before.push(body.next);
      this.showPage();
    });
  }

  // The week after the entry in the plan's own layout: the days as columns (by their
  // short names, so that each fits), the shifts as rows, each cell's start and target (a switched-off shift hatched),
  // the cells the entry changed framed.
  async showVersion(entry) {
    const body = await this.fetchJson(`/api/audit/version?entry=${entry.id}`);
    const box = this.frame(`${t('versionOf')} ${recordedText(entry.localTime, { seconds: true })} · ${entry.operator || entry.panel}`);
    if (body.failed) {
      this.reason.textContent = body.failed;
      return;
    }
    const label = (name, index, fallback) => this.view.control(name, index)?.props.text || fallback;
    const changed = new Set((entry.changes ?? []).map((c) => c.cell).filter(Boolean));
    const table = el('table', 'history-week', box);
    const head = el('tr', '', el('thead', '', table));
    el('th', '', head);
    for (const day of dayNumbers) el('th', '', head).textContent = dayShort(day);
    const rows = el('tbody', '', table);
    for (const shift of shiftNumbers) {
      const tr = el('tr', '', rows);
      el('th', '', tr).textContent = label('Schicht', shift, t('shift_n', shift));
      for (const day of dayNumbers) {
        const cell = cellOf(day, shift);
        const c = body.cells[cell - 1];
        const td = el('td', [c.switch === 'off' ? 'off' : '', changed.has(cell) ? 'changed' : ''].filter(Boolean).join(' '), tr);
        td.dataset.cell = String(c.cell);
        el('span', 'start', td).textContent = c.start ?? '–';
        el('span', 'target', td).textContent = c.target ?? '';
      }
    }
    const nav = el('div', 'pad-actions history-nav', box);
    const back = el('button', 'pad-action cancel', nav);
    back.type = 'button';
    back.dataset.role = 'history-back';
    back.textContent = t('back');
    onPress(back, () => this.showPage());
    const load = el('button', 'pad-action ok', nav);
    load.type = 'button';
    load.dataset.role = 'history-load';
    load.textContent = t('loadAsChange');
    onPress(load, async () => {
      load.disabled = true;
      const r = await this.station.request({ control: 'Verlauf', event: 'Laden', entry: entry.id });
      load.disabled = false;
      if (r.ok) this.close();
      else this.reason.textContent = refusalText(r);
    });
  }
}

// "Letzte Übertragung am … unvollständig", with the cells concerned, under the header.
export function showTrailNotice(element, notice) {
  element.hidden = !notice;
  element.textContent = notice?.text ?? '';
  document.body.dataset.trailNotice = notice ? 'shown' : 'none';
}
