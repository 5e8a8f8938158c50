import { describe, expect, it } from 'vitest';
import { importOpenApi } from './openapiImport';
import type { Bundle, RequestNode } from '../shell/documents';

function requests(bundle: Bundle): RequestNode[] {
  return bundle.nodes.filter((n): n is RequestNode => n.kind === 'request');
}
function byName(bundle: Bundle, name: string): RequestNode {
  const r = requests(bundle).find((n) => n.name === name);
  if (!r) throw new Error(`no request ${name}`);
  return r;
}
const messages = (w: Array<{ path: string; message: string }>) => w.map((i) => `${i.path}: ${i.message}`);

describe('OpenAPI import: reading', () => {
  it('refuses what is not a description', () => {
    const cases: Array<[unknown, string]> = [
      [42, 'OpenAPI import: expected an object'],
      ['a: [', 'OpenAPI import: not valid JSON or YAML ('],
      ['- 1\n- 2', 'OpenAPI import: document is not an object'],
      ['openapi: 2.5', 'OpenAPI import: unsupported version "2.5"'],
      ['{"info": {}}', 'OpenAPI import: unsupported version ""'],
      ['a: 1\n---\nb: 2', 'OpenAPI import: not valid JSON or YAML ('],
    ];
    for (const [input, message] of cases) expect(() => importOpenApi(input)).toThrow(message);
  });

  it('reads a BOM-prefixed YAML file with duplicate keys and keeps dates as text', () => {
    const { bundle } = importOpenApi('\ufeffopenapi: 3.0.0\ninfo: {title: T, title: Later, version: 2024-01-01}\npaths: {}\n');
    expect(bundle.project.name).toBe('Later');
    expect(bundle.project.data.notes).toBe('OpenAPI 3.0.0, API version 2024-01-01');
  });
});

describe('OpenAPI import: servers and environments', () => {
  it('builds one environment per server, without a trailing slash on base_url', () => {
    const swagger = importOpenApi({ swagger: '2.0', host: 'api.test', basePath: '/v1/', schemes: ['http', 'https'], paths: {} });
    expect(swagger.bundle.environments.map((e) => [e.name, e.variables[0]!.value])).toEqual([['Default', 'http://api.test/v1']]);
    const two = importOpenApi({
      openapi: '3.1.0',
      servers: [{ url: 'https://{region}.api.test/{version}/', variables: { version: { default: 'v2', enum: ['v1', 'v2', 'v3'] } } }, { url: '/' }],
      paths: { '/pets': { get: { security: [{ key: [] }] } } },
      components: { securitySchemes: { key: { type: 'apiKey', in: 'header', name: 'X-Key' } } },
    });
    expect(two.bundle.environments.map((e) => [e.name, e.variables.map((v) => `${v.key}=${v.value}`)])).toEqual([
      ['Server 1', ['base_url=https://{region}.api.test/v2', 'key=']],
      ['Server 2', ['base_url=', 'key=']],
    ]);
    expect(requests(two.bundle)[0]!.data.url).toBe('{{base_url}}/pets');
    expect(messages(two.warnings)).toContain('servers: server variable "version" enum options are not imported; default used');
    const none = importOpenApi({ openapi: '3.0.3', paths: {} });
    expect(none.bundle.environments[0]!.variables).toEqual([{ key: 'base_url', value: '', enabled: true }]);
    expect(messages(none.warnings)).toEqual(['servers: no servers defined; base_url left empty']);
  });
});

