import type { VariableRow } from '../documents';
import { rowsToText, textToRows } from './bulk';

const row = (key: string, value: string, extra: Partial<VariableRow> = {}): VariableRow => ({
  id: `id-${key}-${value}`,
  key,
  value,
  enabled: true,
  ...extra,
});

describe('bulk edit', () => {
  it('writes one line per row, marking disabled rows and hiding secret values', () => {
    const rows = [row('Accept', 'application/json'), row('X-Trace', '1', { enabled: false }), row('token', 's3cr3t', { secret: true })];
    expect(rowsToText(rows)).toBe('Accept: application/json\n// X-Trace: 1\ntoken: ');
    expect(rowsToText([])).toBe('');
  });

  it.each([
    ['// X-Trace: 1\nAccept: application/json', [['X-Trace', '1', false], ['Accept', 'application/json', true]]],
    ['Authorization: Bearer a:b', [['Authorization', 'Bearer a:b', true]]],
    ['  //   Skip   :   spaced  \n\n   \nbare', [['Skip', 'spaced', false], ['bare', '', true]]],
    ['//no-space:x\r\nkey:', [['no-space', 'x', false], ['key', '', true]]],
    [':only value', [['', 'only value', true]]],
  ])('reads %j', (text, expected) => {
    const out = textToRows(text, []);
    expect(out.map((r) => [r.key, r.value, r.enabled])).toEqual(expected);
    for (const r of out) expect(r.id).toMatch(/^[0-9a-f-]{36}$/);
  });

  it('keeps ids and other fields of matching rows, drops rows whose keys are gone, follows the text order', () => {
    const rows = [row('a', '1', { description: 'first' }), row('b', '2'), row('c', '3')];
    const out = textToRows('c: 30\n// a: 10', rows);
    expect(out).toEqual([
      { id: 'id-c-3', key: 'c', value: '30', enabled: true },
      { id: 'id-a-1', key: 'a', value: '10', enabled: false, description: 'first' },
    ]);
  });

  it('keeps a secret value when the text is applied unchanged, and takes a new one when given', () => {
    const rows = [row('token', 's3cr3t', { secret: true }), row('host', 'example.test')];
    expect(textToRows(rowsToText(rows), rows)).toEqual(rows);
    expect(textToRows('token: fresh', rows)).toEqual([{ ...rows[0], value: 'fresh' }]);
  });

  it('gives repeated keys rows of their own, matching each given row once', () => {
    const rows = [row('Accept', 'a'), row('Accept', 'b')];
    const same = textToRows('Accept: x\nAccept: y\nAccept: z', rows);
    expect(same.map((r) => [r.id, r.value])).toEqual([
      ['id-Accept-a', 'x'],
      ['id-Accept-b', 'y'],
      [same[2]!.id, 'z'],
    ]);
    expect(new Set(same.map((r) => r.id)).size).toBe(3);

    const fresh = textToRows('X: 1\nX: 2', []);
    expect(fresh[0]!.id).not.toBe(fresh[1]!.id);
  });
});
