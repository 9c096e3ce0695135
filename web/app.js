// The station's screen in the browser: the link to the station (link.js) brings
// the snapshot and then only what changed; the operator's presses go back as
// the station's events. The page keeps no plan state of its own: what it says
// of the plan (the running cell, the changed values) is the screen model's.

import { StageView, fieldControls, planStateOf } from './screen.js';
import { FooterView, HeaderView, InputMaskView, ParameterInputView } from './companions.js';
import { DialogLayer } from './dialogs.js';
import { dayOf, shiftOf } from './grid.js';
import { StationLink } from './link.js';
import { Magnifier } from './magnifier.js';
import { PlanLines } from './planlines.js';
import { onPress } from './press.js';
import { refusalText, t } from './texts.js';
import { TimelineView } from './timeline.js';
import { HistoryView, showTrailNotice } from './history.js';

const noteTime = 5000;

const viewport = document.getElementById('viewport');
const stage = document.getElementById('stage');
const connection = document.getElementById('connection');
const toasts = document.getElementById('toasts');
const trailNotice = document.getElementById('trail-notice');

// The link's state while it is not live: the screen stays visible but locked.
function showConnection(text) {
  connection.hidden = text === null;
  connection.querySelector('.connection-text').textContent = text ?? '';
}

// Another panel holds this machine: the plan read-only, the holder named in its heading band.
function showAuthority(a) {
  planLines.authority = a;
  const foreign = planLines.readOnly;
  stage.classList.toggle('read-only', foreign);
  document.body.dataset.authority = foreign ? 'other' : (a ? 'mine' : 'none');
  planLines.render();
}

// Cells the controller did not take as written (read back after key 10): marked
// until the next write or reload.
function showMarks(list) {
  for (const e of stage.querySelectorAll('[data-readback]')) {
    delete e.dataset.readback;
    e.removeAttribute('title');
  }
  for (const m of Array.isArray(list) ? list : []) {
    const e = view.control(m.name, m.index)?.el;
    if (!e) continue;
    e.dataset.readback = m.field ?? '';
    e.title = t('notTaken');
  }
}

// A short note of the station under the header, in the page language; while a
// dialog is open its reason goes into the dialog instead. The same note again
// is the one already shown, said anew: notes never stack up.
function note(text) {
  if (!text || dialogs.showReason(text)) return;
  let item = [...toasts.children].find((e) => e.textContent === text);
  if (!item) {
    item = document.createElement('div');
    item.className = 'toast';
    item.setAttribute('role', 'status');
    item.textContent = text;
    toasts.appendChild(item);
  }
  item.classList.remove('again');
  void item.offsetWidth;
  item.classList.add('again');
  clearTimeout(item.timer);
  item.timer = setTimeout(() => item.remove(), noteTime);
}

// A press that cannot act while another panel operates the machine: said at once, once.
// A shift leader's press goes on to the station, which asks whether to take it over.
function readOnlyHere() {
  if (!planLines.readOnly || planLines.takeOver) return false;
  note(t('heldBy', planLines.holder));
  planLines.flashLock();
  return true;
}

// A press on values the panel may not edit now (not logged in, a level too low, no
// release): said at once instead of a press that does nothing. In parameter mode
// every value opens its parameters.
function lockedHere(controls) {
  const plan = view.plan;
  if (plan.parameterMode) return false;
  const editable = (c) => (c.name === 'Ziel' || c.name === 'ZielAuffuellen' ? plan.editable.targets : plan.editable.times);
  if (controls.some(editable)) return false;
  note(view.screen?.operator || view.control('Header')?.props.operator ? t('valuesLocked') : t('logInToEdit'));
  return true;
}

// Why a press that leaves the plan (another machine, a login, a logout) cannot act
// now; null when it can. Said before anything opens, the same for every such key.
function leavingBlocked() {
  if (openInput()) return t('finishInput');
  if (footer.armed) return t('code_changes-pending');
  return null;
}

function buttonOf(ev) {
  return { 0: 1, 2: 2, 1: 4 }[ev.button] ?? 1;
}

function modifiersOf(ev) {
  return (ev.shiftKey ? 1 : 0) | (ev.ctrlKey ? 2 : 0) | (ev.altKey ? 4 : 0);
}

const station = new StationLink({ status: showConnection, unsent: () => note(t('notConnected')) });
const dialogs = new DialogLayer(document.getElementById('dialogs'), station);

