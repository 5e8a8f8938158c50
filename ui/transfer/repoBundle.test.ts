import type { RepoEndpoint, RepoPlan } from '../workers/importer';
import { DYNAMIC_PATH_WARNING, planToBundle } from './repoBundle';

function ep(method: string, path: string, group: string, extra: Partial<RepoEndpoint> = {}): RepoEndpoint {
  return {
    id: `${method} ${path.toLowerCase()}`,
    method,
    path,
    name: `${method} ${path}`,
    group,
    query: [],
    headers: [],
    bodyMode: 'none',
    bodyFields: [],
    auth: 'unknown',
    confidence: 'confirmed',
    sources: [{ file: `src/${group}.ts`, line: 3, evidence: 'api.get()' }],
    notes: [],
    ...extra,
  };
}

function plan(endpoints: RepoEndpoint[], extra: Partial<RepoPlan> = {}): RepoPlan {
  return {
    projectName: 'Shop',
    stats: { files: 3, parsed: 3, parseErrors: 0, endpoints: endpoints.length },
    clients: [],
    wrappers: [],
    environments: [
      { name: 'Production', kind: 'production', baseUrl: 'https://shop.test', baseVar: 'API_URL_PROD' },
      { name: 'Staging', kind: 'staging', baseUrl: '' },
    ],
    variables: [
      { key: 'access_token', secret: true, value: '', evidence: 'runtime value', origin: 'runtime' },
      { key: 'TENANT', secret: false, value: '', evidence: '.env:1', origin: 'env' },
    ],
    headers: [{ key: 'X-Tenant', value: '{{tenant}}' }],
    auth: { kind: 'bearer', evidence: 'src/api.ts:4 config.headers.Authorization = x' },
    endpoints,
    duplicates: [],
    groups: [],
    specFiles: [],
    missing: ['No more to say.', 'Secrets to enter yourself: access_token.'],
    ...extra,
  };
}

let counter = 0;
const ids = () => `id-${++counter}`;
beforeEach(() => {
  counter = 0;
});

