// Importers throw only their own "not of this kind" errors: members of every
// wrong type, at every place of a valid input, read as empty instead.
import { describe, expect, it } from 'vitest';
import { importHar } from './har';
import { importOpenApi } from './openapiImport';
import { importPostmanCollection, importPostmanEnvironment } from './postman';
import { importSeed } from './seed';
import { importCurl } from './curl';
import { previewImport } from './preview';

const WRONG: unknown[] = [null, 0, -1.5, 'x', '', true, [], [null, 'y', 3], {}, { $ref: '#/nowhere' }, { __proto__: 1 }];

/** Every variant of the value with one member (at any depth) replaced by a wrong value. */
function* variants(value: unknown, depth = 0): Generator<unknown> {
  if (depth > 4 || value === null || typeof value !== 'object') return;
  const entries = Array.isArray(value) ? value.map((v, i) => [String(i), v] as const) : Object.entries(value);
  for (const [key, child] of entries) {
    for (const wrong of WRONG) yield replace(value, key, wrong);
    for (const inner of variants(child, depth + 1)) yield replace(value, key, inner);
  }
}
function replace(value: object, key: string, next: unknown): unknown {
  if (Array.isArray(value)) return value.map((v, i) => (String(i) === key ? next : v));
  return { ...value, [key]: next };
}

const postman = { info: { name: 'C', schema: 'x', description: { content: 'd' } }, variable: [{ key: 'k', value: 'v', type: 'secret' }], auth: { type: 'oauth2', oauth2: [{ key: 'grant_type', value: 'password_credentials' }] }, event: [{ listen: 'test', script: { exec: ['a'] } }], item: [{ name: 'F', item: [{ name: 'R', request: { method: 'POST', url: { raw: 'https://x/:id?a=1', host: ['x'], path: ['p'], query: [{ key: 'a' }], variable: [{ key: 'id' }] }, header: [{ key: 'h', value: 'v' }], body: { mode: 'formdata', formdata: [{ key: 'f', type: 'file', src: ['a'] }] }, auth: { type: 'apikey', apikey: [{ key: 'in', value: 'query' }] } }, response: [{ name: 'ok', code: 200, header: [], body: '{}' }] }] }] };
const openapi = { openapi: '3.0.0', info: { title: 'T', version: '1' }, servers: [{ url: 'https://{h}/', variables: { h: { default: 'x', enum: ['x', 'y'] } } }], security: [{ s: [] }], tags: [{ name: 't', description: 'd' }], paths: { '/a/{id}': { parameters: [{ name: 'id', in: 'path' }], post: { tags: ['t'], parameters: [{ name: 'q', in: 'query', schema: { type: 'integer' } }], requestBody: { content: { 'application/json': { schema: { type: 'object', properties: { a: { type: 'array', items: { type: 'string' } } } } } } }, responses: { '200': { description: 'ok', content: { 'application/json': { schema: { allOf: [{ type: 'object' }] } } } } } } } }, components: { securitySchemes: { s: { type: 'oauth2', flows: { password: { tokenUrl: 't', scopes: { a: '' } } } } } } };
const swagger = { swagger: '2.0', host: 'h', basePath: '/b', schemes: ['http'], securityDefinitions: { b: { type: 'basic' } }, paths: { '/x': { post: { consumes: ['multipart/form-data'], parameters: [{ in: 'formData', name: 'f', type: 'file' }, { in: 'body', name: 'b', schema: { type: 'object' } }], responses: { 200: { description: 'ok', schema: { type: 'string' }, examples: { 'application/json': { a: 1 } } } } } } } };
const seed = { format: 'velkin-seed', version: 1, project: { name: 'P', sourceRepos: ['r'] }, environments: [{ name: 'E', kind: 'local', variables: [{ key: 'k', value: 'v', secret: true }] }], auth: { type: 'basic', username: 'u', password: 'p' }, headers: [{ key: 'h', value: 'v' }], tokenFlow: { loginRequest: 'C/R', extract: [{ from: 'header', path: 'p', to: 't' }], refreshOn: [401] }, collections: [{ name: 'C', items: [{ type: 'request', name: 'R', method: 'post', url: '/x?a=1', query: [{ key: 'q' }], body: { mode: 'multipart', form: [{ key: 'f', type: 'file' }] }, auth: { type: 'cookie', cookies: [{ key: 'c' }] }, source: 'a.ts:1' }] }], unknowns: ['u'] };
const har = { log: { pages: [{ title: 'T' }], entries: [{ _resourceType: 'xhr', request: { method: 'POST', url: 'https://u:p@x.test/a?token=abc', headers: [{ name: 'Authorization', value: 'Bearer abc.def' }, { name: 'Cookie', value: 'a=b' }], postData: { mimeType: 'multipart/form-data', params: [{ name: 'f', fileName: 'x' }, { name: 'password', value: 'pw' }] } }, response: { status: 200, statusText: 'OK', headers: [{ name: 'X', value: 'y' }], content: { mimeType: 'text/plain', text: 'aGk=', encoding: 'base64' } } }] } };

const KIND_ERRORS = /^(Postman import: input is not valid JSON|Not a Postman collection: expected info and item|Not a Postman environment: expected an object|OpenAPI import: (expected an object|not valid JSON or YAML|document is not an object|unsupported version)|Seed import: input is not valid JSON|Not a velkin-seed file|Unsupported velkin-seed version: |HAR import: input is not valid JSON|Not a HAR file: expected log\.entries|This HAR has )/;

describe('importers given members of the wrong type', () => {
  const cases: Array<[string, unknown, (v: unknown) => unknown]> = [
    ['Postman collection', postman, (v) => importPostmanCollection(v)],
    ['Postman environment', { name: 'E', values: [{ key: 'k', value: 'v', enabled: false }], 'x-velkin': { kind: 'local', sort: 1 } }, (v) => importPostmanEnvironment(v, { projectId: 'p' })],
    ['OpenAPI 3', openapi, (v) => importOpenApi(v)],
    ['Swagger 2', swagger, (v) => importOpenApi(v)],
    ['seed', seed, (v) => importSeed(v)],
    ['HAR', har, (v) => importHar(v)],
  ];
  it.each(cases)('%s: only kind errors, and previews never throw', (_name, valid, run) => {
    let count = 0;
    for (const variant of [valid, ...variants(valid)]) {
      count++;
      try {
        run(variant);
      } catch (err) {
        expect((err as Error).message, JSON.stringify(variant).slice(0, 300)).toMatch(KIND_ERRORS);
      }
      expect(() => previewImport(JSON.stringify(variant))).not.toThrow();
    }
    expect(count).toBeGreaterThan(50);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('cURL: odd commands give a request or the missing-URL error', () => {
    for (const text of ['curl', "curl '", 'curl $\'\\x', 'curl -H', 'curl -X', 'curl -F', 'curl --url', 'curl -u : -d @ -F =@ -b = x', 'curl ^"', 'curl "unterminated', 'curl -- --', 'curl -G --data-urlencode @f x']) {
      try {
        importCurl(text);
      } catch (err) {
        expect((err as Error).message).toBe('No URL found in cURL command');
      }
    }
  });
});
