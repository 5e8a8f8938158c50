import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Environment, Node, VariableRow } from '../documents';
import { defaultCollectionData, defaultFolderData, defaultProjectData, defaultRequestData } from '../documents';
import { FakeEngine } from '../../tests/support/fakeEngine';

const engine = vi.hoisted(() => ({ current: undefined as unknown as { call(m: string, p?: unknown): Promise<unknown> } }));

vi.mock('../bridge', () => {
  class BackendError extends Error {
    code: string;
    constructor(code: string, message: string) {
      super(message);
      this.code = code;
    }
  }
  return { BackendError, callBackend: (method: string, params?: unknown) => engine.current.call(method, params) };
});

const ws = await import('./index');
const { BackendError } = await import('../bridge');

let fake: FakeEngine;

beforeEach(() => {
  fake = new FakeEngine();
  engine.current = fake;
  ws.workspaceStore.setState(ws.initialWorkspaceState(), true);
});

function project(id: string, name: string, sort = 0) {
  return { id, name, sort, data: defaultProjectData() };
}

function env(id: string, name: string, sort: number, kind: Environment['kind'], variables: VariableRow[]): Environment {
  return { id, projectId: 'p1', name, kind, sort, variables };
}

function row(key: string, value = '', secret = false): VariableRow {
  return secret ? { key, value, enabled: true, secret } : { key, value, enabled: true };
}

function seed(envs: Environment[], nodes: Node[] = []) {
  fake.projects.set('p1', project('p1', 'One'));
  for (const e of envs) fake.environments.set(e.id, structuredClone(e));
  for (const n of nodes) fake.nodes.set(n.id, structuredClone(n));
}

async function openSeeded(envs: Environment[], nodes: Node[] = []) {
  seed(envs, nodes);
  await ws.openProject('p1');
  fake.calls = [];
}

const state = () => ws.workspaceStore.getState();

describe('boot', () => {
  it('boots an empty workspace without opening anything', async () => {
    await ws.loadWorkspace();
    expect(state()).toMatchObject({ ready: true, projectId: null, projects: [] });
    expect(state().loadError).toBeUndefined();
    expect(fake.methods().sort()).toEqual(['kv.get', 'kv.get', 'projects.list']);
  });

  it('opens the first project when the remembered one is gone, and picks a non-production environment', async () => {
    fake.projects.set('p0', project('p0', 'Zero', 0));
    fake.projects.set('p1', project('p1', 'One', 1));
    fake.kv.set('lastProject', 'gone');
    fake.kv.set('globals', [row('token', '', true)]);
    fake.projects.set('p0', project('p0', 'Zero', 0));
    fake.environments.set('e1', { ...env('e1', 'Production', 0, 'production', []), projectId: 'p0' });
    fake.environments.set('e2', { ...env('e2', 'Staging', 1, 'staging', []), projectId: 'p0' });
    fake.secrets.set('__global__\0global\0token', 's3cret');
    await ws.loadWorkspace();
    expect(state()).toMatchObject({ ready: true, projectId: 'p0', envId: 'e2' });
    expect(state().globals).toEqual([row('token', '', true)]);
    expect(ws.fillSecretValues(state().globals, 'global')[0]!.value).toBe('s3cret');
    await Promise.resolve();
    expect(fake.kv.get('lastProject')).toBe('p0');
  });

  it('records the failure and still ends the boot', async () => {
    fake.failWith = (m) => (m === 'projects.list' ? new BackendError('db', 'disk I/O error') : undefined);
    await ws.loadWorkspace();
    expect(state()).toMatchObject({ ready: true, loadError: 'disk I/O error' });
  });
});

