import { describe, expect, it } from 'vitest';
import { visibleRange } from './windowRange';

const fixed = (h: number) => (i: number) => i * h;

describe('the rows drawn', () => {
  it.each([
    ['the top of a long list', 10_000, 0, 100, 0, [0, 5]],
    ['in the middle, a row cut at the top', 10_000, 2010, 100, 0, [100, 106]],
    ['with overscan', 10_000, 2000, 100, 3, [97, 108]],
    ['at the end', 10, 100, 100, 2, [3, 10]],
    ['left past the end of a list that got shorter', 10, 5000, 100, 0, [5, 10]],
    ['an empty list', 0, 0, 100, 4, [0, 0]],
  ] as const)('%s', (_name, count, top, height, overscan, range) => {
    expect(visibleRange(count, top, height, overscan, fixed(20))).toEqual(range);
  });

  it('follows rows of their own heights', () => {
    // Row 2 is expanded to 200 px: rows 0-1 at 0 and 20, row 2 at 40-240, row 3 at 240.
    const offsets = [0, 20, 40, 240, 260, 280];
    expect(visibleRange(5, 100, 100, 0, (i) => offsets[i]!)).toEqual([2, 3]);
    expect(visibleRange(5, 230, 40, 0, (i) => offsets[i]!)).toEqual([2, 5]);
  });
});
