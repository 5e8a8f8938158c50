import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { baseName, NO_ROWS, NOT_AN_ARRAY, parseRunData } from './runData';

describe('CSV data files', () => {
  it.each([
    ['a quoted comma, then a blank line', 'name,age\n"Smith, J",42\n\n', [{ name: 'Smith, J', age: '42' }]],
    ['doubled quotes', 'a,b\n1,"say ""hi"""\n', [{ a: '1', b: 'say "hi"' }]],
    ['empty quoted fields', 'a,b\n"",""\n', [{ a: '', b: '' }]],
    ['line breaks inside quotes kept as written', 'a,b\n"x\r\ny",2', [{ a: 'x\r\ny', b: '2' }]],
    ['CR, LF and CRLF all end rows', 'a\r1\n2\r\n3', [{ a: '1' }, { a: '2' }, { a: '3' }]],
    ['a quote in an unquoted field starts quoting', 'a,b\nab"c,d"e,f\n', [{ a: 'abc,de', b: 'f' }]],
    ['text after a closing quote', 'a\n"x"y\n', [{ a: 'xy' }]],
    ['short rows get "", long rows are cut', 'a,b,c\n1\n1,2,3,4\n', [{ a: '1', b: '', c: '' }, { a: '1', b: '2', c: '3' }]],
    ['blank lines anywhere', '\n\na\r\n\r\n1\n\n', [{ a: '1' }]],
    ['a byte-order mark before the first column', '\uFEFFname,id\nAda,1\n', [{ name: 'Ada', id: '1' }]],
    ['only one byte-order mark goes', '\uFEFF\uFEFFname\nAda\n', [{ '\uFEFFname': 'Ada' }]],
    ['an unterminated quote runs to the end', 'a\n"open,\n', [{ a: 'open,\n' }]],
    ['a column named __proto__ is a column', '__proto__,b\n1,2\n', [{ ['__proto__']: '1', b: '2' }]],
  ])('%s', (_name, text, rows) => {
    const data = parseRunData('data.csv', text);
    expect(data.rows).toEqual(rows.map((r) => Object.fromEntries(Object.entries(r))));
    expect(data.columns).toEqual(Object.keys(rows[0]!));
  });

  it.each([
    ['an empty file', ''],
    ['a header alone', 'a,b\n'],
    ['blank lines alone', '\n\r\n\n'],
  ])('%s has no data rows', (_name, text) => {
    expect(() => parseRunData('data.csv', text)).toThrow(NO_ROWS);
  });
});

describe('JSON data files', () => {
  it('keeps strings as they are and writes other values as JSON', () => {
    const data = parseRunData('ROWS.JSON', '\uFEFF[{"a":"x","n":5,"t":true,"z":null,"o":{"k":[1]}},{"b":""}]');
    expect(data.rows).toEqual([
      { a: 'x', n: '5', t: 'true', z: 'null', o: '{"k":[1]}' },
      { b: '' },
    ]);
    expect(data.columns).toEqual(['a', 'n', 't', 'z', 'o', 'b']);
  });

  it.each([
    ['an object', '{"a":1}', NOT_AN_ARRAY],
    ['an array of numbers', '[1,2]', NOT_AN_ARRAY],
    ['an array holding null', '[{"a":1},null]', NOT_AN_ARRAY],
    ['an empty array', '[]', NO_ROWS],
    ['text that is not JSON', '[{"a":', /JSON/],
  ])('refuses %s', (_name, text, message) => {
    expect(() => parseRunData('rows.json', text)).toThrow(message);
  });
});

it.each([
  ['/home/me/data/users.csv', 'users.csv'],
  ['C:\\Users\\me\\rows.json', 'rows.json'],
  ['plain.csv', 'plain.csv'],
])('the name of %s is %s', (path, name) => {
  expect(baseName(path)).toBe(name);
});

const require = createRequire(import.meta.url);

describe('published data files', () => {
  const spectrum = dirname(require.resolve('csv-spectrum/package.json'));
  // Written in Latin-1 and answered with another phone number than the file holds.
  const known = new Set(['location_coordinates']);
  const cases = readdirSync(join(spectrum, 'csvs'))
    .map((file) => file.replace(/\.csv$/, ''))
    .filter((name) => !known.has(name));

  it.each(cases)('csv-spectrum %s reads as its answer', (name) => {
    const text = readFileSync(join(spectrum, 'csvs', `${name}.csv`), 'utf8');
    const answer = JSON.parse(readFileSync(join(spectrum, 'json', `${name}.json`), 'utf8')) as Record<string, string>[];
    expect(parseRunData(`${name}.csv`, text).rows).toEqual(answer);
  });

  const countries = dirname(require.resolve('world-countries/package.json'));

  it('world-countries: the JSON and the CSV describe the same countries', () => {
    const json = parseRunData('countries.json', readFileSync(join(countries, 'countries.json'), 'utf8'));
    const csv = parseRunData('countries.csv', readFileSync(join(countries, 'dist/countries.csv'), 'utf8'));
    const source = JSON.parse(readFileSync(join(countries, 'countries.json'), 'utf8')) as { cca3: string; name: { common: string } }[];
    expect(json.rows).toHaveLength(source.length);
    expect(csv.rows).toHaveLength(source.length);
    expect(json.rows.map((r) => r.cca3)).toEqual(source.map((c) => c.cca3));
    expect(csv.rows.map((r) => r.cca3)).toEqual(source.map((c) => c.cca3));
    expect(csv.rows.map((r) => r['name.common'])).toEqual(source.map((c) => c.name.common));
    const deu = json.rows.find((r) => r.cca3 === 'DEU')!;
    expect(JSON.parse(deu.name!)).toMatchObject({ common: 'Germany' });
    expect(deu.landlocked).toBe('false');
    expect(csv.columns.slice(0, 3)).toEqual(['name.common', 'name.official', 'tld']);
  });
});