describe('openProject', () => {
  it('chooses the remembered environment, else the first non-production one, else the first', async () => {
    const prodOnly = [env('a', 'Prod A', 0, 'production', []), env('b', 'Prod B', 1, 'production', [])];
    await openSeeded(prodOnly);
    expect(state().envId).toBe('a');
    fake.kv.set('lastEnv:p1', 'b');
    await ws.openProject('p1');
    expect(state().envId).toBe('b');
  });

  it('remembers the chosen environment, forgets it on none, and falls back when the active one is deleted', async () => {
    await openSeeded([env('a', 'Dev', 0, 'development', []), env('b', 'Stage', 1, 'staging', [])]);
    ws.setActiveEnvironment('b');
    expect(state().envId).toBe('b');
    await Promise.resolve();
    expect(fake.kv.get('lastEnv:p1')).toBe('b');
    ws.setActiveEnvironment(null);
    await Promise.resolve();
    expect(fake.kv.has('lastEnv:p1')).toBe(false);
    ws.setActiveEnvironment('b');
    await ws.deleteEnvironment('b');
    expect(state().envId).toBe('a');
    await ws.deleteEnvironment('a');
    expect(state().envId).toBeNull();
  });

  it('aligns the keys of the environments in the engine, one after another, without copying target or secret values', async () => {
    seed([
      env('e1', 'Dev', 0, 'development', [row('base_url', 'http://dev'), row('region', 'eu'), row('key', 'x', true)]),
      env('e2', 'Prod', 1, 'production', [row('base_url', 'http://prod')]),
    ]);
    await ws.openProject('p1');
    const upserts = fake.callsOf('environments.upsert');
    expect(upserts).toHaveLength(1);
    expect(upserts[0].id).toBe('e2');
    expect(upserts[0].variables).toEqual([
      row('base_url', 'http://prod'),
      { key: 'region', value: 'eu', enabled: true, secret: false },
      { key: 'key', value: '', enabled: true, secret: true },
    ]);
    expect(state().environments.map((e) => e.variables.length)).toEqual([3, 3]);
  });

  it('lets the later of two quick opens win whatever order the answers come in', async () => {
    fake.projects.set('pA', project('pA', 'A'));
    fake.projects.set('pB', project('pB', 'B'));
    fake.nodes.set('nA', { id: 'nA', projectId: 'pA', parentId: null, kind: 'collection', name: 'A', sort: 0, data: defaultCollectionData() });
    let releaseA!: () => void;
    const gate = new Promise<void>((r) => (releaseA = r));
    fake.holdUntil = (m, p) => (m === 'nodes.list' && p.projectId === 'pA' ? gate : undefined);
    const a = ws.openProject('pA');
    await ws.openProject('pB');
    releaseA();
    await a;
    expect(state().projectId).toBe('pB');
    expect(state().nodes).toEqual({});
  });
});