const petstore = {
  openapi: '3.0.0',
  info: { title: 'Pets', version: '1', description: 'All pets' },
  tags: [{ name: 'pets', description: 'Pet things' }],
  security: [{ bearerAuth: [] }],
  paths: {
    '/pets/{petId}': {
      parameters: [{ name: 'verbose', in: 'query', schema: { type: 'boolean', default: false } }],
      get: {
        tags: ['pets'],
        operationId: 'getPet',
        parameters: [
          { name: 'verbose', in: 'query', required: true, example: true },
          { name: 'sid', in: 'cookie' },
          { $ref: '#/components/parameters/Trace' },
        ],
        responses: {
          '200': { description: 'A pet', content: { 'application/xml': { example: '<pet/>' }, 'application/json': { schema: { $ref: '#/components/schemas/Node' } } } },
          default: { $ref: '#/components/responses/Err' },
        },
        deprecated: true,
        externalDocs: { url: 'https://docs.test' },
        callbacks: { cb: {} },
      },
      delete: { summary: 'Remove', tags: ['pets'], security: [] },
    },
    '/users/{id}': { post: { operationId: 'same', summary: 'Create user', requestBody: { content: { 'application/json': { schema: { allOf: [{ properties: { id: { type: 'string', format: 'uuid' } } }, { properties: { n: { type: 'integer' } } }] } } } } } },
    '/users': { put: { operationId: 'same', summary: 'Replace users', requestBody: { content: { 'multipart/form-data': { schema: { required: ['file'], properties: { file: { type: 'string', format: 'binary' }, note: { type: 'string', example: 'hi' } } } } } } } },
    '/{tenant}/x': { get: { requestBody: { content: { 'application/octet-stream': {} } }, responses: { '204': { description: 'none' } } } },
    '/forms': { post: { requestBody: { content: { 'application/x-www-form-urlencoded': { schema: { properties: { a: { default: 3 }, __proto__: { example: 'p' } } } } } }, security: [{ oauth: [] }, { bearerAuth: [] }] } },
  },
  components: {
    parameters: { Trace: { name: 'X-Trace', in: 'header', schema: { enum: ['on', 'off'] }, description: 'trace' } },
    responses: { Err: { description: 'Error', content: { 'text/plain': { examples: { one: { value: 'bad' } } } } } },
    schemas: {
      Node: { type: 'object', properties: { name: { type: 'string' }, when: { type: 'string', format: 'date-time' }, children: { type: 'array', items: { $ref: '#/components/schemas/Node' } }, kind: { oneOf: [{ type: 'integer' }, { type: 'string' }] } } },
    },
    securitySchemes: {
      bearerAuth: { type: 'http', scheme: 'Bearer' },
      oauth: { type: 'oauth2', flows: { implicit: { authorizationUrl: 'x' }, password: { tokenUrl: 'https://auth.test/token', scopes: { read: '', write: '' } } } },
    },
  },
};

describe('OpenAPI import: operations', () => {
  const { bundle, warnings } = importOpenApi(JSON.parse(JSON.stringify(petstore)), { newId: (() => { let n = 0; return () => `n${++n}`; })() });

  it('groups requests by tag or first segment and fills parameters', () => {
    const names = bundle.nodes.map((n) => `${n.kind}:${n.name}:${n.sort}`);
    expect(names).toEqual([
      'collection:Pets:0',
      'folder:pets:0',
      'request:getPet:0',
      'request:Remove:1',
      'folder:users:1',
      'request:Create user:0',
      'request:Replace users:1',
      'request:GET /{tenant}/x:2',
      'folder:forms:3',
      'request:POST /forms:0',
    ]);
    expect(bundle.nodes[1]!.data).toMatchObject({ description: 'Pet things' });
    const get = byName(bundle, 'getPet').data;
    expect(get.url).toBe('{{base_url}}/pets/:petId');
    expect(get.params).toEqual([{ key: 'verbose', value: 'true', enabled: true }]);
    expect(get.pathParams).toEqual([{ key: 'petId', value: '', enabled: true }]);
    expect(get.headers).toEqual([{ key: 'X-Trace', value: 'on', enabled: false, description: 'trace' }]);
    expect(get.auth).toEqual({ type: 'inherit' });
    expect(get.description).toBe('Deprecated.\n\nResponses:\n\n- 200: A pet\n\n- default: Error\n\nExternal docs: https://docs.test');
    expect(byName(bundle, 'Remove').data.auth).toEqual({ type: 'none' });
  });

  it('samples bodies and responses, ending cycles and merging allOf', () => {
    const get = byName(bundle, 'getPet').data;
    expect(get.examples!.map((e) => [e.name, e.status, e.headers.map((h) => h.value)])).toEqual([
      ['200 A pet', 200, ['application/json']],
      ['default Error', 200, ['text/plain']],
    ]);
    expect(JSON.parse(get.examples![0]!.body)).toEqual({ name: 'string', when: '2024-01-01T00:00:00Z', children: [], kind: 0 });
    expect(get.examples![1]!.body).toBe('bad');
    expect(JSON.parse(byName(bundle, 'Create user').data.body.raw!)).toEqual({ id: '3fa85f64-5717-4562-b3fc-2c963f66afa6', n: 0 });
    expect(byName(bundle, 'Replace users').data.body.multipart).toMatchObject([
      { key: 'file', kind: 'file', value: '', enabled: true },
      { key: 'note', kind: 'text', value: 'hi', enabled: false },
    ]);
    expect(byName(bundle, 'GET /{tenant}/x').data.body).toEqual({ mode: 'binary', binaryPath: '' });
    const form = byName(bundle, 'POST /forms').data;
    expect(form.body).toEqual({ mode: 'form', form: [{ key: 'a', value: '3', enabled: false }] });
    expect(Object.getPrototypeOf(form.body)).toBe(Object.prototype);
  });

  it('turns security schemes into auth and empty environment variables', () => {
    expect(bundle.project.data.auth).toEqual({ type: 'bearer', token: '{{bearer_auth_token}}' });
    expect(byName(bundle, 'POST /forms').data.auth).toMatchObject({
      type: 'oauth2', grantType: 'password', tokenUrl: 'https://auth.test/token', scope: 'read write',
      clientId: '{{oauth_client_id}}', username: '{{oauth_username}}', password: '{{oauth_password}}',
    });
    expect(bundle.environments[0]!.variables.map((v) => `${v.key}${v.secret ? '*' : ''}`)).toEqual([
      'base_url', 'oauth_client_id', 'oauth_client_secret*', 'oauth_username', 'oauth_password*', 'bearer_auth_token*',
    ]);
    expect(messages(warnings)).toEqual(expect.arrayContaining([
      'GET /pets/{petId}: callbacks are not imported',
      'GET /pets/{petId}: cookie parameter "sid" is not imported',
      'GET /pets/{petId}: oneOf in a schema: the first alternative is used for the example',
      'POST /forms: alternative security requirements: only the first is used',
      'POST /forms: oauth2 scheme "oauth": only the "password" flow is used',
      'components: auth variables were added to each environment; fill in the secret values',
    ]));
  });
});

