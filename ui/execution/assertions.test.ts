import { describe, expect, it } from 'vitest';
import { newAssertion, type Assertion } from '../shell/documents';
import { assertionName, jsonPathLookup, readNumber, runAssertion, runAssertions, statusNotErrorTest } from './assertions';
import type { WireResponse } from './wire';

function response(fields: Partial<WireResponse> = {}): WireResponse {
  return {
    id: 'w1',
    status: 200,
    statusText: 'OK',
    httpVersion: 'HTTP/1.1',
    headers: [
      ['content-type', 'application/json; charset=utf-8'],
      ['x-dup', 'first'],
      ['x-dup', 'second'],
    ],
    cookies: [],
    bodyText: JSON.stringify({ id: 1, name: 'Shop', padded: ' 1', text1: '1', flag: true, none: null, tags: ['a', 'b'], nested: { list: [{ n: 2.5 }] }, obj: { b: 1, a: 2 } }),
    bodySize: 100,
    truncated: false,
    contentType: 'application/json',
    url: 'http://x/',
    redirects: [],
    timing: { totalMs: 120.4, ttfbMs: 100, downloadMs: 20.4 },
    remoteAddr: null,
    ...fields,
  };
}

const identity = (text: string) => text;
const vars: Record<string, string> = { expected: 'Shop', code: '200' };
const resolve = (text: string) => text.replace(/\{\{(\w+)\}\}/g, (whole, name: string) => vars[name] ?? whole);

function assertion(kind: Assertion['kind'], fields: Record<string, unknown>): Assertion {
  return { ...newAssertion(kind), ...fields } as Assertion;
}

