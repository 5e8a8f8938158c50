import { analyseRepository } from './analyse';
import type { RepoEndpoint, RepoPlan } from './types';

type Files = Record<string, string>;

function analyse(files: Files): RepoPlan {
  return analyseRepository(
    Object.entries(files).map(([path, text]) => ({ path, text })),
    { projectName: 'Shop' },
  );
}

/** "METHOD path confidence" of each endpoint, in plan order. */
const brief = (plan: RepoPlan) => plan.endpoints.map((e) => `${e.method} ${e.path} ${e.confidence}`);
const endpoint = (plan: RepoPlan, name: string): RepoEndpoint => {
  const found = plan.endpoints.find((e) => e.name === name);
  if (!found) throw new Error(`no endpoint ${name} in ${brief(plan).join(', ')}`);
  return found;
};

describe('discovery: client patterns', () => {
  it.each<[string, string, string[]]>([
    ['fetch with a literal URL', "fetch('https://shop.test/api/items?page=1&q={x}#top');", ['GET /api/items confirmed']],
    ['fetch with a method and an inline body', "fetch('/orders', { method: 'post', body: JSON.stringify({ sku: 'a1' }) });", ['POST /orders confirmed']],
    ['fetch that is not the global one', "import fetch from 'node-fetch';\nfetch('/orders');", []],
    ['fetch declared locally', "function f() { const fetch = make(); return fetch('/x'); }", []],
    ['axios.get with params', "import axios from 'axios';\naxios.get('/users', { params: { page: 1, size: 2 } });", ['GET /users confirmed']],
    ['axios.post with data', "import axios from 'axios';\naxios.post('/users', { name: 'n' });", ['POST /users confirmed']],
    ['axios.request', "import axios from 'axios';\naxios.request({ method: 'put', url: '/users/1', data: {} });", ['PUT /users/1 confirmed']],
    ['axios called directly', "import axios from 'axios';\naxios({ method: 'delete', url: '/users/2' });", ['DELETE /users/2 confirmed']],
    ['an axios.create client', "import axios from 'axios';\nconst api = axios.create({ baseURL: '/v1' });\napi.head('/ping');\napi.options('/ping');", ['HEAD /ping confirmed', 'OPTIONS /ping confirmed']],
    ['ky with json', "import ky from 'ky';\nky.post('orders', { json: { id: 1 } });\nky.get('orders', { searchParams: { page: 1 } });", ['GET /orders confirmed', 'POST /orders confirmed']],
    ['a ky.create client', "import ky from 'ky';\nconst api = ky.create({ prefixUrl: 'https://x.test' });\napi.delete(`items/${id}`);", ['DELETE /items/:id inferred']],
    ['an unknown object with a get method', "const store = make();\nstore.get('/not-http');", []],
  ])('%s', (_, source, expected) => {
    expect(brief(analyse({ 'src/a.ts': source }))).toEqual(expected);
  });

  it('reads query names, headers and bodies from the configuration', () => {
    const plan = analyse({
      'src/a.ts': [
        "import axios from 'axios';",
        "axios.get('/search?q=1&{{x}}=2', { params: { page: 1 }, headers: { 'X-Trace': 'on', 'X-Api-Key': getApiKey() } });",
        "axios.post('/login', { email: 'a@b.test', password: 'hunter2', remember: true });",
        'const form = new FormData();',
        "axios.post('/upload', form);",
        "axios.put('/raw', 'plain text');",
        "axios.delete('/items/1', { data: { force: true } });",
      ].join('\n'),
    });
    const search = endpoint(plan, 'GET /search');
    expect(search.query).toEqual(['q', 'page']);
    expect(search.headers).toEqual([
      { key: 'X-Trace', value: 'on' },
      { key: 'X-Api-Key', value: '{{api_key}}' },
    ]);
    expect(endpoint(plan, 'POST /login')).toMatchObject({
      bodyMode: 'json',
      bodyFields: [
        { key: 'email', example: 'a@b.test' },
        { key: 'password', example: '' },
        { key: 'remember', example: '' },
      ],
    });
    expect(endpoint(plan, 'POST /upload').bodyMode).toBe('multipart');
    expect(endpoint(plan, 'PUT /raw').bodyMode).toBe('unknown');
    expect(endpoint(plan, 'DELETE /items/1').bodyMode).toBe('none');
    expect(plan.variables).toContainEqual({ key: 'api_key', secret: true, value: '', evidence: 'runtime value', origin: 'runtime' });
    expect(plan.missing.some((m) => m.includes('send a body that is not a visible literal'))).toBe(false);
  });

  it('takes body fields from the interface a parameter is declared with, else counts the body as not visible', () => {
    const plan = analyse({
      'src/types.ts': 'export interface NewUser { name: string; email?: string; greet(): void }\nexport type Order = { sku: string; "qty": number };',
      'src/api.ts': [
        "import axios from 'axios';",
        "import type { NewUser, Order } from './types';",
        "export function createUser(user: NewUser) { return axios.post('/users', user); }",
        "export function createOrder(order: Order) { return axios.post('/orders', order); }",
        "export function send(payload: Unknown) { return axios.post('/send', payload); }",
        "export function patch() { return axios.patch('/me', window.state); }",
      ].join('\n'),
    });
    expect(endpoint(plan, 'POST /users')).toMatchObject({ bodyMode: 'json', bodyFields: [{ key: 'name', example: '' }, { key: 'email', example: '' }] });
    expect(endpoint(plan, 'POST /orders').bodyFields.map((f) => f.key)).toEqual(['sku', 'qty']);
    expect(endpoint(plan, 'POST /send').bodyMode).toBe('unknown');
    expect(endpoint(plan, 'PATCH /me').bodyMode).toBe('unknown');
    expect(plan.missing).toContain('2 POST/PUT/PATCH calls send a body that is not a visible literal; body fields are left empty.');
  });

  it('recognises RTK Query endpoints that return a request object', () => {
    const plan = analyse({
      'src/store/api.ts': [
        "import { createApi, fetchBaseQuery } from '@reduxjs/toolkit/query/react';",
        'export const api = createApi({',
        "  baseQuery: fetchBaseQuery({ baseUrl: 'https://shop.test/api' }),",
        '  endpoints: (builder) => ({',
        '    getPost: builder.query({ query: (id) => `posts/${id}` }),',
        "    addPost: builder.mutation({ query: (body) => ({ url: 'posts', method: 'POST', body }) }),",
        "    search: builder.query({ query(term) { return { url: 'search', params: { term } }; } }),",
        '  }),',
        '});',
      ].join('\n'),
    });
    expect(brief(plan)).toEqual(['POST /posts confirmed', 'GET /search confirmed']);
    expect(endpoint(plan, 'GET /search').query).toEqual(['term']);
    expect(plan.clients).toEqual([{ kind: 'rtk-query', name: 'rtk-query', file: 'src/store/api.ts', line: 2, baseUrl: 'https://shop.test/api', headers: {} }]);
  });

  it('recognises Supabase tables only on a client from a Supabase package', () => {
    const supabase = analyse({
      'src/db.ts': [
        "import { createClient } from '@supabase/supabase-js';",
        'export const supabase = createClient(process.env.SUPABASE_URL_PROD, process.env.SUPABASE_ANON_KEY);',
        "supabase.from('todos').select('*').eq('id', 1);",
        "supabase.from('todos').insert({ title: 't' });",
        "supabase.from('todos').upsert({ title: 't' });",
        "supabase.from('todos').update({ done: true });",
        "supabase.from('todos').delete();",
      ].join('\n'),
    });
    expect(brief(supabase)).toEqual([
      'DELETE /rest/v1/todos confirmed',
      'GET /rest/v1/todos confirmed',
      'PATCH /rest/v1/todos confirmed',
      'POST /rest/v1/todos confirmed',
    ]);
    expect(supabase.clients.map((c) => c.kind)).toEqual(['supabase']);

    const redis = analyse({
      'src/cache.ts': [
        "import { createClient } from 'redis';",
        'export const client = createClient({ url: process.env.REDIS_URL });',
        "client.from('keys').select('*');",
      ].join('\n'),
    });
    expect(redis.clients).toEqual([]);
    expect(redis.endpoints).toEqual([]);
    expect(redis.environments).toEqual([{ name: 'Development', kind: 'development', baseUrl: '' }]);
  });

  it('records a candidate per alternative URL or method, none of them confirmed', () => {
    const plan = analyse({
      'src/a.ts': [
        "import axios from 'axios';",
        "axios.get(admin ? '/admin/users' : '/users');",
        "axios.request({ method: editing ? 'PUT' : 'POST', url: '/items' });",
      ].join('\n'),
    });
    expect(brief(plan)).toEqual(['GET /admin/users inferred', 'POST /items inferred', 'PUT /items inferred', 'GET /users inferred']);
  });
});

