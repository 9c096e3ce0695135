// The history of the machine shown: a station button beside the timeline's
// opens the latest changes of the audit trail (who, when, which cells, old →
// new, result), paged by id; an entry shows the week as it was after it, and
// "Als Änderung laden" turns that week into pending (green) edits through the
// component's own inputs. Nothing reaches the controller before key 10.
// Also the notice of a write the station did not finish.

import { recordedText } from './clock.js';
import { el } from './dom.js';
import { cellOf, dayOf, days as dayNumbers, shiftOf, shifts as shiftNumbers } from './grid.js';
import { onPress } from './press.js';
import { dayShort, refusalText, t } from './texts.js';

// Rows of the trail per page; of them the list shows the changes, each write with its result.
const pageRows = 50;
const changeKinds = new Set(['write_intent', 'discard', 'fill', 'load_version', 'parameter', 'changed_elsewhere']);
function cellName(cell) {
  return `${dayShort(dayOf(cell))} ${shiftOf(cell)}`;
}

function changeText(c) {
  const what = c.cell ? `${cellName(c.cell)} ${t(`field_${c.field}`)}` : t(`field_${c.field}`);
  return `${what} ${c.old} → ${c.new}`;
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
    const v = this.view;
    this.button.textContent = t('history');
    const unit = (Number(v.screen?.width) || 19200) / 19200;
    const band = v.control('Überschrift')?.props ?? { left: 0, top: 1560 * unit, width: 19200 * unit, height: 680 * unit };
    // Left of the timeline's button (3750 wide, 165 from the band's end).
    const width = 2700 * unit;
    const left = band.left + band.width - 165 * unit - 3750 * unit - 150 * unit - width;
    for (const [k, value] of Object.entries({ left, top: band.top + band.height * 0.09, width, height: band.height * 0.82 }))
      this.button.style[k] = v.px(value);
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
      el('span', 'history-when', line).textContent = recordedText(e.localTime);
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

  // The week after the entry: 7 days × 4 shifts, start, switch and target.
  async showVersion(entry) {
    const body = await this.fetchJson(`/api/audit/version?entry=${entry.id}`);
    const box = this.frame(`${t('versionOf')} ${recordedText(entry.localTime)} · ${entry.operator || entry.panel}`);
    if (body.failed) {
      this.reason.textContent = body.failed;
      return;
    }
    const table = el('table', 'history-week', box);
    const head = el('tr', '', el('thead', '', table));
    el('th', '', head);
    for (const shift of shiftNumbers) el('th', '', head).textContent = String(shift);
    const rows = el('tbody', '', table);
    for (const day of dayNumbers) {
      const tr = el('tr', '', rows);
      el('th', '', tr).textContent = dayShort(day);
      for (const shift of shiftNumbers) {
        const c = body.cells[cellOf(day, shift) - 1];
        const td = el('td', c.switch === 'off' ? 'off' : '', tr);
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
    load.textContent = 'Als Änderung laden';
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
