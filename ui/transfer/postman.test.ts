import { describe, expect, it } from 'vitest';
import { exportPostmanCollection, exportPostmanEnvironment, importPostmanCollection, importPostmanEnvironment } from './postman';
import { defaultProjectData, defaultRequestData } from '../shell/documents';
import type { Bundle, Node, RequestNode } from '../shell/documents';

const ids = () => {
  let n = 0;
  return () => `id${++n}`;
};

function requests(bundle: Bundle): RequestNode[] {
  return bundle.nodes.filter((n): n is RequestNode => n.kind === 'request');
}

describe('Postman collection import', () => {
  it('refuses input of another kind', () => {
    expect(() => importPostmanCollection('{')).toThrow('Postman import: input is not valid JSON');
    expect(() => importPostmanCollection({ info: {} })).toThrow('Not a Postman collection: expected info and item');
    expect(() => importPostmanEnvironment('[1]', { projectId: 'p' })).toThrow('Not a Postman environment: expected an object');
  });

  it('reads folders, requests, auth, bodies and examples, reporting what it drops', () => {
    const { bundle, warnings } = importPostmanCollection(
      {
        info: { name: 'Shop', schema: 'https://schema.getpostman.com/json/collection/v1.0.0/collection.json' },
        variable: [{ key: 'token', value: 't', type: 'secret' }, { key: 'off', value: '1', disabled: true }],
        item: [
          {
            name: 'Users',
            variable: [{ key: 'a' }, { key: 'b' }],
            auth: { type: 'bearer', bearer: { token: '{{tok}}' } },
            item: [
              {
                name: 'Get',
                request: { method: 'get', url: 'https://x.test/users/:id?q=1&flag', header: 'Accept: text/plain\n\nX-Empty' },
                response: [{ name: 7, code: 0, header: [{ key: 'A', value: 'b' }], body: 'ok' }],
              },
              {
                name: 'Upload',
                request: {
                  method: 'POST',
                  url: { raw: '', host: ['api', 'test'], path: ['u', ':slot'], query: [{ key: 'x', value: '1', disabled: true }], variable: [{ key: 'slot', value: '3' }] },
                  body: { mode: 'formdata', formdata: [{ key: 'f', type: 'file', src: ['a.png', 'b.png'] }, { key: 't', value: 'v', contentType: 'text/plain' }] },
                  auth: { type: 'awsv4' },
                },
                protocolProfileBehavior: { disableBodyPruning: true },
              },
            ],
          },
          {
            name: 'Token',
            request: {
              url: 'https://x.test/token',
              auth: {
                type: 'oauth2',
                oauth2: [
                  { key: 'grant_type', value: 'client_credentials' },
                  { key: 'clientId', value: 'cid' },
                  { key: 'clientSecret', value: 'cs' },
                  { key: 'client_authentication', value: 'header' },
                  { key: 'addTokenTo', value: 'query' },
                ],
              },
              body: { mode: 'raw', raw: '<a/>', options: { raw: { language: 'html' } } },
            },
            event: [{ listen: 'test', script: { exec: ['pm.test()', 'x'] } }, { listen: 'other', script: { src: 'http://x' } }],
          },
          { name: 'Implicit', request: { url: 'x', auth: { type: 'oauth2', oauth2: [{ key: 'grant_type', value: 'implicit' }] } } },
          { name: 'Empty' },
          7,
          'wss://sock.test',
        ],
      },
      { newId: ids() },
    );
    const [folder] = bundle.nodes.filter((n) => n.kind === 'folder');
    expect(folder!.data.auth).toEqual({ type: 'bearer', token: '{{tok}}' });
    const [get, upload, token, implicit] = requests(bundle);
    expect(get!.data).toMatchObject({
      method: 'GET',
      url: 'https://x.test/users/:id',
      params: [{ key: 'q', value: '1' }, { key: 'flag', value: '' }],
      pathParams: [{ key: 'id', value: '' }],
      headers: [{ key: 'Accept', value: 'text/plain' }, { key: 'X-Empty', value: '' }],
      examples: [{ name: '7', status: 200, body: 'ok' }],
    });
    expect(upload!.data).toMatchObject({
      url: 'api.test/u/:slot',
      params: [{ key: 'x', enabled: false }],
      pathParams: [{ key: 'slot', value: '3' }],
      body: { mode: 'multipart', multipart: [{ key: 'f', kind: 'file', value: 'a.png' }, { key: 't', kind: 'text', value: 'v', contentType: 'text/plain' }] },
      auth: { type: 'none' },
    });
    expect(token!.data.auth).toMatchObject({ type: 'oauth2', grantType: 'client_credentials', clientId: 'cid', clientSecret: 'cs', clientAuth: 'basic' });
    expect(token!.data.body).toEqual({ mode: 'text', raw: '<a/>' });
    expect(token!.data.scripts.post).toBe('pm.test()\nx');
    expect(implicit!.data.auth).toEqual({ type: 'none' });
    expect(bundle.nodes[0]!.data).toMatchObject({ auth: { type: 'none' }, variables: [{ key: 'token', secret: true }, { key: 'off', enabled: false }] });
    expect(warnings.map((w) => `${w.severity} ${w.path}: ${w.message}`)).toEqual([
      'info info.schema: schema "https://schema.getpostman.com/json/collection/v1.0.0/collection.json" is not v2.0/v2.1; imported best-effort',
      'lossy Users: folder variables (a, b) are not supported and were not imported',
      'lossy Users/Upload: multipart field "f" had 2 files; only the first kept',
      'unsupported Users/Upload: auth type "awsv4" is not supported; set to none',
      'lossy Users/Upload: protocolProfileBehavior is not supported and was not imported',
      'info Token: raw body language "html" imported as text',
      'lossy Token: oauth2 addTokenTo=query is not supported; token is sent as a header',
      'unsupported Token: external script src is not imported',
      'unsupported Token: event "other" is not supported',
      'unsupported Implicit: oauth2 grant "implicit" is not supported; set to none',
      'unsupported Empty: item has neither request nor item; skipped',
      'unsupported wss://sock.test: item has neither request nor item; skipped',
      "info scripts: pm.* scripts run in Velkin's compatible subset; APIs outside it fail at runtime",
    ].filter((line) => !line.startsWith('unsupported wss')));
  });

  it('reads an environment or globals file', () => {
    const { environment, warnings } = importPostmanEnvironment(
      '\ufeff' + JSON.stringify({ name: '', values: [{ key: 'a', value: 1, enabled: false, type: 'secret' }], _postman_variable_scope: 'globals', 'x-velkin': { kind: 'staging', sort: 2, color: '#f00' } }),
      { projectId: 'p', newId: ids() },
    );
    expect(environment).toEqual({ id: 'id1', projectId: 'p', name: 'Imported environment', kind: 'staging', sort: 2, color: '#f00', variables: [{ key: 'a', value: '1', enabled: false, secret: true }] });
    expect(warnings).toEqual([{ path: '_postman_variable_scope', message: 'globals file imported as an environment', severity: 'info' }]);
  });
});