describe('discovery: wrappers, merging and what cannot be read', () => {
  it('follows a wrapper called from two modules and files each endpoint under its caller', () => {
    const plan = analyse({
      'src/lib/http.ts': "import axios from 'axios';\nexport function apiGet(path) {\n  return axios.get(path);\n}",
      'src/features/users/list.ts': "import { apiGet } from '../../lib/http';\nexport const users = () => apiGet('/users');",
      'src/features/orders/list.ts': "import { apiGet } from '@/lib/http';\nexport const orders = () => apiGet('/orders');",
    });
    expect(plan.endpoints.map((e) => [e.name, e.group, e.sources])).toEqual([
      ['GET /orders', 'orders', [{ file: 'src/lib/http.ts', line: 3, evidence: 'axios.get(path)', via: 'src/features/orders/list.ts:2' }]],
      ['GET /users', 'users', [{ file: 'src/lib/http.ts', line: 3, evidence: 'axios.get(path)', via: 'src/features/users/list.ts:2' }]],
    ]);
    expect(plan.wrappers).toEqual([{ name: 'apiGet', file: 'src/lib/http.ts', line: 2 }]);
    expect(plan.missing.filter((m) => m.includes('not visible') || m.includes('dynamic'))).toEqual([]);
  });

  it('merges calls of one endpoint: sources per call site, the path first met, duplicates counted', () => {
    const plan = analyse({
      'src/api/users.ts': [
        "import axios from 'axios';",
        "export const a = () => axios.get('/api/v1/Users/');",
        "export const b = () => axios.get('/users', { params: { page: 1 } });",
        'export function byId(id) { return axios.get(`/users/${id}`); }',
        'export const c = (userId) => byId(userId);',
        'export const d = () => byId(other.id);',
      ].join('\n'),
    });
    expect(plan.endpoints.map((e) => [e.name, e.confidence, e.sources.length, e.query])).toEqual([
      ['GET /api/v1/Users/', 'confirmed', 2, ['page']],
      ['GET /users/:id', 'inferred', 1, []],
    ]);
    expect(plan.duplicates).toEqual([{ id: 'GET /users', method: 'GET', path: '/api/v1/Users/', count: 2 }]);
  });

  it('reports methods and URLs it cannot see, silently skipping those of the walked function', () => {
    const plan = analyse({
      'src/a.ts': [
        "import axios from 'axios';",
        "const verb = pick();",
        "axios.request({ method: verb, url: '/x' });",
        "axios.request({ method: 'FETCH', url: '/y' });",
        'axios.get(getUrl());',
        'axios.get(42);',
        'export function call(method, url) { return axios.request({ method, url }); }',
      ].join('\n'),
    });
    expect(plan.endpoints).toEqual([]);
    expect(plan.missing.slice(0, 4)).toEqual([
      'Method of the request at src/a.ts:3 is not visible; add it manually.',
      'Method of the request at src/a.ts:4 is not visible; add it manually.',
      'URL of GET at src/a.ts:5 is dynamic (getUrl); set the path manually.',
      'URL of GET at src/a.ts:6 is dynamic (not a string); set the path manually.',
    ]);
  });

  it('keeps forty messages and counts the rest', () => {
    const calls = Array.from({ length: 45 }, (_, i) => `axios.get(url${i});`);
    const plan = analyse({ 'src/a.ts': `import axios from 'axios';\n${calls.join('\n')}` });
    expect(plan.missing.filter((m) => m.startsWith('URL of GET'))).toHaveLength(40);
    expect(plan.missing[40]).toBe('5 more requests could not be resolved.');
  });

  it('reads auth flags from the configuration and from the calling scope', () => {
    const plan = analyse({
      'src/a.ts': [
        "import axios from 'axios';",
        "axios.get('/public', { skipAuth: true });",
        "axios.get('/me', { requiresAuth: true });",
        "axios.get('/open', { withAuth: false });",
        "axios.get('/basic', { auth: { username: 'u' } });",
        "function admin() { const requiresAuth = true; return axios.get('/admin'); }",
      ].join('\n'),
    });
    expect(plan.endpoints.map((e) => [e.path, e.auth])).toEqual([
      ['/admin', 'required'],
      ['/basic', 'unknown'],
      ['/me', 'required'],
      ['/open', 'public'],
      ['/public', 'public'],
    ]);
  });
});

