import { BigText } from './bigText';
import { RowMap } from './rowMap';
import { clampTop, contentTopFor, MAX_SCROLL_HEIGHT, scrollHeightFor, scrollTopFor } from './scrollScale';

/** The lines as the index gives them. */
function linesOf(text: BigText): string[] {
  const out: string[] = [];
  for (let i = 0; i < text.lineCount; i++) out.push(text.slice(text.lineStart(i), text.lineEnd(i)));
  return out;
}

function built(pieces: string[]): BigText {
  const text = new BigText();
  for (const p of pieces) text.append(p);
  return text;
}

const TEXTS: [name: string, text: string, lines: string[]][] = [
  ['empty', '', ['']],
  ['one line', 'abc', ['abc']],
  ['line feeds', 'a\nbc\n', ['a', 'bc', '']],
  ['blank lines', '\n\n', ['', '', '']],
  ['crlf', 'a\r\nb\r\n\r\nc', ['a', 'b', '', 'c']],
  ['lone carriage returns', 'a\rb\r\rc\r', ['a', 'b', '', 'c', '']],
  ['mixed', '{\r\n  "a": 1,\n\r  "b"\r}', ['{', '  "a": 1,', '', '  "b"', '}']],
  ['astral and U+2028 stay in the line', 'x😀y\u2028z\nq', ['x😀y\u2028z', 'q']],
];

describe('BigText', () => {
  it.each(TEXTS)('indexes %s whole, split at every offset, and a character at a time', (_, whole, lines) => {
    const splits: string[][] = [[whole], [...whole]];
    for (let i = 0; i <= whole.length; i++) splits.push([whole.slice(0, i), whole.slice(i)]);
    for (const pieces of splits) {
      const text = built(pieces);
      expect(linesOf(text)).toEqual(lines);
      expect(text.length).toBe(whole.length);
      expect(text.toString()).toBe(whole);
      for (let from = 0; from <= whole.length; from++) expect(text.slice(from, whole.length)).toBe(whole.slice(from));
    }
  });

  it('finds the line of every offset, a line break counting to the line it ends', () => {
    const text = built(['ab\r', '\ncd\n', '', 'e']);
    expect([0, 1, 2, 3, 4, 5, 6, 7].map((o) => text.lineAt(o))).toEqual([0, 0, 0, 0, 1, 1, 1, 2]);
    expect(text.longestLine).toBe(2);
    text.append('fgh');
    expect(text.longestLine).toBe(4);
  });

  it('keeps millions of lines in growing arrays', () => {
    const text = built(Array.from({ length: 40 }, () => 'x\n'.repeat(50_000)));
    expect(text.lineCount).toBe(2_000_001);
    expect(text.lineStart(1_999_999)).toBe(3_999_998);
    expect(text.slice(text.lineStart(1_234_567), text.lineEnd(1_234_567))).toBe('x');
  });
});

describe('RowMap', () => {
  const text = built(['abcdefg\n', '\nxy', 'z\n1234567890']);
  it.each([
    [3, [['abc', 0, true], ['def', 0, false], ['g', 0, false], ['', 1, true], ['xyz', 2, true], ['123', 3, true], ['456', 3, false], ['789', 3, false], ['0', 3, false]]],
    [7, [['abcdefg', 0, true], ['', 1, true], ['xyz', 2, true], ['1234567', 3, true], ['890', 3, false]]],
    [100, [['abcdefg', 0, true], ['', 1, true], ['xyz', 2, true], ['1234567890', 3, true]]],
  ] as const)('cuts lines at %i columns', (columns, rows) => {
    const map = new RowMap(text, columns);
    map.update();
    expect(map.rowCount).toBe(rows.length);
    const got = Array.from({ length: map.rowCount }, (_, i) => {
      const r = map.row(i);
      return [text.slice(r.from, r.to), r.line, r.first];
    });
    expect(got).toEqual(rows);
    // Every character's row holds it; a line's end maps to its last row.
    for (let i = 0; i < map.rowCount; i++) {
      const r = map.row(i);
      for (let o = r.from; o < r.to; o++) expect(map.rowOf(o)).toBe(i);
    }
    expect(map.rowOf(7)).toBe(map.rowOf(6));
  });

  it('extends as text arrives, the last line growing', () => {
    const growing = new BigText();
    const map = new RowMap(growing, 4);
    map.update();
    expect(map.rowCount).toBe(1);
    growing.append('abcdef');
    map.update();
    expect(map.rowCount).toBe(2);
    growing.append('gh\nij');
    map.update();
    expect([map.rowCount, map.row(2).from, map.row(2).line]).toEqual([3, 9, 1]);
    expect(map.row(99)).toEqual(map.row(2));
  });

  it('refuses a column count below one', () => {
    expect(() => new RowMap(text, 0)).toThrow();
  });
});

describe('scroll scaling', () => {
  const VIEW = 500;
  it.each([
    ['short', 1_000],
    ['at the limit', MAX_SCROLL_HEIGHT],
    ['2.5 million rows of 19 px', 47_500_000],
  ])('maps %s content onto the scroll range and back', (_, content) => {
    const scroll = scrollHeightFor(content);
    expect(scroll).toBe(Math.min(content, MAX_SCROLL_HEIGHT));
    expect(contentTopFor(0, content, VIEW)).toBe(0);
    // The last scroll position shows the content's end.
    expect(contentTopFor(scroll - VIEW, content, VIEW)).toBeCloseTo(content - VIEW, 3);
    for (const top of [0, 1, 123.5, content / 3, content - VIEW]) {
      expect(contentTopFor(scrollTopFor(top, content, VIEW), content, VIEW)).toBeCloseTo(top, 3);
    }
    expect(scrollTopFor(content * 2, content, VIEW)).toBeCloseTo(scroll - VIEW, 3);
  });

  it('keeps a position within the content, and content shorter than the view at the top', () => {
    expect([clampTop(-5, 1000, 100), clampTop(950, 1000, 100), clampTop(50, 80, 100)]).toEqual([0, 900, 0]);
    expect([contentTopFor(40, 80, 100), scrollTopFor(40, 80, 100)]).toEqual([0, 0]);
  });
});
