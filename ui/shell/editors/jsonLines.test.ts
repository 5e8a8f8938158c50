import { jsonLanguage } from '@codemirror/lang-json';
import { highlightTree, tagHighlighter, tags as t } from '@lezer/highlight';
import { jsonLineTokens, type JsonTokenKind } from './jsonLines';

/** The kind of every character of `text` as the full JSON parser colours it ('' where it does not). */
function parserKinds(text: string): string[] {
  const kinds: string[] = Array.from({ length: text.length }, () => '');
  const highlighter = tagHighlighter([
    { tag: t.propertyName, class: 'property' },
    { tag: t.string, class: 'string' },
    { tag: t.number, class: 'number' },
    { tag: t.bool, class: 'bool' },
    { tag: t.null, class: 'null' },
    { tag: [t.separator, t.brace, t.squareBracket], class: 'punctuation' },
  ]);
  highlightTree(jsonLanguage.parser.parse(text), highlighter, (from, to, cls) => {
    for (let i = from; i < to; i++) kinds[i] = cls;
  });
  return kinds;
}

/** The same, read a line at a time. */
function lineKinds(text: string): string[] {
  const kinds: string[] = [];
  for (const line of text.split('\n')) {
    const row: string[] = Array.from({ length: line.length + 1 }, () => '');
    row[line.length] = '';
    for (const token of jsonLineTokens(line)) for (let i = token.from; i < token.to; i++) row[i] = token.kind;
    kinds.push(...row);
  }
  return kinds.slice(0, text.length);
}

describe('JSON colours a line at a time', () => {
  const value = {
    'a key: with colon': 'a "quoted": value, with [brackets] {and} braces',
    escapes: 'back\\slash \\" \u2028 \t tab \u0001',
    '': '',
    numbers: [0, -1, 1.5, -0.25, 1e21, 1.5e-7, 1234567890123],
    flags: [true, false, null],
    nested: { empty: {}, list: [], deep: [[{ x: 'y' }]] },
    'true': 'null',
    '1': 2,
  };
  it.each([
    ['two-space formatting', JSON.stringify(value, null, 2)],
    ['one line', JSON.stringify(value)],
    ['a top-level string', JSON.stringify('just: "text"')],
    ['a top-level number', '-12.5e+3'],
  ])('colours %s as the parser does', (_, text) => {
    expect(lineKinds(text)).toEqual(parserKinds(text));
  });

  it.each<[string, [string, JsonTokenKind][]]>([
    ['  "k": "v",', [['"k"', 'property'], [':', 'punctuation'], ['"v"', 'string'], [',', 'punctuation']]],
    ['"a\\"b" :1', [['"a\\"b"', 'property'], [':', 'punctuation'], ['1', 'number']]],
    ['  ]', [[']', 'punctuation']]],
    ['', []],
  ])('reads %j', (line, expected) => {
    expect(jsonLineTokens(line).map((tok) => [line.slice(tok.from, tok.to), tok.kind])).toEqual(expected);
  });
});