describe('plan', () => {
  it('finds bearer auth, headers and a token flow from a request interceptor', () => {
    const plan = analyse({
      'src/api/client.ts': [
        "import axios from 'axios';",
        "export const api = axios.create({ baseURL: import.meta.env.VITE_API_URL_PROD, timeout: 5000, headers: { Accept: 'application/json', 'X-Client': getClientToken() } });",
        'api.interceptors.request.use((config) => {',
        '  config.headers.Authorization = `Bearer ${store.token}`;',
        "  config.headers['X-Tenant'] = getTenantId();",
        "  config.headers.accept = 'text/plain';",
        "  config.baseURL = 'https://other.test';",
        '  return config;',
        '});',
      ].join('\n'),
      'src/api/auth.ts': "import { api } from './client';\nexport const refresh = () => api.post('/auth/refresh', {});",
    });
    expect(plan.auth).toEqual({
      kind: 'bearer',
      evidence: 'src/api/client.ts:4 config.headers.Authorization = `Bearer ${store.token}`',
      tokenFlow: { refreshEndpointId: 'POST /auth/refresh', refreshOn: [401], evidence: "api.post('/auth/refresh', {})" },
    });
    expect(plan.clients).toEqual([
      {
        kind: 'axios',
        name: 'axios',
        file: 'src/api/client.ts',
        line: 2,
        baseUrl: '{{VITE_API_URL_PROD}}',
        headers: { Accept: 'application/json', 'X-Client': '{{X-Client}}' },
        timeoutMs: 5000,
      },
    ]);
    expect(plan.headers.map((h) => [h.key, h.value, h.secret ?? false, h.source?.line ?? null])).toEqual([
      ['Accept', 'application/json', false, 2],
      ['X-Client', '{{X-Client}}', false, 2],
      ['X-Tenant', '{{tenant_id}}', false, null],
    ]);
    expect(plan.variables).toEqual([
      { key: 'tenant_id', secret: false, value: '', evidence: 'X-Tenant header', origin: 'header' },
      { key: 'access_token', secret: true, value: '', evidence: 'runtime value', origin: 'runtime' },
    ]);
    expect(plan.environments).toEqual([{ name: 'Production', kind: 'production', baseUrl: '', baseVar: 'VITE_API_URL_PROD' }]);
    expect(plan.missing).toContain('Base URL is overridden at runtime (src/api/client.ts:7); confirm the host for each environment.');
    expect(plan.missing).toContain('The login endpoint that returns the token is not confirmed.');
  });

  it('makes environments from base-variable names, and API_URL alone a variable', () => {
    const plan = analyse({
      '.env.production': 'API_URL_PROD=\nAPI_URL=\n',
      '.env.staging': 'API_URL_STAGING=\n  SENTRY_DSN =\nlower=\n',
      'src/config.ts': "export const API_URL_PROD = 'https://shop.test';\nexport const timeout = process.env.TIMEOUT_MS;",
    });
    expect(plan.environments).toEqual([
      { name: 'Production', kind: 'production', baseUrl: 'https://shop.test', baseVar: 'API_URL_PROD' },
      { name: 'Staging', kind: 'staging', baseUrl: '', baseVar: 'API_URL_STAGING' },
    ]);
    expect(plan.variables.map((v) => [v.key, v.evidence, v.origin])).toEqual([
      ['API_URL', '.env.production:2', 'env'],
      ['SENTRY_DSN', '.env.staging:2', 'env'],
      ['TIMEOUT_MS', 'src/config.ts:2', 'env'],
    ]);
  });

  it.each<[string, Files, RepoPlan['environments']]>([
    ['no base variable and no constant', { 'src/a.ts': "fetch('/x');" }, [{ name: 'Development', kind: 'development', baseUrl: '' }]],
    [
      'constants, the production one preferred',
      { 'src/a.ts': "export const API_BASE = 'https://dev.test';\nexport const LIVE_API_URL = 'https://live.test';\nexport const HOME = 'https://home.test';" },
      [{ name: 'Production', kind: 'production', baseUrl: 'https://live.test' }],
    ],
    ['the first constant otherwise', { 'src/a.ts': "export const apiHost = 'http://localhost:8080';" }, [{ name: 'Default', kind: 'other', baseUrl: 'http://localhost:8080' }]],
    [
      'a base variable of a call',
      { 'src/a.ts': 'fetch(`${process.env.API_LOCAL}/x`);\nfetch(`${process.env.API_DEV}/y`);\nfetch(`${process.env.DEV_HOST}/z`);' },
      [
        { name: 'Local', kind: 'local', baseUrl: '', baseVar: 'API_LOCAL' },
        { name: 'Development', kind: 'development', baseUrl: '', baseVar: 'API_DEV' },
      ],
    ],
  ])('environments from %s', (_, files, environments) => {
    expect(analyse(files).environments).toEqual(environments);
  });

  it('lists what is missing in its order, eight names a line', () => {
    const secrets = Array.from({ length: 10 }, (_, i) => `process.env.SECRET_${i}`).join(';\n');
    const plain = Array.from({ length: 10 }, (_, i) => `process.env.NAME_${i}`).join(';\n');
    const plan = analyse({
      'openapi.yaml': 'openapi: 3.0.0',
      'src/a.ts': [
        "import axios from 'axios';",
        'axios.get(somewhere);',
        'axios.get(`${base}/users`);',
        'axios.post(`/items`, window.item);',
        plain,
        secrets,
      ].join('\n'),
      'src/broken.ts': 'const = ;',
      'src/b/c.ts': 'let x = {',
    });
    const names = (prefix: string) => Array.from({ length: 8 }, (_, i) => `${prefix}_${i}`).join(', ');
    expect(plan.missing).toEqual([
      'URL of GET at src/a.ts:2 is dynamic (somewhere); set the path manually.',
      '1 endpoints have a dynamic path (confidence unknown). Review them before importing.',
      '1 POST/PUT/PATCH calls send a body that is not a visible literal; body fields are left empty.',
      'Base URLs are not in the source for every environment. Set base_url per environment.',
      `Values not in source (env values are never read): ${names('NAME')}, ....`,
      `Secrets to enter yourself: ${names('SECRET')}, ....`,
      'No Authorization pattern found; choose auth per request.',
      'OpenAPI spec found at openapi.yaml: import it for response schemas.',
      '2 files could not be parsed and were skipped.',
    ]);
    expect(plan.specFiles).toEqual(['openapi.yaml']);
    expect(plan.stats).toEqual({ files: 4, parsed: 1, parseErrors: 2, endpoints: 2 });
  });

  it('sorts by UTF-16 code units, not by locale', () => {
    const plan = analyse({
      'src/api/alpha.ts': "fetch('/b');\nfetch('/a');",
      'src/api/Zeta.ts': "fetch('/z');",
      'src/api/émile.ts': "fetch('/e');",
    });
    expect(plan.groups).toEqual(['Zeta', 'alpha', 'émile']);
    expect(plan.endpoints.map((e) => e.path)).toEqual(['/z', '/a', '/b', '/e']);
  });

  it('names the project, "Imported API" when no name is given', () => {
    expect(analyseRepository([], {}).projectName).toBe('Imported API');
    expect(analyse({}).projectName).toBe('Shop');
  });
});
