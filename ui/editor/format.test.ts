import { describe, expect, it } from 'vitest';
import { bodyKind } from './bodyKind';
import { formatBody, formatJsonHead, formatMarkup, splitAtLines } from './format';

describe('bodyKind', () => {
  it.each([
    ['image/png', undefined, 'image'],
    ['IMAGE/svg+xml', '<svg/>', 'image'],
    ['application/problem+json', '{}', 'json'],
    ['text/html; charset=utf-8', 'x', 'html'],
    ['application/xhtml+xml', '<html/>', 'html'],
    ['application/atom+xml', 'x', 'xml'],
    [undefined, '  \n [1, 2]', 'json'],
    [undefined, '{"a":1}', 'json'],
    [undefined, '<?xml version="1.0"?><a/>', 'xml'],
    [undefined, '\t<!DOCTYPE HTML><p>x', 'html'],
    [undefined, '<HTML lang="en">', 'html'],
    [undefined, '<htmlish/>', 'html'],
    [undefined, '<svg/>', 'xml'],
    [undefined, undefined, 'binary'],
    ['application/octet-stream', undefined, 'binary'],
    ['text/plain', 'hello', 'text'],
    [undefined, '', 'text'],
    [undefined, '   ', 'text'],
  ])('%s with %j is %s', (type, text, kind) => {
    expect(bodyKind(type, text)).toBe(kind);
  });
});

describe('formatBody', () => {
  it.each([
    ['key order: integer keys first in ascending order', '{"b":1,"2":2,"a":3,"1":4,"4294967295":5}',
      '{\n  "1": 4,\n  "2": 2,\n  "b": 1,\n  "a": 3,\n  "4294967295": 5\n}'],
    ['a repeated key keeps its last value at its first place', '{"a":1,"b":2,"a":3}', '{\n  "a": 3,\n  "b": 2\n}'],
    ['numbers in their shortest form', '[1.0, 1e2, 0.50, 12345678901234567890, -0]',
      '[\n  1,\n  100,\n  0.5,\n  12345678901234567000,\n  0\n]'],
    ['scalars and empty containers', '{"s":"\\u00e9\\n","t":true,"n":null,"o":{},"l":[]}',
      '{\n  "s": "é\\n",\n  "t": true,\n  "n": null,\n  "o": {},\n  "l": []\n}'],
    ['a __proto__ member stays a member', '{"__proto__":{"x":1}}', '{\n  "__proto__": {\n    "x": 1\n  }\n}'],
  ])('json: %s', (_, text, formatted) => {
    expect(formatBody(text, 'json')).toBe(formatted);
  });

  it('throws on invalid JSON and leaves other kinds alone', () => {
    expect(() => formatBody('{"a":', 'json')).toThrow(SyntaxError);
    expect(formatBody('{"a":', 'text')).toBe('{"a":');
    expect(formatBody('<a><b/></a>', 'image')).toBe('<a><b/></a>');
  });
});

describe('formatJsonHead', () => {
  const deep = JSON.stringify(Array.from({ length: 3 }, (_, i) => ({ [`k${i}`]: [[], {}, [[i, { x: null }]], 'a\u2028b'] })));
  const texts = [
    '{"b":1,"2":2,"a":3,"1":4,"4294967295":5}',
    '{"a":1,"b":2,"a":3}',
    '[1.0, 1e2, 0.50, 12345678901234567890, -0]',
    '{"s":"\\u00e9\\n\\"","t":true,"n":null,"o":{},"l":[]}',
    '{"__proto__":{"x":1}}',
    deep,
    '[[[["deep"]]], [], {"": {"": ""}}]',
    '"just a string"',
    '[]',
    '42',
  ];
  it.each(texts)('is whole lines from the start of the formatted %s', (text) => {
    const whole = formatBody(text, 'json');
    const value: unknown = JSON.parse(text);
    for (let min = 1; min <= whole.length + 1; min++) {
      const head = formatJsonHead(value, min);
      expect(whole.startsWith(head)).toBe(true);
      if (head.length < whole.length) {
        expect(head.endsWith('\n')).toBe(true);
        expect(head.length).toBeGreaterThanOrEqual(min);
        // Whole lines only, and no more of them than needed to reach `min`.
        expect(head.slice(0, -1).lastIndexOf('\n')).toBeLessThan(min);
      } else expect(head).toBe(whole);
    }
    expect(formatJsonHead(value, 0)).toBe('');
  });
});

describe('formatMarkup', () => {
  it.each([
    ['a two-letter element indents its child', '<ab><b>x</b></ab>', '<ab>\n  <b>x</b>\n</ab>'],
    ['a one-letter opening tag does not indent', '<a><b>x</b></a>', '<a>\n<b>x</b>\n</a>'],
    ['the p tag does not indent either', '<div><p>one</p><p>two</p></div>', '<div>\n  <p>one</p>\n  <p>two</p>\n</div>'],
    ['an opening tag with attributes indents', '<p class="x"><b>y</b></p>', '<p class="x">\n  <b>y</b>\n</p>'],
    ['declarations, comments and instructions do not indent',
      '<?xml version="1.0"?>\n<!DOCTYPE note><!-- c --><note><to>T</to></note>',
      '<?xml version="1.0"?>\n<!DOCTYPE note>\n<!-- c -->\n<note>\n  <to>T</to>\n</note>'],
    ['self-closing tags do not indent', '<list><item/><item /></list>', '<list>\n  <item/>\n  <item />\n</list>'],
    ['closing below zero stays at zero', '</x></y><z>', '</x>\n</y>\n<z>'],
    ['white space between tags goes, lines are trimmed', '<root>\n   <leaf>v</leaf>   \n</root>', '<root>\n  <leaf>v</leaf>\n</root>'],
    ['text after an opening tag stays on its line', '<ul><li>one</li><li>two</li></ul>', '<ul>\n  <li>one</li>\n  <li>two</li>\n</ul>'],
    ['tags with text between them stay together', '<ul><li>one<li>two</ul>', '<ul>\n  <li>one<li>two</ul>'],
  ])('%s', (_, text, formatted) => {
    expect(formatMarkup(text)).toBe(formatted);
    expect(formatBody(text, 'xml')).toBe(formatted);
    expect(formatBody(text, 'html')).toBe(formatted);
  });
});

describe('splitAtLines', () => {
  it('cuts after line breaks and loses nothing', () => {
    const text = Array.from({ length: 500 }, (_, i) => `line ${i}`).join('\n');
    const pieces = splitAtLines(text, 100);
    expect(pieces.join('')).toBe(text);
    for (const p of pieces.slice(0, -1)) expect(p.endsWith('\n')).toBe(true);
  });

  it('cuts a line longer than two pieces where it must', () => {
    const text = 'x'.repeat(1000);
    const pieces = splitAtLines(text, 100);
    expect(pieces.join('')).toBe(text);
    expect(pieces.length).toBe(10);
    expect(splitAtLines('', 100)).toEqual([]);
  });
});