describe('secret values', () => {
  const base = () => [env('e1', 'Dev', 0, 'development', [row('token', '', true), row('user', 'bob')])];

  beforeEach(() => {
    fake.secrets.set('p1\0e1\0token', 'old');
  });

  it('keeps the stored secret when the value was left empty', async () => {
    await openSeeded(base());
    await ws.saveEnvironment(env('e1', 'Dev', 0, 'development', [row('token', '', true), row('user', 'alice')]));
    expect(fake.methods()).toEqual(['environments.upsert']);
    expect(fake.secrets.get('p1\0e1\0token')).toBe('old');
  });

  it('writes a changed value apart and stores the document blanked; removal deletes it', async () => {
    await openSeeded(base());
    await ws.saveEnvironment(env('e1', 'Dev', 0, 'development', [row('token', 'new', true), row('user', 'bob')]));
    expect(fake.methods()).toEqual(['secrets.set', 'environments.upsert']);
    expect(fake.callsOf('secrets.set')[0]).toEqual({ projectId: 'p1', ownerId: 'e1', key: 'token', value: 'new' });
    expect(fake.callsOf('environments.upsert')[0].variables[0].value).toBe('');
    expect(state().secrets[ws.secretKey('e1', 'token')]).toBe('new');

    fake.calls = [];
    await ws.saveEnvironment(env('e1', 'Dev', 0, 'development', [row('token', 'new', false), row('user', 'bob')]));
    expect(fake.callsOf('secrets.set')[0]).toEqual({ projectId: 'p1', ownerId: 'e1', key: 'token', value: null });
    expect(state().secrets[ws.secretKey('e1', 'token')]).toBeUndefined();
  });

  it('writes no document and keeps the map when a secret write fails', async () => {
    await openSeeded(base());
    fake.failWith = (m) => (m === 'secrets.set' ? new BackendError('keychain', 'locked') : undefined);
    await expect(
      ws.saveEnvironment(env('e1', 'Dev', 0, 'development', [row('token', 'new', true)])),
    ).rejects.toMatchObject({ code: 'keychain', message: 'locked' });
    expect(fake.callsOf('environments.upsert')).toHaveLength(0);
    expect(state().secrets[ws.secretKey('e1', 'token')]).toBe('old');
  });

  it('saves globals under the global secret project and a blanked key-value row', async () => {
    await ws.saveGlobals([row('api', 'g1', true), row('x', '1')]);
    expect(fake.calls).toEqual([
      { method: 'secrets.set', params: { projectId: '__global__', ownerId: 'global', key: 'api', value: 'g1' } },
      { method: 'kv.set', params: { key: 'globals', value: [row('api', '', true), row('x', '1')] } },
    ]);
    expect(state().secrets[ws.secretKey('global', 'api')]).toBe('g1');
  });

  it('keeps a project secret whose value was left empty', async () => {
    const p = project('p1', 'One');
    p.data.variables = [row('pw', '', true)];
    fake.projects.set('p1', structuredClone(p));
    fake.secrets.set('p1\0p1\0pw', 'kept');
    await ws.loadWorkspace();
    fake.calls = [];
    await ws.saveProject({ ...p, name: 'Renamed' });
    expect(fake.methods()).toEqual(['projects.upsert']);
    expect(fake.secrets.get('p1\0p1\0pw')).toBe('kept');
    expect(state().projects[0]!.name).toBe('Renamed');
  });
});

describe('environment keys', () => {
  const three = () => [
    env('e1', 'Dev', 0, 'development', [row('a', '1'), row('b', '2')]),
    env('e2', 'Stage', 1, 'staging', [row('a', 'x'), row('b', 'y')]),
    env('e3', 'Prod', 2, 'production', [row('a', 'p'), row('b', 'q')]),
  ];

  it('renames one key in every environment and keeps their values', async () => {
    await openSeeded(three());
    await ws.saveEnvironment(env('e1', 'Dev', 0, 'development', [row('alpha', '1'), row('b', '2')]));
    expect(fake.callsOf('environments.upsert').map((e) => e.id)).toEqual(['e1', 'e2', 'e3']);
    expect(fake.environments.get('e2').variables).toEqual([row('alpha', 'x'), row('b', 'y')]);
    expect(fake.environments.get('e3').variables).toEqual([row('alpha', 'p'), row('b', 'q')]);
  });

  it('treats two renames as removals and empty additions', async () => {
    await openSeeded(three());
    await ws.saveEnvironment(env('e1', 'Dev', 0, 'development', [row('c', '1'), row('d', '2')]));
    const blank = (key: string) => ({ key, value: '', enabled: true, secret: false });
    expect(fake.environments.get('e2').variables).toEqual([blank('c'), blank('d')]);
  });

  it('adds a new secret key to the others as an empty secret row', async () => {
    await openSeeded(three());
    await ws.saveEnvironment(env('e1', 'Dev', 0, 'development', [row('a', '1'), row('b', '2'), row('tok', 'v', true)]));
    expect(fake.environments.get('e3').variables[2]).toEqual({ key: 'tok', value: '', enabled: true, secret: true });
    expect(fake.callsOf('secrets.set')).toEqual([{ projectId: 'p1', ownerId: 'e1', key: 'tok', value: 'v' }]);
  });

  it('starts a new environment with the first one keys, without its target values', async () => {
    await openSeeded([env('e1', 'Dev', 0, 'development', [row('base_url', 'http://x'), row('region', 'eu')])]);
    const created = await ws.createEnvironment('QA');
    expect(created.variables).toEqual([
      { key: 'base_url', value: '', enabled: true, secret: false },
      { key: 'region', value: 'eu', enabled: true, secret: false },
    ]);
    expect(created).toMatchObject({ kind: 'development', sort: 1, projectId: 'p1' });
    expect(fake.methods()).toEqual(['environments.upsert']);
  });
});