describe('OpenAPI import: Swagger and limits', () => {
  it('reads Swagger bodies with the document consumes and produces', () => {
    const { bundle } = importOpenApi({
      swagger: '2.0',
      consumes: ['application/xml'],
      produces: ['application/xml'],
      securityDefinitions: { basic: { type: 'basic' }, api_key: { type: 'apiKey', in: 'header', name: 'api_key' } },
      paths: {
        '/a': {
          post: { parameters: [{ in: 'body', name: 'b', schema: { type: 'object', properties: { x: { type: 'integer' } } } }], responses: { 200: { description: 'ok', schema: { type: 'string' } } }, security: [{ basic: [] }] },
          put: { consumes: ['application/x-www-form-urlencoded'], parameters: [{ in: 'formData', name: 'f', type: 'string', enum: ['e1'], required: true }], security: [{ api_key: [] }] },
          patch: { parameters: [{ in: 'formData', name: 'up', type: 'file' }] },
        },
      },
    });
    const [put, post, patch] = requests(bundle);
    expect(post!.data.body).toEqual({ mode: 'xml', raw: '{\n  "x": 0\n}' });
    expect(post!.data.examples![0]).toMatchObject({ headers: [{ key: 'Content-Type', value: 'application/json' }], body: '"string"' });
    expect(post!.data.auth).toEqual({ type: 'basic', username: '{{basic_username}}', password: '{{basic_password}}' });
    expect(put!.data.body).toEqual({ mode: 'form', form: [{ key: 'f', value: 'e1', enabled: true }] });
    expect(put!.data.auth).toEqual({ type: 'apikey', key: 'api_key', value: '{{api_key}}', in: 'header' });
    expect(patch!.data.body.mode).toBe('multipart');
  });

  it('keeps a giant schema within its sampling budget and ends long reference chains', () => {
    const props: Record<string, unknown> = {};
    for (let i = 0; i < 40; i++) props[`p${i}`] = { $ref: '#/components/schemas/Wide' };
    const schemas: Record<string, unknown> = { Wide: { type: 'object', properties: Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`q${i}`, { type: 'array', items: { $ref: '#/components/schemas/Deep' } }])) }, Deep: { type: 'object', properties: Object.fromEntries(Array.from({ length: 40 }, (_, i) => [`r${i}`, { type: 'object', properties: { s: { type: 'string' }, t: { type: 'integer' } } }])) }, Big: { type: 'object', properties: props } };
    for (let i = 0; i < 30; i++) schemas[`L${i}`] = { $ref: `#/components/schemas/L${i + 1}` };
    schemas.L30 = { type: 'string', example: 'end' };
    const started = performance.now();
    const { bundle } = importOpenApi({
      openapi: '3.0.0',
      paths: { '/big': { post: { requestBody: { content: { 'application/json': { schema: { $ref: '#/components/schemas/Big' } } } } } }, '/chain': { get: { parameters: [{ name: 'c', in: 'query', schema: { $ref: '#/components/schemas/L0' } }] } } },
      components: { schemas },
    });
    expect(performance.now() - started).toBeLessThan(5_000);
    const raw = requests(bundle)[0]!.data.body.raw!;
    expect(raw.length).toBeLessThan(200_000);
    expect(Object.keys(JSON.parse(raw) as object).length).toBeGreaterThan(0);
    expect(requests(bundle)[1]!.data.params[0]!.value).toBe('');
  });
});
