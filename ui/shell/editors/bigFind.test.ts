import { BigText } from './bigText';
import { findAll, matchAtOrAfter, matchCountText } from './bigFind';
import { rowSpans } from './bigRows';

function built(pieces: string[]): BigText {
  const text = new BigText();
  for (const p of pieces) text.append(p);
  return text;
}

describe('findAll', () => {
  it.each([
    ['case-insensitive', 'Foo foo FOO', 'fOO', [[0, 3], [4, 7], [8, 11]]],
    ['not overlapping', 'aaaa', 'aa', [[0, 2], [2, 4]]],
    ['special characters are literal', 'a.b a+b (x)', '.b', [[1, 3]]],
    ['across lines', 'ab\ncd', 'b\nc', [[1, 4]]],
    ['nothing', 'abc', 'x', []],
    ['an empty query', 'abc', '', []],
  ])('%s', (_, whole, query, expected) => {
    for (let i = 0; i <= whole.length; i++) {
      const found = findAll(built([whole.slice(0, i), whole.slice(i)]), query);
      expect(found.from.map((f, k) => [f, found.to[k]])).toEqual(expected);
      expect(found.capped).toBe(false);
    }
  });

  it('stops at the cap and says so', () => {
    const text = built(['ab'.repeat(50)]);
    const found = findAll(text, 'B', 10);
    expect([found.from.length, found.capped, found.from[9]]).toEqual([10, true, 19]);
    expect(matchCountText(found, 0)).toBe('1 of 10+');
    expect(findAll(text, 'b', 50).capped).toBe(false);
  });

  it('counts and picks the match at or after a place, wrapping to the first', () => {
    const found = findAll(built(['x--x--x']), 'x');
    expect([0, 1, 3, 6, 7].map((o) => matchAtOrAfter(found, o))).toEqual([0, 1, 1, 2, 0]);
    expect(matchAtOrAfter({ from: [], to: [], capped: false }, 3)).toBe(-1);
    expect([matchCountText(found, 1), matchCountText({ from: [], to: [], capped: false }, -1)]).toEqual(['2 of 3', 'No matches']);
    expect(matchCountText({ from: Array(12_345).fill(0), to: [], capped: false }, 0)).toBe('1 of 12,345');
  });
});

describe('rowSpans', () => {
  it.each([
    ['plain', { text: 'abc', from: 10, tokens: [], matches: [], current: -1 }, [{ text: 'abc' }]],
    [
      'tokens clipped to the row',
      { text: 'bc": 1', from: 1, tokens: [{ from: 0, to: 4, kind: 'property' }, { from: 4, to: 5, kind: 'punctuation' }, { from: 6, to: 7, kind: 'number' }], matches: [], current: -1 },
      [{ text: 'bc"', kind: 'property' }, { text: ':', kind: 'punctuation' }, { text: ' ' }, { text: '1', kind: 'number' }],
    ],
    [
      'matches over tokens, the current one marked',
      { text: '"ab" "ab"', from: 0, tokens: [{ from: 0, to: 4, kind: 'string' }, { from: 5, to: 9, kind: 'string' }], matches: [{ from: 1, to: 3 }, { from: 6, to: 8 }], current: 1 },
      [
        { text: '"', kind: 'string' },
        { text: 'ab', kind: 'string', mark: 'match' },
        { text: '"', kind: 'string' },
        { text: ' ' },
        { text: '"', kind: 'string' },
        { text: 'ab', kind: 'string', mark: 'current' },
        { text: '"', kind: 'string' },
      ],
    ],
    ['a match running past both ends', { text: 'xyz', from: 5, tokens: [], matches: [{ from: 0, to: 20 }], current: 0 }, [{ text: 'xyz', mark: 'current' }]],
    ['an empty row', { text: '', from: 3, tokens: [], matches: [], current: -1 }, []],
  ] as const)('%s', (_, input, spans) => {
    expect(rowSpans({ ...input, tokens: [...input.tokens], matches: [...input.matches] })).toEqual(spans);
  });
});