describe('nodes', () => {
  const n = (id: string, kind: Node['kind'], parentId: string | null, sort: number, name = id): Node =>
    ({
      id,
      projectId: 'p1',
      parentId,
      kind,
      name,
      sort,
      data: kind === 'collection' ? defaultCollectionData() : kind === 'folder' ? defaultFolderData() : defaultRequestData(),
    }) as Node;
  const tree = () => [
    n('c1', 'collection', null, 0),
    n('f1', 'folder', 'c1', 0),
    n('f2', 'folder', 'f1', 0),
    n('r1', 'request', 'c1', 1),
    n('r2', 'request', 'c1', 2),
  ];

  it('ignores moves that would break the tree', async () => {
    await openSeeded([], tree());
    await ws.moveNode('f1', 'f2', 0);
    await ws.moveNode('f1', 'f1', 0);
    await ws.moveNode('r1', null, 0);
    await ws.moveNode('c1', 'f1', 0);
    expect(fake.calls).toEqual([]);
  });

  it('inserts at the clamped index and renumbers the new parent children in one write', async () => {
    await openSeeded([], tree());
    await ws.moveNode('r2', 'c1', 0);
    expect(fake.methods()).toEqual(['nodes.upsertMany']);
    expect(ws.childNodes(state().nodes, 'c1').map((x) => [x.id, x.sort])).toEqual([
      ['r2', 0],
      ['f1', 1],
      ['r1', 2],
    ]);
    await ws.moveNode('r1', 'f2', 99);
    expect(state().nodes.r1).toMatchObject({ parentId: 'f2', sort: 0 });
    expect(ws.nodeAncestors(state().nodes, 'r1').map((x) => x.id)).toEqual(['c1', 'f1', 'f2']);
  });

  it('indexes the children of every node in the order childNodes gives them', async () => {
    // Ties on sort fall back to the name; a node whose parent is gone is listed under that id.
    await openSeeded([], [...tree(), n('r3', 'request', 'c1', 1, 'a'), n('c0', 'collection', null, 0, 'Zeta'), n('o1', 'request', 'gone', 0)]);
    const nodes = state().nodes;
    const index = ws.childIndex(nodes);
    for (const parentId of [null, 'gone', ...Object.keys(nodes)]) expect(index.get(parentId) ?? []).toEqual(ws.childNodes(nodes, parentId));
    expect(index.get('c1')?.map((x) => x.id)).toEqual(['f1', 'r3', 'r1', 'r2']);
  });

  it('duplicates a collection with its subtree and secret values right after the source', async () => {
    const c = n('c1', 'collection', null, 0, 'API') as Extract<Node, { kind: 'collection' }>;
    c.data.variables = [row('key', '', true), row('plain', 'v')];
    fake.secrets.set('p1\0c1\0key', 'k');
    await openSeeded([], [c, n('c2', 'collection', null, 1), n('f1', 'folder', 'c1', 0), n('r1', 'request', 'f1', 0)]);
    const copy = await ws.duplicateNode('c1');
    expect(copy).toMatchObject({ name: 'API copy', sort: 0.5, parentId: null });
    expect(fake.methods()).toEqual(['nodes.upsertMany', 'secrets.set']);
    expect(fake.callsOf('nodes.upsertMany')[0].nodes).toHaveLength(3);
    expect(fake.callsOf('secrets.set')[0]).toEqual({ projectId: 'p1', ownerId: copy!.id, key: 'key', value: 'k' });
    expect(ws.childNodes(state().nodes, null).map((x) => x.name)).toEqual(['API', 'API copy', 'c2']);
    const folderCopy = ws.childNodes(state().nodes, copy!.id)[0]!;
    expect(ws.childNodes(state().nodes, folderCopy.id).map((x) => x.name)).toEqual(['r1']);
    expect(state().secrets[ws.secretKey(copy!.id, 'key')]).toBe('k');
  });

  it('creates nodes as the last child and deletes whole subtrees', async () => {
    await openSeeded([], tree());
    const r = await ws.createNode('request', 'New', 'c1');
    expect(r).toMatchObject({ parentId: 'c1', sort: 3, kind: 'request' });
    const c = await ws.createNode('collection', 'Top', 'c1');
    expect(c).toMatchObject({ parentId: null, sort: 1 });
    await ws.deleteNode('f1');
    expect(Object.keys(state().nodes).sort()).toEqual(['c1', c.id, 'r1', 'r2', r.id].sort());
  });
});

