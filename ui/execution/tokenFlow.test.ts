import type { TokenFlow } from '../shell/documents';
import { headerValue, jsonPathSegments, jsonPathText } from './jsonPath';
import { makeVariableScope } from './scope';
import { runTokenFlow, tokenFlowApplies, type TokenFlowResponse } from './tokenFlow';

describe('JSON path dialect', () => {
  it.each([
    ['', []],
    ['$', []],
    ['$.', []],
    ['$.data.items[0].id', ['data', 'items', 0, 'id']],
    ['data..items.[2]', ['data', 'items', 2]],
    ["$['a.b'][\"c d\"].e", ['a.b', 'c d', 'e']],
    ['$[0][10]', [0, 10]],
    ['a[x]', ['a', 'x']],
    ['$a', ['a']],
  ])('segments of %j', (path, segments) => {
    expect(jsonPathSegments(path)).toEqual(segments);
  });

  const body = JSON.stringify({
    data: { items: [{ id: 7, tags: ['a'] }, { id: 8 }], 'a.b': 'dotted', flag: false, none: null, text: 's', empty: '' },
    list: [1, 2],
  });

  it.each([
    ['data.items[0].id', '7'],
    ['$.data.items[1]', '{"id":8}'],
    ['data.items.0.tags', '["a"]'],
    ["data['a.b']", 'dotted'],
    ['data.flag', 'false'],
    ['data.text', 's'],
    ['data.empty', ''],
    ['data.none', undefined],
    ['data.none.x', undefined],
    ['data.items[5]', undefined],
    ['data.missing', undefined],
    ['list.length', undefined],
    ['data.constructor', undefined],
    ['data.text.length', undefined],
    ['$', body],
  ])('%j', (path, text) => {
    expect(jsonPathText(body, path)).toBe(text);
  });

  it('gives nothing for a body that is not JSON or is null', () => {
    expect(jsonPathText('<xml/>', '$')).toBeUndefined();
    expect(jsonPathText('null', '$')).toBeUndefined();
  });

  it('finds the first header of a name in any case', () => {
    expect(headerValue([['x-a', '1'], ['X-A', '2']], 'X-a')).toBe('1');
    expect(headerValue([], 'x')).toBeUndefined();
  });
});

describe('token flow', () => {
  const flow: TokenFlow = {
    enabled: true,
    loginRequestId: 'login',
    refreshOnStatus: [401, 419],
    extract: [
      { from: 'body', path: 'data.token', to: 'token' },
      { from: 'header', path: 'X-Session', to: 'session' },
    ],
  };

  it.each<[TokenFlow | undefined, number, boolean, boolean]>([
    [flow, 401, false, true],
    [flow, 419, false, true],
    [flow, 401, true, false],
    [flow, 403, false, false],
    [{ ...flow, enabled: false }, 401, false, false],
    [{ ...flow, refreshOnStatus: undefined as unknown as number[] }, 401, false, true],
    [undefined, 401, false, false],
  ])('applies to %j status %s retried %s: %s', (f, status, retried, yes) => {
    expect(tokenFlowApplies(f, status, retried)).toBe(yes);
  });

  const ok = (body: object, headers: [string, string][] = [['x-session', 'sess-1']]): TokenFlowResponse => ({
    status: 200,
    headers,
    body: JSON.stringify(body),
  });

  it.each<[string, Partial<TokenFlow>, TokenFlowResponse | undefined, object, string[], Record<string, string>]>([
    ['extracts every rule', {}, ok({ data: { token: 't-1' } }), { ok: true, extracted: ['token', 'session'] }, ['login'], { token: 't-1', session: 'sess-1' }],
    ['prefers the refresh request', { refreshRequestId: 'refresh' }, ok({ data: { token: 't' } }), { ok: true, extracted: ['token', 'session'] }, ['refresh'], { token: 't', session: 'sess-1' }],
    ['has no request to run', { loginRequestId: undefined }, undefined, { ok: false, error: 'Token flow has no login request', extracted: [] }, [], {}],
    ['request failed', {}, { status: 0, headers: [], body: '', error: 'Token flow request not found' }, { ok: false, error: 'Token flow request not found', extracted: [] }, ['login'], {}],
    ['request failed without a message', {}, { status: 0, headers: [], body: '' }, { ok: false, error: 'Token request failed', extracted: [] }, ['login'], {}],
    ['status outside 2xx', {}, { status: 403, headers: [], body: '{}' }, { ok: false, error: 'Token request returned 403', extracted: [] }, ['login'], {}],
    [
      'the second rule finds nothing',
      {},
      ok({ data: { token: 't-1' } }, []),
      { ok: false, error: 'Token flow: nothing at header "X-Session"', extracted: ['token'] },
      ['login'],
      { token: 't-1' },
    ],
    ['a body that is not JSON', {}, { status: 200, headers: [], body: 'nope' }, { ok: false, error: 'Token flow: nothing at body "data.token"', extracted: [] }, ['login'], {}],
  ])('%s', async (_name, change, response, result, ran, written) => {
    const scope = makeVariableScope({ environment: [{ key: 'token', value: 'old', enabled: true }] });
    const runs: string[] = [];
    const out = await runTokenFlow(
      { ...flow, ...change },
      {
        scope,
        runSaved: async (id) => {
          runs.push(id);
          return response as TokenFlowResponse;
        },
      },
    );
    expect(out).toEqual(result);
    expect(runs).toEqual(ran);
    expect(scope.changes).toEqual(Object.entries(written).map(([key, value]) => ({ scope: 'environment', key, value, secret: true })));
  });
});
