// The number typed on a keypad, without a browser: the first key replaces the
// shown value, and no key goes past the limit of digits.

import { test } from 'node:test';
import assert from 'node:assert/strict';
import { NumberEntry, maxDigits } from '../../web/keypad.js';

function typed(initial, keys, options) {
  const entry = new NumberEntry(initial, options);
  for (const k of keys) entry.press(k);
  return entry.text;
}

test('the keypad takes digits up to its limit and not one more', () => {
  const digits = (n) => Array.from({ length: n }, (_, i) => String((i % 9) + 1));
  const limit = digits(maxDigits).join('');
  const cases = [
    // initial, keys, options, typed
    ['14', digits(maxDigits), {}, limit],
    ['14', digits(maxDigits + 1), {}, limit],
    ['14', [...digits(maxDigits + 3), 'back', '5'], {}, `${limit.slice(0, -1)}5`],
    ['-3', ['minus', ...digits(maxDigits + 1)], { allowMinus: true }, `-${limit}`],
    ['14', ['minus', '7'], {}, '7'],  // no minus where the limits allow none
    ['14', ['back'], {}, '1'],  // the first key replaces the value, except for backspace
    ['0', ['0', '0', '8'], {}, '8'],  // no leading zeros
  ];
  for (const [initial, keys, options, expected] of cases) {
    assert.equal(typed(initial, keys, options), expected, `${initial} + ${keys.join(' ')}`);
  }
  assert.equal(maxDigits, 9, 'nine digits: the station takes whole numbers of 32 bits');
});