describe('projects', () => {
  it('creates a project with starter content and opens it', async () => {
    const p = await ws.createProject('Shop');
    expect(fake.methods()).toEqual([
      'projects.upsert',
      'environments.upsert',
      'environments.upsert',
      'nodes.upsert',
      'environments.list',
      'nodes.list',
      'secrets.list',
      'secrets.list',
      'kv.get',
      'kv.set',
    ]);
    expect(state().projectId).toBe(p.id);
    expect(state().environments.map((e) => [e.name, e.kind])).toEqual([
      ['Development', 'development'],
      ['Production', 'production'],
    ]);
    expect(Object.values(state().nodes).map((x) => x.name)).toEqual(['Requests']);
  });

  it('duplicates a project under fresh ids with its secrets and token flow', async () => {
    const p = project('p1', 'One');
    p.data.tokenFlow = { enabled: true, loginRequestId: 'r1', refreshRequestId: 'missing', extract: [], refreshOnStatus: [401] };
    fake.projects.set('p1', p);
    fake.environments.set('e1', env('e1', 'Dev', 0, 'development', [row('t', '', true)]));
    fake.nodes.set('c1', { id: 'c1', projectId: 'p1', parentId: null, kind: 'collection', name: 'C', sort: 0, data: defaultCollectionData() });
    fake.nodes.set('r1', { id: 'r1', projectId: 'p1', parentId: 'c1', kind: 'request', name: 'Login', sort: 0, data: defaultRequestData() });
    fake.secrets.set('p1\0e1\0t', 'tv');
    await ws.loadWorkspace();
    const copy = await ws.duplicateProject('p1', 'One copy');
    const put = fake.callsOf('bundle.put')[0];
    const newR1 = put.nodes.find((x: Node) => x.name === 'Login');
    const newC1 = put.nodes.find((x: Node) => x.name === 'C');
    expect(newR1.parentId).toBe(newC1.id);
    expect(put.project.data.tokenFlow.loginRequestId).toBe(newR1.id);
    expect(put.project.data.tokenFlow).not.toHaveProperty('refreshRequestId');
    expect(put.secrets).toEqual([{ ownerId: put.environments[0].id, key: 't', value: 'tv' }]);
    expect(state().projectId).toBe(copy.id);
    expect(state().projects.map((x) => x.name)).toEqual(['One', 'One copy']);
    expect(fillEnv()).toBe('tv');
    function fillEnv() {
      const e = state().environments[0]!;
      return ws.fillSecretValues(e.variables, e.id)[0]!.value;
    }
  });

  it('opens the first remaining project when the open one is deleted, and clears when none is left', async () => {
    fake.projects.set('p1', project('p1', 'One', 0));
    fake.projects.set('p2', project('p2', 'Two', 1));
    await ws.loadWorkspace();
    await ws.deleteProject('p1');
    expect(state().projectId).toBe('p2');
    await ws.deleteProject('p2');
    expect(state()).toMatchObject({ projectId: null, projects: [], environments: [], nodes: {} });
  });
});
