// How the plant overview and the printed plan word a machine's running shift
// and its last change, in the page language.

import { recordedText } from './clock.js';
import { dayShort, t } from './texts.js';

// "Do · 1. Schicht · 06:00–14:00 · Soll 1200"
export function runningText(r) {
  if (!r) return t('noRunning');
  const parts = [dayShort(r.day), t('shift_n', r.shift), `${r.start}–${r.end}`];
  parts.push(r.on === false ? t('shiftOff') : t('targetOf', r.target));
  return parts.join(' · ');
}

export function whoText(change) {
  return change.who ?? (change.kind === 'changed_elsewhere' ? t('changedAtController') : '?');
}

// The overview's line (key lastChange) or the sheet's (key lastWrite).
export function changeText(change, key = 'lastChange', none = 'noChange') {
  return change ? t(key, whoText(change), recordedText(change.when)) : t(none);
}
