// The plan's grid as the component numbers it: days 1 (Sunday) to 7, shifts 1
// to 4 of each day, and cell = (day − 1) × 4 + shift, 1 to 28. The one place
// of these numbers in the page.

export const dayCount = 7;
export const shiftCount = 4;
export const cellCount = dayCount * shiftCount;

const numbers = (n) => Array.from({ length: n }, (_, i) => i + 1);
export const days = numbers(dayCount);
export const shifts = numbers(shiftCount);
export const cells = numbers(cellCount);

export const cellOf = (day, shift) => (day - 1) * shiftCount + shift;
export const dayOf = (cell) => Math.floor((cell - 1) / shiftCount) + 1;
export const shiftOf = (cell) => ((cell - 1) % shiftCount) + 1;
// The shift after a cell's in the plan's sequence: Saturday's shift 4 is followed by Sunday's shift 1.
export const nextCell = (cell) => (cell % cellCount) + 1;
