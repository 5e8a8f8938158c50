import { describe, expect, it } from 'vitest';
import { detectImportFormat } from './detect';
import { canonicalJson, orderedJson, orderedYaml, sortKeysDeep } from './ordered';
import { jsonText, listOf, makeIssueSink, optionalText, parseYaml, stripBom, textOf } from './read';
import {
  exportWorkspace,
  importWorkspace,
  redactBundle,
  remapBundleIds,
  validateWorkspace,
} from './workspace';
import { defaultProjectData, defaultRequestData } from '../shell/documents';
import type { Bundle } from '../shell/documents';

function counter(prefix = 'id'): () => string {
  let n = 0;
  return () => `${prefix}-${++n}`;
}

export function sampleBundle(): Bundle {
  const data = defaultProjectData();
  data.variables = [
    { key: 'host', value: 'https://api.test', enabled: true },
    { key: 'pw', value: 'hunter22', enabled: true, secret: true },
  ];
  data.auth = { type: 'bearer', token: 'literal-token' };
  data.settings.syncDir = '/home/someone/team';
  data.tokenFlow = { enabled: true, loginRequestId: 'r1', extract: [], refreshOnStatus: [401] };
  return {
    project: { id: 'p', name: 'Shop', sort: 0, data },
    environments: [
      { id: 'e', projectId: 'p', name: 'Dev', kind: 'development', sort: 0, variables: [{ key: 'k', value: 's3cret', enabled: true, secret: true }] },
    ],
    nodes: [
      { id: 'c', projectId: 'p', parentId: null, kind: 'collection', name: 'API', sort: 0, data: { variables: [{ key: 'cv', value: 'zzz', enabled: true, secret: true }], auth: { type: 'basic', username: 'u', password: 'pass' }, headers: [], scripts: { pre: '', post: '' } } },
      { id: 'f', projectId: 'p', parentId: 'c', kind: 'folder', name: 'Users', sort: 0, data: { auth: { type: 'apikey', key: 'X-Key', value: '{{api_key}}', in: 'header' }, headers: [], scripts: { pre: '', post: '' } } },
      { id: 'r1', projectId: 'p', parentId: 'f', kind: 'request', name: 'Login', sort: 0, data: defaultRequestData({ method: 'POST', url: '{{host}}/login', auth: { type: 'oauth2', grantType: 'password', tokenUrl: '', clientId: 'c', clientSecret: 'cs-literal', clientAuth: 'body', tokenVar: 'access_token', headerPrefix: 'Bearer', password: '{{pw}}' } }) },
    ],
  };
}

describe('value readers and the issue sink', () => {
  it('read members of any type without throwing', () => {
    const cases: Array<[unknown, string, string | undefined, string]> = [
      ['a', 'a', 'a', 'a'],
      [3, '3', '3', '3'],
      [false, 'false', 'false', 'false'],
      [null, '', undefined, ''],
      [undefined, '', undefined, ''],
      [{ a: 1 }, '', undefined, '{\n  "a": 1\n}'],
      ['', '', undefined, ''],
    ];
    for (const [value, text, optional, json] of cases) {
      expect([textOf(value), optionalText(value), jsonText(value)]).toEqual([text, optional, json]);
    }
    expect(listOf('x')).toEqual([]);
    expect(textOf({}, 'fb')).toBe('fb');
  });

  it('keeps the first of repeated issues in the order first added', () => {
    const sink = makeIssueSink();
    sink.add('a', 'm', 'info');
    sink.add('b', 'm', 'lossy');
    sink.add('a', 'm', 'info');
    sink.add('a', 'm', 'lossy');
    expect(sink.list).toEqual([
      { path: 'a', message: 'm', severity: 'info' },
      { path: 'b', message: 'm', severity: 'lossy' },
      { path: 'a', message: 'm', severity: 'lossy' },
    ]);
  });

  it('reads YAML with the core schema, later duplicates winning, and refuses an alias bomb', () => {
    expect(parseYaml('\ufeffday: 2024-01-01\nn: 1\nn: 2\n')).toEqual({ day: '2024-01-01', n: 2 });
    const many = ['a: &a x', `b: [${Array(10_001).fill('*a').join(', ')}]`].join('\n');
    expect(() => parseYaml(many)).toThrow(/maxAliases/);
    expect((parseYaml(many.replace(', *a]', ']')) as { b: string[] }).b).toHaveLength(10_000);
    const names = 'abcdefghij';
    const laughs = ['a: &a [x, x, x, x, x, x, x, x, x, x]'];
    for (let i = 1; i < names.length; i++) laughs.push(`${names[i]}: &${names[i]} [${Array(10).fill('*' + names[i - 1]).join(', ')}]`);
    expect(() => parseYaml(laughs.join('\n'))).toThrow(/aliases expand/);
    expect(stripBom('\ufeff\ufeffx')).toBe('\ufeffx');
  });
});