describe('runAssertion', () => {
  it.each<[string, Assertion, Partial<WireResponse>, string | null]>([
    ['status equals', assertion('status', { value: ' 200 ' }), {}, null],
    ['status equals, resolved', assertion('status', { value: '{{code}}' }), {}, null],
    ['status equals fails', assertion('status', { value: '201' }), {}, 'Expected 201, got 200'],
    ['status not three digits', assertion('status', { value: '2000' }), {}, '"2000" isn\'t a status code'],
    ['status notEquals', assertion('status', { op: 'notEquals', value: '200' }), {}, 'Expected anything but 200, got 200'],
    ['status range 2xx', assertion('status', { op: 'range', value: '2xx' }), {}, null],
    ['status range capital X', assertion('status', { op: 'range', value: '2XX' }), {}, null],
    ['status range with blanks', assertion('status', { op: 'range', value: '200 - 204' }), {}, null],
    ['status range outside', assertion('status', { op: 'range', value: '4xx' }), {}, 'Expected 4xx, got 200'],
    ['status range single x', assertion('status', { op: 'range', value: '2x' }), {}, '"2x" isn\'t a status range (use 2xx or 200-299)'],
    ['status oneOf', assertion('status', { op: 'oneOf', value: '201, 200,' }), {}, null],
    ['status oneOf fails', assertion('status', { op: 'oneOf', value: '201,204' }), {}, 'Expected one of 201, 204, got 200'],
    ['status oneOf bad list', assertion('status', { op: 'oneOf', value: '201,ok' }), {}, '"201,ok" isn\'t a list of status codes'],
    ['status oneOf empty list', assertion('status', { op: 'oneOf', value: ' , ' }), {}, '" , " isn\'t a list of status codes'],
    ['response time under', assertion('responseTime', { value: '500' }), {}, null],
    ['response time over', assertion('responseTime', { value: '100' }), {}, 'Took 120 ms'],
    ['response time not a number', assertion('responseTime', { value: '0x10' }), {}, '"0x10" isn\'t a number of milliseconds'],
    ['response time Infinity', assertion('responseTime', { value: 'Infinity' }), {}, '"Infinity" isn\'t a number of milliseconds'],
    ['json exists', assertion('jsonExists', { path: '$.nested.list[0].n' }), {}, null],
    ['json exists, null counts', assertion('jsonExists', { path: 'none' }), {}, null],
    ['json exists missing', assertion('jsonExists', { path: 'missing' }), {}, 'nothing at missing'],
    ['json absent passes', assertion('jsonExists', { path: 'missing', exists: false }), {}, null],
    ['json absent but present (null)', assertion('jsonExists', { path: 'none', exists: false }), {}, 'none is present'],
    ['json exists on a body that is not JSON', assertion('jsonExists', { path: 'a' }), { bodyText: '<html>' }, 'response body is not JSON'],
    ['json value equals text', assertion('jsonValue', { path: 'name', value: '{{expected}}' }), {}, null],
    ['json value equals number', assertion('jsonValue', { path: 'id', value: ' 1 ' }), {}, null],
    ['json value number against hex', assertion('jsonValue', { path: 'id', value: '0x1' }), {}, 'Expected 0x1, got 1'],
    ['json value equals string 1', assertion('jsonValue', { path: 'text1', value: '1' }), {}, null],
    ['json value string compares exactly', assertion('jsonValue', { path: 'padded', value: '1' }), {}, 'Expected 1, got " 1"'],
    ['json value boolean', assertion('jsonValue', { path: 'flag', value: ' true' }), {}, null],
    ['json value null', assertion('jsonValue', { path: 'none', value: 'null' }), {}, null],
    ['json value object by compact text', assertion('jsonValue', { path: 'obj', value: '{ "b": 1, "a": 2 }' }), {}, null],
    ['json value object member order counts', assertion('jsonValue', { path: 'obj', value: '{"a":2,"b":1}' }), {}, 'Expected {"a":2,"b":1}, got {"b":1,"a":2}'],
    ['json value not found', assertion('jsonValue', { path: 'nope', value: 'x' }), {}, 'nothing at nope'],
    ['json value notEquals', assertion('jsonValue', { path: 'id', op: 'notEquals', value: '1' }), {}, 'Expected a value other than 1, got 1'],
    ['json value contains in string', assertion('jsonValue', { path: 'name', op: 'contains', value: 'ho' }), {}, null],
    ['json value contains in array', assertion('jsonValue', { path: 'tags', op: 'contains', value: 'b' }), {}, null],
    ['json value contains fails', assertion('jsonValue', { path: 'tags', op: 'contains', value: 'c' }), {}, 'Expected ["a","b"] to contain c'],
    ['json value contains on a number', assertion('jsonValue', { path: 'id', op: 'contains', value: '1' }), {}, 'Expected a string or array, got 1'],
    ['json value matches', assertion('jsonValue', { path: 'name', op: 'matches', value: '^Sh' }), {}, null],
    ['json value matches takes no flags', assertion('jsonValue', { path: 'name', op: 'matches', value: '^sh' }), {}, 'Expected "Shop" to match /^sh/'],
    ['json value matches JSON text', assertion('jsonValue', { path: 'tags', op: 'matches', value: '^\\["a"' }), {}, null],
    ['json value bad pattern', assertion('jsonValue', { path: 'name', op: 'matches', value: '(' }), {}, expect.stringMatching(/^Invalid regular expression: /) as unknown as string],
    ['json value greater', assertion('jsonValue', { path: 'nested.list[0].n', op: 'greaterThan', value: '2' }), {}, null],
    ['json value greater fails', assertion('jsonValue', { path: 'id', op: 'greaterThan', value: '1' }), {}, 'Expected 1 to be greater than 1'],
    ['json value less, numeric text', assertion('jsonValue', { path: 'text1', op: 'lessThan', value: '2' }), {}, null],
    ['json value less fails', assertion('jsonValue', { path: 'id', op: 'lessThan', value: '0' }), {}, 'Expected 1 to be less than 0'],
    ['json value not a number', assertion('jsonValue', { path: 'name', op: 'lessThan', value: '2' }), {}, 'Expected a number, got "Shop"'],
    ['json value limit not a number', assertion('jsonValue', { path: 'id', op: 'lessThan', value: 'Infinity' }), {}, '"Infinity" isn\'t a number'],
    ['json length at least', assertion('jsonLength', { path: 'tags', value: '2' }), {}, null],
    ['json length equals fails', assertion('jsonLength', { path: 'tags', op: 'equals', value: '3' }), {}, 'Expected 3 items, got 2'],
    ['json length at least fails', assertion('jsonLength', { path: 'tags', value: '3' }), {}, 'Expected at least 3 items, got 2'],
    ['json length at most fails', assertion('jsonLength', { path: 'tags', op: 'atMost', value: '1' }), {}, 'Expected at most 1 items, got 2'],
    ['json length of an object', assertion('jsonLength', { path: 'obj', value: '1' }), {}, 'Expected an array, got {"b":1,"a":2}'],
    ['json length not whole', assertion('jsonLength', { path: 'tags', value: '1.5' }), {}, '"1.5" isn\'t a whole number'],
    ['header exists', assertion('header', {}), {}, null],
    ['header missing', assertion('header', { name: 'X-Nope' }), {}, 'Header X-Nope is missing'],
    ['header name empty', assertion('header', { name: '  ' }), {}, 'Header name is empty'],
    ['header equals the first', assertion('header', { name: 'X-Dup', op: 'equals', value: 'first' }), {}, null],
    ['header equals fails', assertion('header', { name: 'x-dup', op: 'equals', value: 'second' }), {}, 'Expected second, got "first"'],
    ['header contains', assertion('header', { name: 'Content-Type', op: 'contains', value: 'json' }), {}, null],
    ['header contains fails', assertion('header', { name: 'Content-Type', op: 'contains', value: 'xml' }), {}, 'Expected "application/json; charset=utf-8" to contain xml'],
    ['body contains', assertion('bodyContains', { value: '"Shop"' }), {}, null],
    ['body contains empty value', assertion('bodyContains', { value: '' }), { bodyText: undefined, bodyBase64: 'AA==' }, null],
    ['body contains fails', assertion('bodyContains', { value: 'Mall' }), {}, "Body doesn't contain Mall"],
    ['schema passes', assertion('jsonSchema', {}), {}, null],
    ['schema empty', assertion('jsonSchema', { schema: ' ' }), {}, 'Schema is empty'],
    ['schema not JSON', assertion('jsonSchema', { schema: '{' }), {}, 'Schema is not valid JSON'],
    ['schema on a body that is not JSON', assertion('jsonSchema', {}), { bodyText: 'x' }, 'response body is not JSON'],
    [
      'schema with 30 missing properties',
      assertion('jsonSchema', { schema: JSON.stringify({ required: Array.from({ length: 30 }, (_, i) => `p${i}`) }) }),
      {},
      '$: missing required property "p0"; $: missing required property "p1"; $: missing required property "p2" (+27 more)',
    ],
  ])('%s', (_name, a, fields, reason) => {
    const outcome = runAssertion(a, response(fields), resolve);
    if (reason === null) expect(outcome).toEqual({ passed: true });
    else expect(outcome).toEqual({ passed: false, reason });
  });
});

