import { describe, expect, it } from 'vitest';

import {
  type AssertionKind,
  defaultCollectionData,
  defaultFolderData,
  defaultProjectData,
  defaultProjectSettings,
  defaultRequestData,
  defaultScripts,
  newAssertion,
  newExtractor,
  newId,
} from './documents';

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

describe('newId', () => {
  it('makes distinct version-4 UUIDs', () => {
    const ids = new Set(Array.from({ length: 200 }, () => newId()));
    expect(ids.size).toBe(200);
    for (const id of ids) expect(id).toMatch(UUID_V4);
  });
});

describe('default documents', () => {
  it('have exactly the default fields', () => {
    expect(defaultScripts()).toStrictEqual({ pre: '', post: '' });
    expect(defaultProjectSettings()).toStrictEqual({
      defaultTimeoutMs: 30000,
      followRedirects: true,
      maxRedirects: 10,
      verifyTls: true,
      confirmMutationsIn: ['production'],
      historyRetentionDays: 30,
    });
    expect(defaultProjectData()).toStrictEqual({
      variables: [],
      auth: { type: 'none' },
      headers: [],
      scripts: { pre: '', post: '' },
      settings: defaultProjectSettings(),
    });
    expect(defaultCollectionData()).toStrictEqual({
      variables: [],
      auth: { type: 'none' },
      headers: [],
      scripts: { pre: '', post: '' },
    });
    expect(defaultFolderData()).toStrictEqual({ auth: { type: 'inherit' }, headers: [], scripts: { pre: '', post: '' } });
    expect(defaultRequestData()).toStrictEqual({
      protocol: 'http',
      method: 'GET',
      url: '',
      params: [],
      pathParams: [],
      headers: [],
      body: { mode: 'none' },
      auth: { type: 'inherit' },
      scripts: { pre: '', post: '' },
      settings: {},
    });
  });

  it('share nothing between calls', () => {
    const factories: (() => object)[] = [defaultScripts, defaultProjectSettings, defaultProjectData, defaultCollectionData, defaultFolderData, () => defaultRequestData()];
    for (const make of factories) {
      const a = make() as unknown as Record<string, unknown>;
      const b = make() as unknown as Record<string, unknown>;
      expect(a).not.toBe(b);
      for (const key of Object.keys(a)) {
        if (typeof a[key] === 'object' && a[key] !== null) expect(a[key]).not.toBe(b[key]);
      }
    }
    const p = defaultProjectData();
    p.settings.confirmMutationsIn.push('staging');
    p.scripts.pre = 'changed';
    expect(defaultProjectData().settings.confirmMutationsIn).toStrictEqual(['production']);
    expect(defaultProjectData().scripts.pre).toBe('');
  });

  it('lays request overrides over the defaults shallowly', () => {
    const r = defaultRequestData({ method: 'POST', body: { mode: 'json', raw: '{}' }, settings: { timeoutMs: 0 } });
    expect(r.method).toBe('POST');
    expect(r.body).toStrictEqual({ mode: 'json', raw: '{}' });
    expect(r.settings).toStrictEqual({ timeoutMs: 0 });
    expect(r.url).toBe('');
    expect(r.auth).toStrictEqual({ type: 'inherit' });
  });
});

describe('newAssertion', () => {
  const cases: [AssertionKind, Record<string, unknown>][] = [
    ['status', { op: 'equals', value: '200' }],
    ['responseTime', { value: '500' }],
    ['jsonExists', { path: '', exists: true }],
    ['jsonValue', { path: '', op: 'equals', value: '' }],
    ['jsonLength', { path: '', op: 'atLeast', value: '1' }],
    ['header', { name: 'Content-Type', op: 'exists', value: '' }],
    ['bodyContains', { value: '' }],
    ['jsonSchema', { schema: '{\n  "type": "object"\n}' }],
  ];
  it.each(cases)('makes a new %s assertion', (kind, fields) => {
    const a = newAssertion(kind);
    const { id, ...rest } = a;
    expect(id).toMatch(UUID_V4);
    expect(rest).toStrictEqual({ enabled: true, kind, ...fields });
    expect(newAssertion(kind).id).not.toBe(id);
  });
});

describe('newExtractor', () => {
  it('makes the default extractor with overrides', () => {
    const { id, ...rest } = newExtractor();
    expect(id).toMatch(UUID_V4);
    expect(rest).toStrictEqual({ enabled: true, source: 'body', path: '', variable: '', scope: 'runtime' });
    const custom = newExtractor({ source: 'header', path: 'X-Token', variable: 'token', secret: true, id: 'fixed' });
    expect(custom).toStrictEqual({
      id: 'fixed',
      enabled: true,
      source: 'header',
      path: 'X-Token',
      variable: 'token',
      scope: 'runtime',
      secret: true,
    });
  });
});
