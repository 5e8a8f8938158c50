import { describe, expect, it } from 'vitest';
import { defaultRequestData, newAssertion, newExtractor, type RequestData } from '../shell/documents';
import {
  chooseMethod,
  cleanCustomMethod,
  curlImportedText,
  initialSection,
  isCurlCommand,
  requestSections,
  wholeNumberEntry,
  withSetting,
} from './requestRules';

describe('custom methods', () => {
  it.each([
    ['propfind', 'PROPFIND'],
    ['m-search', 'M-SEARCH'],
    [' my method! ', 'MYMETHOD'],
    ['purge_all2', 'PURGE_ALL2'],
    ['ünïcode', 'NCODE'],
    ['', null],
    ['!!!', null],
    [null, null],
  ])('%j becomes %j', (answer, method) => {
    expect(cleanCustomMethod(answer)).toBe(method);
  });
});

describe('choosing a method or protocol', () => {
  const json = defaultRequestData({ method: 'PUT', body: { mode: 'json', raw: '{"a":1}' } });

  it('takes GraphQL with POST and a starting query, and back to JSON with the text kept', () => {
    const gql = chooseMethod(json, { protocol: 'graphql' });
    expect(gql).toMatchObject({ protocol: 'graphql', method: 'POST' });
    expect(gql.body).toEqual({ mode: 'graphql', raw: '{"a":1}', graphql: { query: 'query {\n  \n}', variables: '{}' } });
    const back = chooseMethod(gql, { protocol: 'http', method: 'PATCH' });
    expect(back).toMatchObject({ protocol: 'http', method: 'PATCH' });
    expect(back.body).toEqual({ mode: 'json', raw: '{"a":1}', graphql: { query: 'query {\n  \n}', variables: '{}' } });
  });

  it('keeps an existing GraphQL part and leaves other bodies alone', () => {
    const withQuery: RequestData = { ...json, body: { mode: 'form', graphql: { query: '{ me }', variables: '' } } };
    expect(chooseMethod(withQuery, { protocol: 'graphql' }).body.graphql).toEqual({ query: '{ me }', variables: '' });
    expect(chooseMethod(json, { protocol: 'ws' })).toMatchObject({ protocol: 'ws', method: 'GET', body: json.body });
    expect(chooseMethod(json, { protocol: 'sse' })).toMatchObject({ protocol: 'sse', method: 'GET', body: json.body });
    expect(chooseMethod(json, { protocol: 'http', method: 'DELETE' }).body).toBe(json.body);
  });
});

describe('sections', () => {
  const row = (key: string, enabled = true) => ({ key, value: 'v', enabled });
  const labels = (doc: RequestData) => requestSections(doc).map((s) => (s.badge ? `${s.label} ${s.badge}` : s.label));

  it.each<[string, Partial<RequestData>, string[]]>([
    ['a new request', {}, ['Params', 'Headers', 'Auth', 'Body', 'Scripts', 'Tests', 'Settings', 'Docs']],
    [
      'counted rows, path variables, a body, scripts and checks',
      {
        url: 'https://x.test/users/:id/posts/{postId}?q={{q}}',
        params: [row('q'), row('off', false), row('')],
        headers: [row('Accept'), row('X', false)],
        auth: { type: 'none' },
        body: { mode: 'json', raw: '' },
        scripts: { pre: ' \n', post: 'vn.test()' },
        assertions: [newAssertion('status'), { ...newAssertion('header'), enabled: false }],
        extractors: [newExtractor()],
      },
      ['Params 3', 'Headers 1', 'Auth •', 'Body •', 'Scripts 1', 'Tests 2', 'Settings', 'Docs'],
    ],
    [
      'GraphQL calls its body Query',
      { protocol: 'graphql', body: { mode: 'graphql' } },
      ['Params', 'Headers', 'Auth', 'Query •', 'Scripts', 'Tests', 'Settings', 'Docs'],
    ],
    [
      'WebSocket has Messages instead of body, scripts and tests',
      { protocol: 'ws', wsMessages: [{ id: '1', name: 'hi', body: '{}' }], body: { mode: 'json' } },
      ['Params', 'Headers', 'Auth', 'Messages 1', 'Settings', 'Docs'],
    ],
    ['SSE keeps the body', { protocol: 'sse' }, ['Params', 'Headers', 'Auth', 'Body', 'Scripts', 'Tests', 'Settings', 'Docs']],
  ])('%s', (_, fields, expected) => {
    expect(labels(defaultRequestData(fields))).toEqual(expected);
  });

  it.each<[Partial<RequestData>, string]>([
    [{ protocol: 'ws', body: { mode: 'json' } }, 'messages'],
    [{}, 'params'],
    [{ body: { mode: 'form' } }, 'body'],
    [{ protocol: 'graphql', body: { mode: 'graphql' } }, 'body'],
  ])('starts %j on %s', (fields, section) => {
    expect(initialSection(defaultRequestData(fields))).toBe(section);
  });
});

describe('whole-number settings', () => {
  it.each([
    ['', undefined],
    ['  ', undefined],
    ['0', 0],
    ['-0', 0],
    ['2500', 2500],
    [' 15 ', 15],
    ['1e3', 1000],
    ['-5', null],
    ['1.5', null],
    ['abc', null],
    ['9007199254740993', null],
  ])('%j gives %j', (text, value) => {
    expect(wholeNumberEntry(text)).toBe(value);
  });

  it('removes a cleared field instead of storing null', () => {
    const settings = withSetting({ timeoutMs: 100, verifyTls: false }, 'timeoutMs', undefined);
    expect(settings).toEqual({ verifyTls: false });
    expect('timeoutMs' in settings).toBe(false);
    expect(withSetting(undefined, 'maxRedirects', 0)).toEqual({ maxRedirects: 0 });
  });
});

describe('curl paste', () => {
  it.each([
    ['curl https://x.test', true],
    ['   CURL -X POST x', true],
    ['\ncurl\thttps://x.test', true],
    ['curlx https://x.test', false],
    ['curl', false],
    ['https://x.test curl ', false],
  ])('%j is a command: %s', (text, yes) => {
    expect(isCurlCommand(text)).toBe(yes);
  });

  it('names the first note and counts them', () => {
    expect(curlImportedText([])).toBe('Imported cURL command');
    expect(curlImportedText([{ message: 'option --compressed ignored' }])).toBe(
      'Imported cURL with 1 note: option --compressed ignored',
    );
    expect(curlImportedText([{ message: 'a' }, { message: 'b' }])).toBe('Imported cURL with 2 notes: a');
  });
});