describe('assertionName', () => {
  it.each<[Assertion, string]>([
    [assertion('status', { value: '200' }), 'Status is 200'],
    [assertion('status', { op: 'range', value: '2xx' }), 'Status is 2xx'],
    [assertion('status', { op: 'notEquals', value: '500' }), 'Status is not 500'],
    [assertion('status', { op: 'oneOf', value: '200,201' }), 'Status is one of 200,201'],
    [assertion('responseTime', { value: '{{limit}}' }), 'Response time is under {{limit}} ms'],
    [assertion('jsonExists', { path: 'a.b' }), 'a.b exists'],
    [assertion('jsonExists', { path: '', exists: false }), '$ does not exist'],
    [assertion('jsonValue', { path: 'a', value: '1' }), 'a equals 1'],
    [assertion('jsonValue', { path: 'a', op: 'notEquals', value: '1' }), 'a does not equal 1'],
    [assertion('jsonValue', { path: 'a', op: 'contains', value: '1' }), 'a contains 1'],
    [assertion('jsonValue', { path: 'a', op: 'matches', value: '^x' }), 'a matches ^x'],
    [assertion('jsonValue', { path: 'a', op: 'greaterThan', value: '1' }), 'a is greater than 1'],
    [assertion('jsonValue', { path: 'a', op: 'lessThan', value: '1' }), 'a is less than 1'],
    [assertion('jsonLength', { path: 'a', op: 'equals', value: '1' }), 'a length equals 1'],
    [assertion('jsonLength', { path: 'a', value: '1' }), 'a length is at least 1'],
    [assertion('jsonLength', { path: 'a', op: 'atMost', value: '1' }), 'a length is at most 1'],
    [assertion('header', {}), 'Header Content-Type exists'],
    [assertion('header', { op: 'equals', value: 'x' }), 'Header Content-Type equals x'],
    [assertion('header', { op: 'contains', value: 'x' }), 'Header Content-Type contains x'],
    [assertion('bodyContains', { value: 'ok' }), 'Body contains ok'],
    [assertion('jsonSchema', {}), 'Body matches JSON schema'],
  ])('%j is named %j', (a, name) => {
    expect(assertionName(a)).toBe(name);
  });
});