describe('detectImportFormat', () => {
  const cases: Array<[string, string]> = [
    ['  \n CURL https://x', 'curl'],
    ['curl', 'curl'],
    ['curlx https://x', 'unknown'],
    ['# comment\nopenapi: 3.0.0\ninfo: {}', 'openapi'],
    ['swagger : "2.0"', 'openapi'],
    ['info:\n  name: x\nitem: []', 'unknown'],
    ['{"format":"velkin-workspace","openapi":"3.0.0"}', 'velkin-workspace'],
    ['{"format":"velkin-seed"}', 'velkin-seed'],
    ['{"swagger":"2.0"}', 'openapi'],
    ['{"log":{"entries":[]}}', 'har'],
    ['{"info":{},"item":[]}', 'postman-collection'],
    ['{"info":{"schema":"https://schema.GetPostman.com/x"}}', 'postman-collection'],
    ['{"name":"x","values":[]}', 'postman-environment'],
    ['{"values":[],"_postman_exported_at":1}', 'postman-environment'],
    ['{"values":[]}', 'unknown'],
    ['[1]', 'unknown'],
    ['{}', 'unknown'],
    ['\ufeff{"log":{"entries":[]}}', 'har'],
    ['\ufeffopenapi: 3.1.0', 'openapi'],
    ['\ufeff{"info":{},"item":[]}', 'postman-collection'],
  ];
  it.each(cases)('%j is %s', (text, format) => expect(detectImportFormat(text)).toBe(format));
});

describe('workspace file', () => {
  it('refuses what is not a workspace, naming the first fault', () => {
    const cases: Array<[unknown, string]> = [
      [[], 'Not a Velkin workspace export'],
      [{ format: 'x' }, 'Not a Velkin workspace export'],
      [{ format: 'velkin-workspace', version: '1' }, 'Unsupported Velkin workspace version: 1'],
      [{ format: 'velkin-workspace' }, 'Unsupported Velkin workspace version: undefined'],
      [{ format: 'velkin-workspace', version: 1, projects: {} }, 'Invalid workspace: projects must be an array'],
      [{ format: 'velkin-workspace', version: 1, projects: [{ project: {}, environments: [] }] }, 'Invalid workspace: each project needs project, environments and nodes'],
      [{ format: 'velkin-workspace', version: 1, projects: [{ project: {}, environments: [], nodes: [{ id: 'n1', kind: 'leaf', data: {} }] }] }, 'Invalid workspace: malformed node n1'],
      [{ format: 'velkin-workspace', version: 1, projects: [{ project: {}, environments: [], nodes: [7] }] }, 'Invalid workspace: malformed node '],
    ];
    for (const [value, message] of cases) expect(() => validateWorkspace(value)).toThrow(new Error(message));
    expect(() => importWorkspace('{')).toThrow('Velkin workspace import: input is not valid JSON');
  });

  it('exports redacted projects without the local sync folder, and reads them back', () => {
    const bundle = sampleBundle();
    const file = exportWorkspace([bundle], '2024-05-01T10:00:00.000Z');
    expect(Object.keys(file)).toEqual(['format', 'version', 'exportedAt', 'redacted', 'projects']);
    const text = JSON.stringify(file);
    for (const secret of ['hunter22', 's3cret', 'zzz', 'literal-token', 'cs-literal', '"pass"', '/home/someone']) {
      expect(text).not.toContain(secret);
    }
    const [back] = importWorkspace('\ufeff' + JSON.stringify(file, null, 2)).projects;
    expect(back!.project.data.settings.syncDir).toBeUndefined();
    expect(back!.project.data.settings.maxRedirects).toBe(10);
    expect(back!.nodes.map((n) => n.id)).toEqual(['c', 'f', 'r1']);
    expect(bundle.project.data.settings.syncDir).toBe('/home/someone/team');
  });

  it('redacts literal credentials and keeps references', () => {
    const r = redactBundle(sampleBundle());
    expect(r.project.data.auth).toEqual({ type: 'bearer', token: '' });
    const [c, f, req] = r.nodes;
    expect(c!.data).toMatchObject({ auth: { password: '' }, variables: [{ value: '' }] });
    expect(f!.data).toMatchObject({ auth: { value: '{{api_key}}' } });
    expect(req!.data).toMatchObject({ auth: { clientSecret: '', password: '{{pw}}', clientId: 'c' } });
    expect(sampleBundle().project.data.auth).toEqual({ type: 'bearer', token: 'literal-token' });
  });

  it('renews every id consistently, the token flow following its request', () => {
    const a = remapBundleIds(sampleBundle(), counter('a'));
    const b = remapBundleIds(sampleBundle());
    expect(a.project.id).toBe('a-1');
    expect(a.project.data.tokenFlow!.loginRequestId).toBe(a.nodes[2]!.id);
    expect(a.nodes[1]!.parentId).toBe(a.nodes[0]!.id);
    expect(a.nodes[0]!.parentId).toBeNull();
    expect(a.environments[0]!.projectId).toBe('a-1');
    expect(new Set([...a.nodes, ...b.nodes].map((n) => n.id)).size).toBe(6);
    const outside = sampleBundle();
    outside.nodes[1]!.parentId = 'elsewhere';
    const o = remapBundleIds(outside, counter());
    expect(o.nodes[1]!.parentId).not.toBe('elsewhere');
    expect(new Set(o.nodes.map((n) => n.parentId)).size).toBe(3);
  });
});

