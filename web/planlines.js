// The plan's state in words on the plan screen, beside the component's own
// paint: who operates the machine while it is read-only here (in the heading
// band, with a lock), the shift running now (under the target table), what to
// do about the plan check's first fault (in the error line, above the
// component's message) and the confirmation of a write (above keys 10 and 11).
// Everything comes from the screen model; the page infers nothing from colours.

import { timeText } from './clock.js';
import { el } from './dom.js';
import { dayOf, nextCell, shiftOf } from './grid.js';
import { places } from './places.js';
import { placeElement } from './screen.js';
import { t } from './texts.js';

const writtenTime = 6000;

// A padlock drawn as the page draws its marks: the same on every panel, no font needed.
export function lockMark(parent) {
  const mark = el('span', 'lock-mark', parent);
  mark.setAttribute('aria-hidden', 'true');
  mark.innerHTML = '<svg viewBox="0 0 24 24"><rect x="4" y="10" width="16" height="12" rx="2"/>' +
    '<path d="M8 10V7a4 4 0 0 1 8 0v3" fill="none"/></svg>';
  return mark;
}

function textOf(view, name, index) {
  return view.control(name, index)?.props.text ?? '';
}

function startOf(view, cell) {
  return `${textOf(view, 'Stunden', cell)}:${textOf(view, 'Minuten', cell)}`;
}

// "Jetzt: Samstag 2. Schicht, 14:00–22:00, Soll 1000": the running cell as the grid shows it.
export function runningWords(view, cell) {
  const on = /OK_small/i.test(String(view.control('Sollwert', cell)?.props.picture ?? ''));
  const shift = `${textOf(view, 'SoSa', dayOf(cell))} ${textOf(view, 'Schicht', shiftOf(cell))}`;
  const when = `${startOf(view, cell)}–${startOf(view, nextCell(cell))}`;
  return t('runningNow', shift, when, on ? t('targetOf', textOf(view, 'Ziel', cell)) : t('shiftOff'));
}

export class PlanLines {
  constructor(stage, view) {
    this.view = view;
    this.root = el('div', 'plan-lines');
    // Read-only here: the holder named in the plan's own heading band.
    this.lock = el('div', 'lock-band', this.root);
    this.lock.id = 'authority';
    this.lock.setAttribute('role', 'status');
    this.lock.hidden = true;
    lockMark(this.lock);
    this.lockText = el('span', 'lock-text', this.lock);
    this.running = el('div', 'running-line', this.root);
    this.running.dataset.role = 'running';
    this.written = el('div', 'written-note', this.root);
    this.written.dataset.role = 'written';
    this.written.setAttribute('role', 'status');
    this.written.hidden = true;
    this.holder = null;
    this.takeOver = false;
    this.writtenSeen = undefined;
  }

  // The station's authority object: another panel's holder makes the plan read-only here.
  set authority(a) {
    this.holder = a && !a.mine ? a.holder : null;
    // A level that may take the machine over presses on: the station asks first.
    this.takeOver = this.holder !== null && a.takeOver === true;
  }

  get readOnly() {
    return this.holder !== null;
  }

  // A press that cannot act here: the band says it again, at once.
  flashLock() {
    this.lock.classList.remove('flash');
    void this.lock.offsetWidth;
    this.lock.classList.add('flash');
  }

  render() {
    const v = this.view;
    const at = places(v);
    placeElement(this.lock, at.lock, v);
    this.lock.hidden = !this.readOnly;
    this.lockText.textContent = this.readOnly ? t('readOnlyBy', this.holder) : '';
    placeElement(this.running, at.strip, v);
    const cell = v.plan.running;
    this.running.hidden = cell === null;
    this.running.textContent = cell === null ? '' : runningWords(v, cell);
    this.renderFault(at);
    this.renderWritten(at);
  }

  // The station's words above the component's message, in the error line's room.
  renderFault(at) {
    const line = this.view.control('FehlerText')?.el;
    if (!line) return;
    const fault = this.view.plan.fault;
    let help = line.querySelector('.fault-help');
    if (!fault) {
      help?.remove();
      line.classList.remove('with-help');
      placeElement(line, this.view.control('FehlerText').props, this.view);
      return;
    }
    if (!help) {
      help = document.createElement('span');
      help.className = 'fault-help';
      help.dataset.role = 'fault-help';
      line.prepend(help);
    }
    help.textContent = [fault.text, fault.advice].filter(Boolean).join(' ');
    line.classList.add('with-help');
    placeElement(line, at.errorRoom, this.view);
  }

  // "Geschrieben 14:02:11 · 13 Änderungen", for a few seconds after each write of this panel.
  renderWritten(at) {
    const w = this.view.plan.written;
    const id = w?.id ?? null;
    const first = this.writtenSeen === undefined;
    if (id === this.writtenSeen) return;
    this.writtenSeen = id;
    if (first || id === null) return;  // a write before this page was loaded is not news
    const footer = this.view.control('Fußzeile')?.props;
    if (footer) {
      const width = footer.width * 0.45;
      placeElement(this.written, { left: footer.left + footer.width - width, top: at.errorRoom.top, width,
                                   height: at.errorRoom.height }, this.view);
    }
    this.written.textContent = t('written', timeText(new Date(), { seconds: true }),
      w.count === 1 ? t('oneChange') : t('nChanges', w.count));
    this.written.hidden = false;
    clearTimeout(this.writtenTimer);
    this.writtenTimer = setTimeout(() => { this.written.hidden = true; }, writtenTime);
  }
}