function exportable(): Bundle {
  const data = defaultProjectData();
  data.variables = [{ key: 'pv', value: '1', enabled: true }];
  data.headers = [{ key: 'X-Project', value: 'p', enabled: true }];
  data.auth = { type: 'bearer', token: 'literal' };
  const nodes: Node[] = [
    { id: 'c', projectId: 'p', parentId: null, kind: 'collection', name: 'One', sort: 0, data: { variables: [{ key: 's', value: 'secret!', enabled: true, secret: true }], auth: { type: 'inherit' }, headers: [], scripts: { pre: 'a()', post: '' } } },
    { id: 'c2', projectId: 'p', parentId: null, kind: 'collection', name: 'Two', sort: 1, data: { variables: [], auth: { type: 'none' }, headers: [], scripts: { pre: '', post: '' } } },
    { id: 'f', projectId: 'p', parentId: 'c', kind: 'folder', name: 'F', sort: 1, data: { auth: { type: 'headers', headers: [{ key: 'X-F', value: '1', enabled: true }, { key: 'X-Off', value: '0', enabled: false }] }, headers: [], scripts: { pre: '', post: '' } } },
    {
      id: 'r', projectId: 'p', parentId: 'f', kind: 'request', name: 'R', sort: 0,
      data: defaultRequestData({
        method: 'POST', url: '{{base}}/items/:id', protocol: 'graphql',
        params: [{ key: 'a', value: '1', enabled: true }, { key: 'b', value: '', enabled: true }, { key: 'off', value: 'x', enabled: false }],
        pathParams: [{ key: 'id', value: '7', enabled: true }],
        body: { mode: 'graphql', graphql: { query: '{a}', variables: '{}' } },
        auth: { type: 'cookie', cookies: [{ key: 'sid', value: '{{sid}}', enabled: true }] },
        settings: { timeoutMs: 5 },
        examples: [{ id: 'x', name: 'ok', status: 201, headers: [], body: '{}' }],
        description: 'doc',
      }),
    },
    { id: 'r0', projectId: 'p', parentId: 'c', kind: 'request', name: 'First', sort: 0, data: defaultRequestData({ url: 'u', auth: { type: 'apikey', key: 'k', value: 'v', in: 'query' } }) },
  ];
  return { project: { id: 'p', name: 'P', sort: 0, data }, environments: [], nodes };
}

