import { defaultFilter } from 'cmdk';
import { expect, it } from 'vitest';
import { commandScore, mayScore, scoreForm } from './commandScore';

/** A small deterministic generator, so a failure can be replayed. */
function random(seed: number) {
  let x = seed >>> 0;
  return () => {
    x ^= x << 13;
    x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5;
    x >>>= 0;
    return x / 0x100000000;
  };
}

const ALPHABET = 'aAbBcdDeEoOrRsStT01 4-_/.#@[({&+"\\\t\u00a0İßé';

it('scores exactly as cmdk does, and tells beforehand exactly which values score above 0', () => {
  const next = random(20260101);
  const pick = (n: number) => {
    let s = '';
    for (let i = 0; i < n; i++) s += ALPHABET[Math.floor(next() * ALPHABET.length)];
    return s;
  };
  let matched = 0;
  for (let i = 0; i < 20000; i++) {
    const value = pick(1 + Math.floor(next() * 40));
    // Queries taken from the value (so that many match) or made up.
    const from = Math.floor(next() * value.length);
    const query = next() < 0.6 ? value.slice(from, from + 1 + Math.floor(next() * 5)) : pick(1 + Math.floor(next() * 5));
    const got = commandScore(value, query);
    if (mayScore(scoreForm(value), query, scoreForm(query)) !== got > 0) {
      expect({ value, query, may: !(got > 0) }).toEqual({ value, query, may: got > 0 });
    }
    let expected: number;
    try {
      expected = defaultFilter(value, query);
    } catch {
      // cmdk's own function overflows the stack on a few searches holding "İ"; this one answers.
      expect(Number.isFinite(got)).toBe(true);
      continue;
    }
    if (expected > 0) matched++;
    if (got !== expected) expect({ value, query, got }).toEqual({ value, query, got: expected });
  }
  expect(matched).toBeGreaterThan(5000);
});

it.each([
  ['List orders GET https://api.test/v1/orders Billing / Orders 0f9c2d1e', 'ord'],
  ['List orders GET https://api.test/v1/orders Billing / Orders 0f9c2d1e', 'lsit'],
  ['Create user POST {{base_url}}/users Admin 7b', 'cu'],
  ['environment Production EU production', 'prod eu'],
  ['project Shop', 'shp'],
  ['hello', 'hello world'],
  ['the', 'hte'],
  ['', 'x'],
  ['Straße İstanbul', 'ss'],
  ['İstanbul', 'is'],
])('%j against %j', (value, query) => {
  expect(commandScore(value, query)).toBe(defaultFilter(value, query));
});

it.each([
  ['the', 'hte', true],
  ['helo', 'hello', true],
  ['hello', 'helo', true],
  ['ro', 'or', true],
  ['r o', 'or', false],
  ['order', 'odr', true],
  ['abc', 'acb', true],
  ['abc', 'cab', false],
  ['a', 'aa', true],
  ['', 'x', false],
  ['x-y', 'x y', true],
])('%j may score for %j: %s', (value, query, may) => {
  expect(mayScore(scoreForm(value), query, scoreForm(query))).toBe(may);
  expect(commandScore(value, query) > 0).toBe(may);
});
