import { describe, expect, it } from 'vitest';
import type { VariableRow } from '../documents';
import { mergeField, mergeFields, mergeRows, sameValue } from './merge';

const row = (key: string, value: string, extra: Partial<VariableRow> = {}): VariableRow => ({ key, value, enabled: true, ...extra });

describe('mergeField and mergeFields', () => {
  it.each([
    ['mine unchanged takes theirs', 'a', 'a', 'b', 'b'],
    ['mine changed wins', 'a', 'm', 'b', 'm'],
    ['both unchanged', 'a', 'a', 'a', 'a'],
    ['objects compare by content, not member order', { x: 1, y: 2 }, { y: 2, x: 1 }, { x: 9 }, { x: 9 }],
  ])('%s', (_name, base, mine, theirs, expected) => {
    expect(mergeField<unknown>(base, mine, theirs)).toEqual(expected);
  });

  it.each([
    {
      name: 'each member merged on its own',
      base: { name: 'A', kind: 'development' },
      mine: { name: 'B', kind: 'development' },
      theirs: { name: 'A', kind: 'staging' },
      expected: { name: 'B', kind: 'staging' },
    },
    {
      name: 'a member removed in mine stays removed',
      base: { description: 'old', color: 'red' },
      mine: { color: 'red' },
      theirs: { description: 'old', color: 'blue' },
      expected: { color: 'blue' },
    },
    {
      name: 'a member removed elsewhere goes when mine left it alone',
      base: { description: 'old' },
      mine: { description: 'old' },
      theirs: {},
      expected: {},
    },
    {
      name: 'a member added elsewhere comes in',
      base: {},
      mine: { color: 'red' },
      theirs: { tokenFlow: { enabled: true } },
      expected: { color: 'red', tokenFlow: { enabled: true } },
    },
    {
      name: 'a member added in mine stays',
      base: {},
      mine: { tokenFlow: { enabled: false } },
      theirs: {},
      expected: { tokenFlow: { enabled: false } },
    },
  ])('$name', ({ base, mine, theirs, expected }) => {
    expect(mergeFields<Record<string, unknown>>(base, mine, theirs)).toEqual(expected);
  });

  it('absent and null are different values', () => {
    expect(sameValue(undefined, null)).toBe(false);
    expect(sameValue(undefined, undefined)).toBe(true);
    expect(sameValue({ a: [1, { b: 2, c: 3 }] }, { a: [1, { c: 3, b: 2 }] })).toBe(true);
    expect(sameValue([1, 2], [2, 1])).toBe(false);
  });
});

describe('mergeRows', () => {
  const a = row('a', '1', { id: 'ra' });
  const b = row('b', '2', { id: 'rb' });
  const c = row('c', '3', { id: 'rc' });
  it.each([
    { name: 'nothing changed', base: [a, b], mine: [a, b], theirs: [a, b], expected: [a, b] },
    {
      name: 'a row changed elsewhere while another is edited here: both changes kept',
      base: [a, b],
      mine: [{ ...a, value: 'mine' }, b],
      theirs: [a, { ...b, value: 'theirs' }],
      expected: [{ ...a, value: 'mine' }, { ...b, value: 'theirs' }],
    },
    {
      name: 'a row deleted here while changed elsewhere stays deleted',
      base: [a, b],
      mine: [a],
      theirs: [a, { ...b, value: 'theirs' }],
      expected: [a],
    },
    {
      name: 'a row deleted elsewhere and untouched here goes',
      base: [a, b],
      mine: [a, b],
      theirs: [a],
      expected: [a],
    },
    {
      name: 'a row edited here and deleted elsewhere is kept',
      base: [a, b],
      mine: [a, { ...b, value: 'mine' }],
      theirs: [a],
      expected: [a, { ...b, value: 'mine' }],
    },
    {
      name: 'a row added elsewhere comes at the end, after rows added here',
      base: [a],
      mine: [a, b],
      theirs: [a, c],
      expected: [a, b, c],
    },
    {
      name: 'the same row edited both ways: mine wins',
      base: [a],
      mine: [{ ...a, value: 'mine' }],
      theirs: [{ ...a, value: 'theirs' }],
      expected: [{ ...a, value: 'mine' }],
    },
    {
      name: 'rows without ids are known by their key',
      base: [row('token', 'x'), row('host', 'h')],
      mine: [row('token', 'x'), row('host', 'mine')],
      theirs: [row('token', 'y'), row('host', 'h'), row('extra', 'e')],
      expected: [row('token', 'y'), row('host', 'mine'), row('extra', 'e')],
    },
    {
      name: 'a key renamed here (no id) replaces the old row',
      base: [row('token', 'x')],
      mine: [row('access_token', 'x')],
      theirs: [row('token', 'x')],
      expected: [row('access_token', 'x')],
    },
    {
      name: 'two rows of one key keep their own counterparts',
      base: [row('token', '1', { enabled: false }), row('token', '2')],
      mine: [row('token', '1', { enabled: false }), row('token', '2')],
      theirs: [row('token', '1', { enabled: false }), row('token', 'changed')],
      expected: [row('token', '1', { enabled: false }), row('token', 'changed')],
    },
    {
      name: 'rows reordered here keep mine’s order',
      base: [a, b, c],
      mine: [c, a, b],
      theirs: [a, { ...b, value: 'theirs' }, c],
      expected: [c, a, { ...b, value: 'theirs' }],
    },
  ])('$name', ({ base, mine, theirs, expected }) => {
    expect(mergeRows(base, mine, theirs)).toEqual(expected);
  });
});