describe('runAssertions and the automatic status test', () => {
  const notFound = response({ status: 404, statusText: 'Not Found' });

  it('runs the enabled assertions in order', () => {
    const list = [
      assertion('status', { value: '200' }),
      { ...assertion('bodyContains', { value: 'zzz' }), enabled: false },
      assertion('jsonValue', { path: 'id', value: '2' }),
    ];
    expect(runAssertions(list, response(), identity)).toEqual([
      { name: 'Status is 200', passed: true },
      { name: 'id equals 2', passed: false, error: 'Expected 2, got 1' },
    ]);
  });

  it.each<[string, Assertion[], WireResponse, string | undefined]>([
    ['no assertion', [], notFound, 'Got 404 Not Found. If this status is expected, add a status assertion for it.'],
    ['no status text', [], response({ status: 599, statusText: '' }), 'Got 599. If this status is expected, add a status assertion for it.'],
    ['a range that expects it', [assertion('status', { op: 'range', value: '4xx' })], notFound, undefined],
    ['equals that expects it', [assertion('status', { value: '404' })], notFound, undefined],
    ['oneOf with the code', [assertion('status', { op: 'oneOf', value: '400,404' })], notFound, undefined],
    ['notEquals never counts', [assertion('status', { op: 'notEquals', value: '200' })], notFound, 'Got 404 Not Found. If this status is expected, add a status assertion for it.'],
    ['a disabled one never counts', [{ ...assertion('status', { value: '404' }), enabled: false }], notFound, 'Got 404 Not Found. If this status is expected, add a status assertion for it.'],
    ['below 400', [], response({ status: 302, statusText: 'Found' }), undefined],
  ])('%s', (_name, list, r, error) => {
    const test = statusNotErrorTest(list, r, identity);
    if (error === undefined) expect(test).toBeUndefined();
    else expect(test).toEqual({ name: 'Status is not an HTTP error', passed: false, error });
  });

  it('a 500 with a failing "equals 200" gives two failing tests', () => {
    const list = [assertion('status', { value: '200' })];
    const r = response({ status: 500, statusText: 'Internal Server Error' });
    expect([...runAssertions(list, r, identity), statusNotErrorTest(list, r, identity)].map((t) => t?.passed)).toEqual([false, false]);
  });
});

describe('jsonPathLookup and readNumber', () => {
  it.each<[string, string, unknown]>([
    ['{"a":{"b":[1,null]}}', '$.a.b[1]', { found: true, value: null }],
    ['{"a.b":1}', "['a.b']", { found: true, value: 1 }],
    ['[1,2]', '', { found: true, value: [1, 2] }],
    ['{"a":null}', 'a.b', { found: false, reason: 'nothing at a.b' }],
    ['{"a":1}', 'toString', { found: false, reason: 'nothing at toString' }],
    ['nope', 'a', { found: false, reason: 'response body is not JSON' }],
  ])('%s at %j', (body, path, expected) => {
    expect(jsonPathLookup(body, path)).toEqual(expected);
  });

  it.each<[unknown, number | undefined]>([
    [' 1 ', 1],
    ['-2.5e1', -25],
    ['.5', 0.5],
    [3, 3],
    ['', undefined],
    ['  ', undefined],
    ['0x10', undefined],
    ['Infinity', undefined],
    ['1_000', undefined],
    ['0b1', undefined],
    [true, undefined],
  ])('reads %j as %j', (value, n) => {
    expect(readNumber(value)).toBe(n);
  });
});
