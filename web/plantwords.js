// How the plant overview and the printed plan word a machine's running shift
// and its last change, in the page language.

import { t } from './texts.js';

export function dayName(day) {
  return t('days').split(',')[day - 1] ?? String(day);
}

// "Do · 1. Schicht · 06:00–14:00 · Soll 1200"
export function runningText(r) {
  if (!r) return t('noRunning');
  const parts = [dayName(r.day), t('shift_n', r.shift), `${r.start}–${r.end}`];
  parts.push(r.on === false ? t('shiftOff') : t('targetOf', r.target));
  return parts.join(' · ');
}

// "2026-12-24T05:05:06.123+01:00" → "24.12.2026 05:05": the station's local time as it was recorded.
export function whenText(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/.exec(iso ?? '');
  return m ? `${m[3]}.${m[2]}.${m[1]} ${m[4]}:${m[5]}` : (iso ?? '');
}

export function whoText(change) {
  return change.who ?? (change.kind === 'changed_elsewhere' ? t('changedAtController') : '?');
}

// The overview's line (key lastChange) or the sheet's (key lastWrite).
export function changeText(change, key = 'lastChange', none = 'noChange') {
  return change ? t(key, whoText(change), whenText(change.when)) : t(none);
}