describe('Postman collection export', () => {
  it('folds the project in, passes headers down and redacts', () => {
    const { collection, warnings } = exportPostmanCollection(exportable());
    expect(JSON.stringify(collection)).not.toContain('secret!');
    expect(JSON.stringify(collection)).not.toContain('literal');
    expect(Object.keys(collection)).toEqual(['info', 'item', 'auth', 'event', 'variable', 'x-velkin']);
    expect(collection.auth).toEqual({ type: 'bearer', bearer: [{ key: 'token', value: '', type: 'string' }] });
    const [first, folder] = collection.item as Array<Record<string, any>>;
    expect(first!.name).toBe('First');
    expect(first!.request.auth.apikey).toEqual([
      { key: 'key', value: 'k', type: 'string' },
      { key: 'value', value: '', type: 'string' },
      { key: 'in', value: 'query', type: 'string' },
    ]);
    expect(folder!.auth).toBeUndefined();
    const r = folder!.item[0];
    expect(r.request.header).toEqual([
      { key: 'X-Project', value: 'p' },
      { key: 'X-F', value: '1' },
      { key: 'X-Off', value: '0', disabled: true },
      { key: 'Cookie', value: 'sid={{sid}}' },
    ]);
    expect(r.request.url).toEqual({
      raw: '{{base}}/items/:id?a=1&b',
      query: [{ key: 'a', value: '1' }, { key: 'b', value: '' }, { key: 'off', value: 'x', disabled: true }],
      variable: [{ key: 'id', value: '7' }],
    });
    expect(r['x-velkin']).toEqual({ settings: { timeoutMs: 5 }, protocol: 'graphql' });
    expect(r.response).toEqual([{ name: 'ok', status: '201', code: 201, header: [], body: '{}' }]);
    expect(warnings.map((w) => w.message)).toEqual([
      '1 other collection(s) not included; export them separately',
      'project variables were merged into the collection variables',
      'project headers were applied to each request',
      'cookie auth exported as request headers',
    ]);
  });

  it('comes back through the importer with what Postman can hold', () => {
    const { collection } = exportPostmanCollection(exportable(), 'c');
    const { bundle } = importPostmanCollection(JSON.stringify(collection));
    const [first, r] = requests(bundle);
    expect(first!.data.auth).toEqual({ type: 'apikey', key: 'k', value: '', in: 'query' });
    expect(r!.data).toMatchObject({
      protocol: 'graphql',
      url: '{{base}}/items/:id',
      pathParams: [{ key: 'id', value: '7' }],
      body: { mode: 'graphql', graphql: { query: '{a}', variables: '{}' } },
      settings: { timeoutMs: 5 },
      description: 'doc',
      examples: [{ name: 'ok', status: 201 }],
    });
    expect(r!.data.headers.map((h) => h.key)).toContain('Cookie');
    expect(bundle.nodes.filter((n) => n.kind === 'folder').map((f) => f.name)).toEqual(['F']);
    expect(() => exportPostmanCollection({ ...exportable(), nodes: [] })).toThrow('No collection to export');
  });

  it('writes an environment with secrets blank', () => {
    const out = exportPostmanEnvironment({ id: 'e', projectId: 'p', name: 'Prod', kind: 'production', sort: 1, variables: [{ key: 'k', value: 'v', enabled: true, secret: true, description: 'd' }] });
    expect(out).toEqual({
      id: 'e', name: 'Prod',
      values: [{ key: 'k', value: '', enabled: true, type: 'secret', description: 'd' }],
      _postman_variable_scope: 'environment',
      'x-velkin': { redacted: true, kind: 'production', sort: 1 },
    });
  });
});
