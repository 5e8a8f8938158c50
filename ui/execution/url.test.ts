import type { VariableRow } from '../shell/documents';
import {
  encodeOnce,
  fillPathParams,
  hasScheme,
  parseQuery,
  pathParamNames,
  queryRowsFromUrl,
  safeDecode,
  serializeQuery,
  splitUrl,
  withQueryRows,
} from './url';

const q = (key: string, value: string, enabled = true) => ({ key, value, enabled });

describe('URL functions', () => {
  it.each([
    ['https://a.test/x', 'https://a.test/x', null, ''],
    ['https://a.test/x?', 'https://a.test/x', '', ''],
    ['https://a.test/x?a=1&b', 'https://a.test/x', 'a=1&b', ''],
    ['https://a.test/x?a=1#frag?b=2', 'https://a.test/x', 'a=1', '#frag?b=2'],
    ['https://a.test/x#frag?b=2', 'https://a.test/x', null, '#frag?b=2'],
    ['/p?x=?y', '/p', 'x=?y', ''],
    ['', '', null, ''],
  ])('splitUrl(%j)', (url, base, query, hash) => {
    expect(splitUrl(url)).toEqual({ base, query, hash });
  });

  it.each([
    ['a b', 'a b', 'a%20b'],
    ['a%20b', 'a b', 'a%20b'],
    ['100%', '100%', '100%25'],
    ['%E0%A4%A', '%E0%A4%A', '%25E0%25A4%25A'],
    ['ä&=/?', 'ä&=/?', '%C3%A4%26%3D%2F%3F'],
    ['%2F', '/', '%2F'],
  ])('safeDecode and encodeOnce of %j', (text, decoded, encoded) => {
    expect(safeDecode(text)).toBe(decoded);
    expect(encodeOnce(text)).toBe(encoded);
  });

  it.each([
    [null, []],
    ['', []],
    ['a=1&&b&=skip&c=x=y&d=', [q('a', '1'), q('b', ''), q('c', 'x=y'), q('d', '')]],
    ['a%20b=c%20d&e+f=g+h', [q('a%20b', 'c%20d'), q('e+f', 'g+h')]],
  ])('parseQuery(%j)', (query, rows) => {
    expect(parseQuery(query)).toEqual(rows);
  });

  it('serializes enabled keyed rows, each encoded once', () => {
    expect(serializeQuery([q('a b', 'c d'), q('x', 'a%20b'), q('off', '1', false), q('', 'nokey'), q('e', '')])).toBe(
      'a%20b=c%20d&x=a%20b&e=',
    );
    expect(serializeQuery([])).toBe('');
  });

  it.each([
    ['https://a.test/x?old=1#h', [q('a', '1'), q('b', ''), q('off', '2', false), q('', 'z')], 'https://a.test/x?a=1&b#h'],
    ['https://a.test/x?old=1#h', [q('off', '2', false)], 'https://a.test/x#h'],
    ['/x', [q('k', '{{v}} raw')], '/x?k={{v}} raw'],
  ])('withQueryRows(%j)', (url, rows, out) => {
    expect(withQueryRows(url, rows)).toBe(out);
  });

  it('keeps ids, flags and descriptions of matching rows and the disabled rows the URL lost', () => {
    const rows: VariableRow[] = [
      { id: '1', key: 'a', value: 'old', enabled: true, description: 'first' },
      { id: '2', key: 'b', value: 'x', enabled: true },
      { id: '3', key: 'page', value: '2', enabled: false, description: 'kept' },
      { id: '4', key: 'c', value: '', enabled: false },
    ];
    expect(queryRowsFromUrl('/x?a=new&z=1&c=3#h?a=no', rows)).toEqual([
      { id: '1', key: 'a', value: 'new', enabled: true, description: 'first' },
      { key: 'z', value: '1', enabled: true },
      { key: 'c', value: '3', enabled: true },
      { id: '3', key: 'page', value: '2', enabled: false, description: 'kept' },
    ]);
    expect(queryRowsFromUrl('/x', rows)).toEqual([rows[2], rows[3]]);
  });

  it.each([
    ['{{base}}/users/:id/posts/{postId}?q=:no&r={x}', ['id', 'postId']],
    ['/a/:id/b/:id/{id}/{{id}}/{{ other }}', ['id']],
    ['/a/{x-y}/:_z9/:9bad/{{{inner}}}/x:y/{a b}', ['_z9', 'x-y']],
    ['https://h.test:8080/a#/:frag', []],
  ])('pathParamNames(%j)', (url, names) => {
    expect(pathParamNames(url)).toEqual(names);
  });

  it.each([
    ['/u/:id/{slug}/:keep?x=:id#:id', { id: 'a b/c', slug: 'ä' }, '/u/a%20b%2Fc/%C3%A4/:keep?x=:id#:id'],
    ['{{base}}/{id}/{{id}}', { id: '7', base: 'no' }, '{{base}}/7/{{id}}'],
    ['/x?', { x: '1' }, '/x?'],
    ['/:constructor/{toString}', {}, '/:constructor/{toString}'],
  ])('fillPathParams(%j)', (url, values, out) => {
    expect(fillPathParams(url, values)).toBe(out);
  });

  it.each([
    ['https://a', true],
    ['HTTP://a', true],
    ['ws+unix://x', true],
    ['a.b-c://x', true],
    ['1http://a', false],
    ['http:/a', false],
    [' http://a', false],
    ['{{base}}/x', false],
    ['mailto:x@y', false],
  ])('hasScheme(%j) is %s', (text, yes) => {
    expect(hasScheme(text)).toBe(yes);
  });
});