// A press of a grid element, as the element itself would send it.
function sendPress(control, ev) {
  const box = control.el?.getBoundingClientRect();
  const width = Number(control.props.width) || 0, height = Number(control.props.height) || 0;
  const scale = box && box.width > 0 ? width / box.width : 0;
  const at = ev && box && ev.clientX !== undefined
    ? { x: Math.round((ev.clientX - box.left) * scale), y: Math.round((ev.clientY - box.top) * scale) }
    : { x: Math.round(width / 2), y: Math.round(height / 2) };
  station.send({
    control: control.name, index: control.index, event: 'MouseDown',
    button: ev ? buttonOf(ev) : 1, shift: ev ? modifiersOf(ev) : 0, ...at,
  });
}

const view = new StageView(stage, {
  press(control, ev) {
    if (readOnlyHere()) return;
    if (magnifying()) {
      // The magnifier opens where something of its day can be edited.
      if (!lockedHere([{ name: 'Stunden' }, { name: 'Ziel' }])) magnifier.open(dayOf(control.index));
    } else if (!lockedHere([control])) {
      sendPress(control, ev);
    }
  },
  // The fill bars are as thin as the grid; where that is too thin for a finger they ask first.
  click(control) {
    if (readOnlyHere() || lockedHere([control])) return;
    const body = { control: control.name, event: 'Click' };
    if (!magnifying()) return station.send(body);
    const day = view.control('SoSa', 1)?.props.text ?? '';
    dialogs.ask({
      text: t(control.name === 'ZielAuffuellen' ? 'fillTargets' : 'fillTimes', day), yes: t('fill'),
      action: () => station.request(body),
    });
  },
});

const header = new HeaderView(stage, view, station);
const footer = new FooterView(stage, view, station);
const mask = new InputMaskView(stage, view, station);
const parameterInput = new ParameterInputView(stage, view, station);
// Built once; a new snapshot (a re-created component) only re-attaches them.
const timeline = new TimelineView(stage, view);
const history = new HistoryView(stage, view, station);
const planLines = new PlanLines(stage, view);
const companions = [header, footer, mask, parameterInput, timeline, history, planLines];

const openInput = () => (mask.open ? mask : parameterInput.open ? parameterInput : null);

// Behind an open input the screen is dimmed; a tap there says what to do.
const dim = document.createElement('div');
dim.className = 'dim';
dim.dataset.role = 'dim';
onPress(dim, () => openInput()?.hint());

const magnifier = new Magnifier(stage, view, {
  press: (control) => {
    if (!lockedHere([control])) sendPress(control, null);
  },
  blocked: () => {
    const input = openInput();
    input?.hint();
    return !!input;
  },
});
header.magnifier = magnifier;

// The grid is magnified where its press areas are smaller than a finger (48 CSS px).
let gridSmall = false;
function measureGrid() {
  let least = Infinity;
  for (const name of ['Sollwert', 'Stunden', 'Minuten', 'Ziel']) {
    const box = view.control(name, 1)?.el?.querySelector('.hit')?.getBoundingClientRect();
    if (box && box.width > 0) least = Math.min(least, box.width, box.height);
  }
  gridSmall = least < 48;
  document.body.dataset.magnify = String(gridSmall && magnifier.enabled);
}
// Measured at the press itself: a window just resized may not have told the page yet.
const magnifying = () => {
  measureGrid();
  return gridSmall && magnifier.enabled;
};

// A tap beside the open magnifier closes it and does nothing else; the bars
// and the inputs keep working.
document.addEventListener('pointerdown', (ev) => {
  if (!magnifier.isOpen || openInput()) return;
  const keep = ev.target.closest?.('.magnifier, .header, .footer, #dialogs, #connection');
  if (keep) return;
  ev.stopPropagation();
  ev.preventDefault();
  magnifier.close();
}, true);

document.addEventListener('keydown', (ev) => {
  if (ev.key === 'Escape' && magnifier.isOpen && !openInput() && document.getElementById('dialogs').hidden) magnifier.close();
});

header.blocked = leavingBlocked;
header.logout = () => {
  const blocked = leavingBlocked();
  if (blocked) return note(blocked);
  const name = view.screen?.operator ?? '';
  dialogs.ask({
    text: t('logOutWho', name), yes: t('logOut'),
    action: () => station.request({ control: 'Logout' }),
  });
};

// The changed values by name: "Montag 1. Schicht Schalter".
function changedNames() {
  return view.plan.changed.map((c) => [
    view.control('SoSa', dayOf(c.cell))?.props.text, view.control('Schicht', shiftOf(c.cell))?.props.text,
    c.field ? t(`field_${c.field}`) : '',
  ].filter(Boolean).join(' '));
}

