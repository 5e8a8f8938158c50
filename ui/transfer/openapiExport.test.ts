import { describe, expect, it } from 'vitest';
import { inferSchema, renderOpenApi, toOpenApi } from './openapiExport';
import { transferJobs, withParts } from './jobs';
import { parseYaml } from './read';
import { defaultProjectData, defaultRequestData } from '../shell/documents';
import type { AuthConfig, Bundle, Node, RequestData } from '../shell/documents';
import { openApiFindings } from '../tests/support/validators';

let serial = 0;
function request(name: string, parentId: string, fields: Partial<RequestData>, sort = serial++): Node {
  return { id: `r-${name}-${sort}`, projectId: 'p', parentId, kind: 'request', name, sort, data: defaultRequestData(fields) };
}
function project(nodes: Node[], auth: AuthConfig = { type: 'none' }, env: Array<[string, string]> = [['base_url', 'https://api.test']]): Bundle {
  const data = defaultProjectData();
  data.auth = auth;
  data.description = 'The shop';
  return {
    project: { id: 'p', name: 'Shop', sort: 0, data },
    environments: [{ id: 'e', projectId: 'p', name: 'Dev', kind: 'development', sort: 0, variables: [...env.map(([key, value]) => ({ key, value, enabled: true })), { key: 'token', value: 's3cr3t', enabled: true, secret: true }] }],
    nodes: [
      { id: 'c', projectId: 'p', parentId: null, kind: 'collection', name: 'API', sort: 0, data: { variables: [], auth: { type: 'inherit' }, headers: [], scripts: { pre: '', post: '' }, description: 'All of it' } },
      { id: 'f', projectId: 'p', parentId: 'c', kind: 'folder', name: 'Users', sort: 0, data: { auth: { type: 'inherit' }, headers: [], scripts: { pre: '', post: '' } } },
      { id: 'g', projectId: 'p', parentId: 'c', kind: 'folder', name: 'Admin', sort: 1, data: { auth: { type: 'inherit' }, headers: [], scripts: { pre: '', post: '' } } },
      ...nodes,
    ],
  };
}
const messages = (report: { issues: Array<{ operation: string; message: string }> }) => report.issues.map((i) => `${i.operation}: ${i.message}`);

describe('inferSchema', () => {
  it('describes example values', () => {
    expect(inferSchema([])).toBeUndefined();
    expect(inferSchema([1, 2.5])).toEqual({ 'x-velkin-inferred': true, type: 'number' });
    expect(inferSchema([1, 'a', null])).toEqual({ 'x-velkin-inferred': true, type: ['integer', 'null', 'string'] });
    expect(inferSchema(['2024-01-02', '1999-12-31'])).toMatchObject({ type: 'string', format: 'date' });
    expect(inferSchema(['2024-01-02T03:04:05.1+02:00', 'x'])).not.toHaveProperty('format');
    expect(inferSchema([{ a: 1 }, { a: 2, b: true }])).toEqual({
      'x-velkin-inferred': true, type: 'object', properties: { a: { type: 'integer' }, b: { type: 'boolean' } }, required: ['a'],
    });
    expect(inferSchema([[1], ['u@x.io', null]])).toMatchObject({ type: 'array', items: { type: ['integer', 'string', 'null'].sort() } });
  });
});