describe('ordered writer', () => {
  it('sorts integer-like keys by code units, not as JavaScript orders them', () => {
    expect(canonicalJson({ '10': 1, '9': 1, b: { z: 1, A: [{ y: 1, x: 2 }] } })).toBe(
      '{"10":1,"9":1,"b":{"A":[{"x":2,"y":1}],"z":1}}',
    );
    expect(orderedYaml({ '9': 1, '10': 'true', a: 'x: y' })).toBe('"10": "true"\n"9": 1\na: "x: y"\n');
    expect(orderedJson({ b: 1, a: [1, { d: 2, c: 1 }] }, 2)).toBe(JSON.stringify({ a: [1, { c: 1, d: 2 }], b: 1 }, null, 2));
  });

  it('leaves kept members in their order and never lets a __proto__ key reach a prototype', () => {
    expect(Object.keys((sortKeysDeep({ z: 1, example: { b: 1, a: 2 } }, ['example']) as { example: object }).example)).toEqual(['b', 'a']);
    expect(orderedJson({ z: 1, example: { b: 1, a: 2 } }, 0, { keep: ['example'] })).toBe('{"example":{"b":1,"a":2},"z":1}');
    const hostile = JSON.parse('{"__proto__": {"polluted": true}, "a": 1}') as object;
    const sorted = sortKeysDeep(hostile) as Record<string, unknown>;
    expect(Object.getPrototypeOf(sorted)).toBe(Object.prototype);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
    expect(canonicalJson(hostile)).toBe('{"__proto__":{"polluted":true},"a":1}');
  });

  it('writes YAML that reads back as the same value', () => {
    const texts = ['', ' lead', 'trail ', 'yes', 'No', 'NULL', '~', '1.5', '0x1F', '1_000', '2024-01-01', '.inf', '- item', '? q', 'a: b', 'a #c', '#c', '@x', '`x`', '!tag', '&a', '*a', '|', '>', '%x', '{}', '[1]', 'x,y', "it's", 'say "hi"', 'tab\there', 'line\nnext', 'emoji 😀', 'é', '\u2028', 'plain words here', 'application/json', 'x-velkin-inferred'];
    const value = {
      texts,
      byKey: Object.fromEntries(texts.map((t, i) => [t, i])),
      nested: [[1, [2, []]], [{ a: {}, b: [{ c: null }] }], { '': true }],
      numbers: [0, -1, 1.25, 1e21, Number.NaN],
      empty: {},
    };
    const expected = JSON.parse(JSON.stringify(value)) as unknown;
    expect(parseYaml(orderedYaml(value))).toEqual(expected);
    expect(orderedYaml([])).toBe('[]\n');
    expect(orderedYaml('yes')).toBe('"yes"\n');
  });

  it('writes long and multi-line texts without folding or anchors', () => {
    const shared = { a: 'x'.repeat(300) };
    const yaml = orderedYaml({ p: shared, q: shared, m: 'one\ntwo' });
    expect(yaml).not.toMatch(/[&*]\w/);
    expect(yaml.split('\n').some((l) => l.endsWith('x'.repeat(300)))).toBe(true);
    expect(parseYaml(yaml)).toEqual({ p: shared, q: shared, m: 'one\ntwo' });
  });
});