// Keys 10 and 11 count the pending changes; key 11 asks before it throws them away.
// Keys that leave the plan say why they cannot while changes are pending, and a
// key the component dimmed says why it does nothing.
const leavingKeys = new Set([3, 9]);
footer.blocked = (key) => (leavingKeys.has(key) ? leavingBlocked() : null);
footer.press = async (key) => {
  const blocked = footer.blocked(key);
  if (blocked) return note(blocked);
  if (!footer.key(key).enabled) {
    return note(key === 10 && !footer.armed ? t('nothingToWrite') : openInput() ? t('finishInput') : t('code_disabled'));
  }
  if (footer.armed && (key === 10 || key === 11) && readOnlyHere()) return;
  if (key === 11 && footer.armed && footer.pending > 0) {
    const n = footer.pending;
    await dialogs.ask({
      text: n === 1 ? t('discardOne') : t('discardN', n), yes: t('discard'), no: t('keep'), lines: changedNames(),
      action: () => {
        footer.touch(11);
        return station.request({ control: 'Fußzeile', event: 'TasteClick', key: 11 });
      },
    });
    return;
  }
  footer.touch(key);
  const r = await station.request({ control: 'Fußzeile', event: 'TasteClick', key });
  if (!r.ok) note(refusalText(r));
};

// What differs from the plan taken over, as the screen model names it: marked
// beside the component's own green, and counted on keys 10 and 11.
function markChanged() {
  const changed = new Set(view.plan.changed.flatMap((c) =>
    (c.field ? fieldControls[c.field] ?? [] : Object.values(fieldControls).flat()).map((name) => `${name}#${c.cell}`)));
  for (const control of view.controls.values()) {
    if (!control.el || !control.el.classList.contains('pressable')) continue;
    const on = changed.has(`${control.name}#${control.index}`);
    control.el.classList.toggle('changed', on);
    control.el.dataset.changed = String(on);
  }
  footer.pending = view.plan.changed.length;
}

// Whether the operator would lose something if the station went away now.
let unsaved = false;
function renderCompanions() {
  markChanged();
  for (const c of companions) c.render();  // the header first: it sets the page language
  const input = openInput();
  dim.hidden = !input;
  document.body.dataset.input = input ? 'open' : 'none';  // the notices wait behind an open input
  mask.root.classList.toggle('raised', mask.open);
  parameterInput.root.classList.toggle('raised', parameterInput.open);
  magnifier.render();
  unsaved = footer.armed || !!input;
}

// The whole screen is scaled to the window, keeping its proportions.
function fit() {
  const w = view.widthPx, h = view.heightPx;
  const scale = Math.min(window.innerWidth / w, window.innerHeight / h);
  stage.style.width = `${w}px`;
  stage.style.height = `${h}px`;
  stage.style.transform = `translate(${(window.innerWidth - w * scale) / 2}px, ${(window.innerHeight - h * scale) / 2}px) scale(${scale})`;
  // One CSS pixel of the window in pixels of the stage: the page's own frame keeps touch sizes.
  const unit = Math.max(1, 1 / scale);
  if (unit !== view.cssUnit) {
    view.cssUnit = unit;
    stage.style.setProperty('--u', String(unit));
    view.refit();
  }
  measureGrid();
}

let started = null;
station.handlers.snapshot = (m) => {
  const screen = m.screen ?? {};
  const restarted = started !== null && screen.started !== undefined && screen.started !== started;
  const lost = restarted && unsaved;
  started = screen.started ?? started;
  view.load(screen);
  view.plan = planStateOf(screen.plan);
  fit();
  for (const c of companions) stage.appendChild(c.root);
  stage.appendChild(dim);
  stage.appendChild(magnifier.root);
  footer.reset();
  magnifier.close();
  renderCompanions();
  dialogs.set(screen.dialogs ?? []);
  showAuthority(screen.authority ?? null);
  header.showLink(screen.link ?? null);
  showMarks(screen.marked);
  showTrailNotice(trailNotice, screen.trailNotice ?? null);
  document.body.dataset.panel = String(screen.panel ?? '');
  station.settled();
  document.body.dataset.ready = 'true';
  if (lost) dialogs.notice(t('editsLost'));
};

station.handlers.diff = (m) => {
  view.update(m.controls);
  if ('plan' in m) view.plan = planStateOf(m.plan);
  renderCompanions();
  if (m.dialogs) dialogs.set(m.dialogs);
  if ('authority' in m) showAuthority(m.authority);
  if ('link' in m) header.showLink(m.link);
  if ('marked' in m) showMarks(m.marked);
  if ('trailNotice' in m) showTrailNotice(trailNotice, m.trailNotice);
};

station.handlers.navigate = (m) => {
  if (typeof m.url === 'string' && m.url) window.location.assign(m.url);
};

station.handlers.error = (m) => {
  // A refusal that comes with the station's question to take over says nothing more.
  if (!m.takeOver) note(refusalText(m));
};

station.handlers.pong = () => {};

window.addEventListener('resize', () => {
  fit();
  renderCompanions();
});
viewport.addEventListener('contextmenu', (ev) => ev.preventDefault());
station.connect();