describe('planToBundle', () => {
  const login = ep('POST', '/auth/login', 'auth', {
    bodyMode: 'json',
    bodyFields: [
      { key: 'email', example: 'a@b.test' },
      { key: 'password', example: '' },
    ],
    auth: 'public',
    notes: ['Plain fetch call'],
  });
  const refresh = ep('POST', '/auth/refresh', 'auth', { bodyMode: 'unknown' });
  const user = ep('GET', '/users/:id/posts/:postId', 'users', {
    query: ['page'],
    headers: [{ key: 'X-Trace', value: '{{trace}}' }],
    confidence: 'inferred',
    sources: [
      { file: 'src/users.ts', line: 7, evidence: 'api.get(a)' },
      { file: 'src/users.ts', line: 9, evidence: 'api.get(b)' },
    ],
  });
  const dynamic = ep('GET', '/{{tenant}}/items', 'items', { confidence: 'unknown', notes: ['Base from API_URL'] });
  const tokenFlow = { loginEndpointId: login.id, refreshEndpointId: refresh.id, refreshOn: [401], evidence: 'x' };

  it('makes a project, its environments, one folder per group and one request per endpoint', () => {
    const { bundle } = planToBundle(plan([login, refresh, user, dynamic], { auth: { kind: 'bearer', tokenFlow } }), { newId: ids });
    const { project, environments, nodes } = bundle;
    expect(project).toMatchObject({ id: 'id-1', name: 'Shop', sort: 0 });
    expect(project.data).toMatchObject({
      headers: [{ key: 'X-Tenant', value: '{{tenant}}', enabled: true }],
      auth: { type: 'bearer', token: '{{access_token}}' },
      notes: 'Imported from repository analysis (4 endpoints). Review the warnings before relying on it.',
      tokenFlow: { enabled: false, extract: [], refreshOnStatus: [401], loginRequestId: 'id-4', refreshRequestId: 'id-5' },
    });
    expect(environments.map((e) => [e.name, e.kind, e.sort, e.projectId])).toEqual([
      ['Production', 'production', 0, 'id-1'],
      ['Staging', 'staging', 1, 'id-1'],
    ]);
    expect(environments[0]!.variables).toEqual([
      { key: 'base_url', value: 'https://shop.test', enabled: true },
      { key: 'access_token', value: '', enabled: true, secret: true, description: 'runtime value' },
      { key: 'TENANT', value: '', enabled: true, secret: false, description: '.env:1' },
    ]);
    expect(nodes.map((n) => [n.kind, n.name, n.id, n.parentId, n.sort])).toEqual([
      ['collection', 'Shop', 'id-2', null, 0],
      ['folder', 'auth', 'id-3', 'id-2', 1],
      ['request', 'POST /auth/login', 'id-4', 'id-3', 1],
      ['request', 'POST /auth/refresh', 'id-5', 'id-3', 2],
      ['folder', 'users', 'id-6', 'id-2', 2],
      ['request', 'GET /users/:id/posts/:postId', 'id-7', 'id-6', 1],
      ['folder', 'items', 'id-8', 'id-2', 3],
      ['request', 'GET /{{tenant}}/items', 'id-9', 'id-8', 1],
    ]);
    expect(nodes[0]!.data).toMatchObject({ headers: [], auth: { type: 'inherit' }, variables: [] });
    expect(nodes[1]!.data).toMatchObject({ auth: { type: 'inherit' } });
  });

  it('fills each request from its endpoint', () => {
    const { bundle } = planToBundle(plan([login, refresh, user, dynamic]), { newId: ids });
    const requests = Object.fromEntries(bundle.nodes.filter((n) => n.kind === 'request').map((n) => [n.name, n.data]));
    expect(requests['POST /auth/login']).toMatchObject({
      method: 'POST',
      url: '{{base_url}}/auth/login',
      body: { mode: 'json', raw: '{\n  "email": "a@b.test",\n  "password": ""\n}' },
      auth: { type: 'none' },
      description: 'Plain fetch call',
      source: { file: 'src/auth.ts', line: 3, confidence: 'confirmed' },
    });
    expect(requests['POST /auth/refresh']).toMatchObject({ body: { mode: 'none' }, auth: { type: 'inherit' } });
    expect(requests['POST /auth/refresh']!).not.toHaveProperty('description');
    expect(requests['GET /users/:id/posts/:postId']).toMatchObject({
      url: '{{base_url}}/users/:id/posts/:postId',
      params: [{ key: 'page', value: '', enabled: true }],
      pathParams: [
        { key: 'id', value: '', enabled: true },
        { key: 'postId', value: '', enabled: true },
      ],
      headers: [{ key: 'X-Trace', value: '{{trace}}', enabled: true }],
      description: '2 call sites',
      source: { file: 'src/users.ts', line: 7, confidence: 'inferred' },
    });
    expect(requests['GET /{{tenant}}/items']).toMatchObject({ description: 'Base from API_URL' });
  });

  it('turns the missing information into notes and each dynamic path into a warning', () => {
    const { warnings } = planToBundle(plan([login, dynamic]), { newId: ids });
    expect(warnings).toEqual([
      { path: 'repo analysis', message: 'No more to say.', severity: 'info' },
      { path: 'repo analysis', message: 'Secrets to enter yourself: access_token.', severity: 'info' },
      { path: 'GET /{{tenant}}/items', message: DYNAMIC_PATH_WARNING, severity: 'lossy' },
    ]);
  });

  it('imports only the chosen endpoints, with their edits; a token flow loses the ids of requests left out', () => {
    const edited = { ...user, method: 'PURGE', name: 'Purge posts', group: 'admin' };
    const { bundle } = planToBundle(plan([login, refresh, user], { auth: { kind: 'bearer', tokenFlow } }), {
      newId: ids,
      endpoints: [refresh, edited],
    });
    expect(bundle.project.data.tokenFlow).toEqual({ enabled: false, extract: [], refreshOnStatus: [401], refreshRequestId: 'id-4' });
    expect(bundle.nodes.filter((n) => n.kind !== 'collection').map((n) => [n.kind, n.name])).toEqual([
      ['folder', 'auth'],
      ['request', 'POST /auth/refresh'],
      ['folder', 'admin'],
      ['request', 'Purge posts'],
    ]);
    expect(bundle.nodes[4]!.data).toMatchObject({ method: 'PURGE' });
  });

  it('imports no auth and no token flow without an Authorization pattern, and nothing but the collection without endpoints', () => {
    const { bundle } = planToBundle(plan([login], { auth: { kind: 'none' }, headers: [] }), { endpoints: [] });
    expect(bundle.project.data.auth).toEqual({ type: 'none' });
    expect(bundle.project.data).not.toHaveProperty('tokenFlow');
    expect(bundle.project.data.notes).toContain('(1 endpoints)');
    expect(bundle.nodes.map((n) => n.kind)).toEqual(['collection']);
  });
});