describe('toOpenApi', () => {
  it('describes operations, merges same method and path, and renders valid 3.1', async () => {
    const bundle = project([
      request('Get user', 'f', { url: '{{base_url}}/users/:id', pathParams: [{ key: 'id', value: '42', enabled: true }], params: [{ key: 'expand', value: '{{what}}', enabled: true }, { key: 'expand', value: 'x', enabled: true }], headers: [{ key: 'X-Req', value: 'a', enabled: true }, { key: 'Authorization', value: 'b', enabled: true }, { key: 'content-type', value: 'x', enabled: true }], examples: [{ id: '1', name: 'ok', status: 200, headers: [{ key: 'Content-Type', value: 'application/json; charset=utf-8', enabled: true }, { key: 'X-Rate', value: '10', enabled: true }], body: '{"id": 42, "name": "Ann", "email": "a@b.io"}' }, { id: '2', name: '', status: 404, headers: [], body: 'nope' }] }),
      request('Get user again', 'g', { url: '{{base_url}}/users/:id', examples: [{ id: '3', name: 'ok', status: 200, headers: [], body: '{"id": 7, "name": "Bo"}' }, { id: '4', name: 'weird', status: 0, headers: [], body: '' }] }),
      request('By var', 'f', { url: '{{base_url}}/users/{{userId}}' }),
      request('Create', 'f', { method: 'POST', url: '{{base_url}}/users', body: { mode: 'json', raw: '{"name":"x","token":"{{token}}","n":{"10":1,"9":2}}' }, auth: { type: 'none' } }),
      request('Elsewhere', 'c', { method: 'put', url: 'https://other.test/x?y=1', auth: { type: 'bearer', token: '{{t}}', prefix: 'Token' } }),
      request('Relative', 'c', { method: 'DELETE', url: 'items/{slot}' }),
      request('Socket', 'c', { protocol: 'ws', url: 'wss://x' }),
      request('Custom', 'c', { method: 'PURGE', url: '{{base_url}}/x' }),
    ], { type: 'bearer', token: 'literal-secret' });
    const { doc, report } = toOpenApi(bundle, { environmentId: 'e' });
    expect(JSON.stringify(doc)).not.toContain('literal-secret');
    expect(JSON.stringify(doc)).not.toContain('s3cr3t');
    expect(doc.servers).toEqual([{ url: '{base_url}', variables: { base_url: { default: 'https://api.test', description: 'Taken from {{base_url}} in the chosen environment' } } }]);
    expect(doc.security).toEqual([{ bearerAuth: [] }]);
    expect(doc.tags).toEqual([{ name: 'API', description: 'All of it' }, { name: 'Users' }]);
    const paths = doc.paths as Record<string, Record<string, any>>;
    expect(Object.keys(paths).sort()).toEqual(['/items/{slot}', '/users', '/users/{id}', '/users/{userId}', '/x']);
    const get = paths['/users/{id}']!.get;
    expect(get['x-velkin']).toEqual({ requestId: 'r-Get user-0', mergedRequestIds: ['r-Get user again-1'] });
    expect(get.parameters).toEqual([
      { name: 'X-Req', in: 'header', required: false, schema: { type: 'string' }, example: 'a' },
      { name: 'id', in: 'path', required: true, schema: { type: 'string' }, example: '42' },
      { name: 'expand', in: 'query', required: false, schema: { type: 'string' }, description: 'Value comes from {{what}} at runtime.' },
    ]);
    expect(get.security).toBeUndefined();
    expect(get.responses['200'].description).toBe('ok; ok');
    expect(get.responses['200'].headers).toEqual({ 'X-Rate': { schema: { type: 'string' }, example: '10' } });
    expect(Object.keys(get.responses['200'].content).sort()).toEqual(['application/json']);
    expect(get.responses['200'].content['application/json'].examples).toEqual({ ok: { summary: 'ok', value: { id: 42, name: 'Ann', email: 'a@b.io' } }, 'ok (2)': { summary: 'ok (2)', value: { id: 7, name: 'Bo' } } });
    expect(get.responses['200'].content['application/json'].schema.required).toEqual(['id', 'name']);
    expect(get.responses['404']).toEqual({ description: 'Status 404', content: { 'text/plain': { schema: { type: 'string' }, example: 'nope' } } });
    const create = paths['/users']!.post;
    expect(create.security).toEqual([]);
    expect(create.requestBody.content['application/json'].example).toEqual({ name: 'x', n: { '10': 1, '9': 2 } });
    expect(create.requestBody.content['application/json'].schema.properties).toHaveProperty('token');
    expect(paths['/x']!.put.servers).toEqual([{ url: 'https://other.test' }]);
    expect(paths['/x']!.put.security).toEqual([{ authorizationHeader: [] }]);
    expect(messages(report)).toEqual([
      'Custom: HTTP method PURGE is not part of OpenAPI; skipped',
      'DELETE /items/{slot}: no response examples; a default response is declared without a schema',
      'DELETE /items/{slot}: no server prefix in the URL; uses the document server',
      'GET /users/{id}: 2 requests share this method and path; response examples are merged, the request shape comes from "Get user"',
      'GET /users/{id}: response example "weird" has invalid status 0; skipped',
      'GET /users/{userId}: no response examples; a default response is declared without a schema',
      'POST /users: 1 template value(s) left out of the example',
      'POST /users: no response examples; a default response is declared without a schema',
      'PUT /x: bearer prefix "Token" is not a standard HTTP scheme; exported as an apiKey header',
      'PUT /x: no response examples; a default response is declared without a schema',
      'Socket: ws requests are not part of OpenAPI; skipped',
    ]);
    expect(report.operations).toBe(5);
    expect(await openApiFindings(doc)).toEqual([]);
    const yaml = renderOpenApi(bundle, { environmentId: 'e' }, 'yaml').text;
    expect(yaml.indexOf('"10":\n')).toBeGreaterThan(0);
    expect(yaml.indexOf('"10":\n')).toBeLessThan(yaml.indexOf('"9":\n'));
    expect(parseYaml(yaml)).toEqual(doc);
    const json = renderOpenApi(bundle, { environmentId: 'e' }, 'json').text;
    expect(json.endsWith('}\n')).toBe(true);
    expect(JSON.parse(json)).toEqual(doc);
    expect(renderOpenApi(structuredClone(bundle), { environmentId: 'e' }, 'json').text).toBe(json);
    // Sent ahead operation by operation, the parts put back give the same texts.
    for (const [format, text] of [['yaml', yaml], ['json', json]] as const) {
      const parts: string[] = [];
      const job = transferJobs.openapi(bundle, { environmentId: 'e' }, format, (pieces) => `\u0000${parts.push(pieces.join('')) - 1}\u0000`);
      expect(job.text.placed).toBe(true);
      expect(parts).toHaveLength(5);
      expect(withParts(job.text.pieces.join(''), (ref) => parts[ref]!)).toBe(text);
    }
  });

  it('describes every auth kind as a security scheme', async () => {
    const oauth = (grantType: 'client_credentials' | 'authorization_code' | 'refresh_token', tokenUrl: string): AuthConfig => ({ type: 'oauth2', grantType, tokenUrl, clientId: 'c', clientSecret: 's', clientAuth: 'body', tokenVar: 'a', headerPrefix: 'Bearer', scope: 'write read', authUrl: '{{missing}}/auth' });
    const auths: AuthConfig[] = [
      { type: 'basic', username: 'u', password: 'p' },
      { type: 'apikey', key: 'X-API-Key', value: 'v', in: 'header' },
      { type: 'apikey', key: '', value: 'v', in: 'query' },
      { type: 'headers', headers: [{ key: 'X-A', value: '1', enabled: true }, { key: 'X-B', value: '1', enabled: false }] },
      { type: 'cookie', cookies: [{ key: 'sid', value: '1', enabled: true }] },
      oauth('client_credentials', '{{base_url}}/token'),
      oauth('authorization_code', ''),
      oauth('refresh_token', ''),
      { type: 'bearer', token: 't' },
    ];
    const bundle = project(auths.map((auth, i) => request(`op${i}`, 'c', { url: `{{base_url}}/r${i}`, auth, examples: [{ id: 'x', name: 'ok', status: 204, headers: [], body: '' }] })));
    const { doc, report } = toOpenApi(bundle, { environmentId: 'e' });
    const ops = Object.values(doc.paths as Record<string, Record<string, any>>).map((p) => p.get.security);
    expect(ops).toEqual([
      [{ basicAuth: [] }], [{ xAPIKeyAuth: [] }], [], [{ xAHeader: [] }], [{ sidCookie: [] }],
      [{ oauth2Auth: ['read', 'write'] }], [{ oauth2Auth2: ['read', 'write'] }], [{ bearerAuth: [] }], [{ bearerAuth: [] }],
    ]);
    const schemes = (doc.components as any).securitySchemes;
    expect(schemes.oauth2Auth.flows.clientCredentials).toEqual({ tokenUrl: 'https://api.test/token', scopes: { read: '', write: '' } });
    expect(schemes.oauth2Auth2.flows.authorizationCode).toMatchObject({ tokenUrl: '', authorizationUrl: '' });
    expect(messages(report).filter((m) => !m.includes('/r2:') || true)).toEqual(expect.arrayContaining([
      'GET /r2: API key auth has no name; not exported',
      'GET /r6: OAuth2 authorization URL cannot be resolved from the chosen environment',
      'GET /r6: OAuth2 token URL is not set',
      'GET /r7: OAuth2 refresh_token grant has no OpenAPI flow; exported as http bearer',
    ]));
    expect(await openApiFindings(doc)).toEqual([]);
  });

  it('exports one collection, or fails for an unknown environment', () => {
    const bundle = project([request('A', 'f', { url: '/a' }), request('B', 'g', { url: '/b' })]);
    expect(Object.keys(toOpenApi(bundle, { nodeIds: ['g'] }).doc.paths as object)).toEqual(['/b']);
    expect(() => toOpenApi(bundle, { environmentId: 'nope' })).toThrow('toOpenApi: environment "nope" not found');
    const empty = toOpenApi(project([request('S', 'c', { protocol: 'sse', url: 'x' })]));
    expect([empty.doc.paths, empty.report.operations, empty.doc.components]).toEqual([{}, 0, { schemas: {} }]);
  });
});
