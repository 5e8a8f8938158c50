import { describe, expect, it } from 'vitest';
import { jsonPieces } from './jsonPieces';

const LISTS = new Set(['item', 'nodes']);
const big = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `r${i}`, body: `line\n${'x'.repeat(i % 50)}`, tags: ['a', i] }));

describe('jsonPieces', () => {
  const cases: Array<[string, unknown]> = [
    ['a scalar', 'text\nwith a break'],
    ['a plain object', { b: 1, a: [1, { c: null }] }],
    ['an empty list', { item: [] }],
    ['nested lists', { info: { name: 'C' }, item: [{ name: 'F', item: [{ name: 'R', request: { url: 'u', header: [] } }] }, { name: 'R2' }] }],
    ['members left out and nulls in lists', { a: undefined, f: () => 1, item: [undefined, () => 1, Symbol('s'), 1], z: true }],
    ['integer-like keys', { 10: 'ten', 9: 'nine', item: [{ 2: 'b', 1: 'a' }], b: 'b' }],
    ['a value with toJSON', { item: [{ when: new Date(0) }, { toJSON: () => ({ replaced: true }) }] }],
    ['a list that is not long', { headers: [{ key: 'a' }], nodes: [{ headers: [{ key: 'b' }] }] }],
    ['a list under a key that is not named', { other: [{ item: [1] }] }],
    ['a top-level list', [{ item: [1, 2] }, 3]],
    ['many elements', { nodes: big(3000) }],
    ['only dropped members', { a: undefined, item: undefined }],
  ];
  it.each(cases)('%s gives the text of JSON.stringify', (_name, value) => {
    for (const indent of [0, 2, 4]) {
      expect(jsonPieces(value, indent, LISTS)?.join('')).toBe(JSON.stringify(value, null, indent));
    }
  });

  it('gives undefined where JSON.stringify does', () => {
    expect(jsonPieces(undefined, 2, LISTS)).toBeUndefined();
  });

  it('writes a long list as many short pieces', () => {
    const pieces = jsonPieces({ nodes: big(3000) }, 2, LISTS)!;
    expect(pieces.length).toBeGreaterThan(10);
    expect(Math.max(...pieces.map((p) => p.length))).toBeLessThan(32_768);
  });
});
