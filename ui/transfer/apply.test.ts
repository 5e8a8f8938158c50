// applyImport against the real engine on a private data folder.
import { afterAll, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { EngineProcess } from '../tests/support/engine';
import { defaultProjectData, defaultRequestData } from '../shell/documents';
import type { Bundle, Environment, Node, Project, SecretEntry } from '../shell/documents';

const engine = vi.hoisted(() => ({ current: undefined as unknown as EngineProcess, calls: [] as string[] }));

vi.mock('../shell/bridge', async (original) => {
  const real = await original<typeof import('../shell/bridge')>();
  return {
    ...real,
    callBackend: async (method: string, params?: unknown) => {
      engine.calls.push(method);
      try {
        return await engine.current.call(method, params ?? null);
      } catch (err) {
        const e = err as { code?: string; message?: string };
        throw new real.BackendError(e.code ?? 'error', e.message ?? String(err));
      }
    },
  };
});

const { applyImport } = await import('./apply');
const { exportWorkspace, importWorkspace } = await import('./workspace');
const ws = await import('../shell/workspace');

function shop(): Bundle {
  const data = defaultProjectData();
  data.variables = [{ key: 'pw', value: 'p4ssword', enabled: true, secret: true }];
  data.settings.syncDir = '/home/me/team';
  data.tokenFlow = { enabled: true, loginRequestId: 'login', extract: [{ from: 'body', path: '$.t', to: 'tok' }], refreshOnStatus: [401] };
  return {
    project: { id: 'old-p', name: 'Shop', sort: 0, data },
    environments: [{ id: 'old-e', projectId: 'old-p', name: 'Dev', kind: 'development', sort: 0, variables: [{ key: 'k', value: 'v4lue', enabled: true, secret: true }] }],
    nodes: [
      { id: 'col', projectId: 'old-p', parentId: null, kind: 'collection', name: 'API', sort: 0, data: { variables: [], auth: { type: 'none' }, headers: [], scripts: { pre: '', post: '' } } },
      { id: 'login', projectId: 'old-p', parentId: 'col', kind: 'request', name: 'Login', sort: 0, data: defaultRequestData({ method: 'POST', url: '/login' }) },
    ],
  };
}

beforeAll(async () => {
  engine.current = await EngineProcess.start();
});
afterAll(async () => {
  await engine.current?.stop();
});
beforeEach(() => {
  engine.calls = [];
});

describe('applyImport', () => {
  it('imports the same workspace file twice as two projects with fresh ids and no secrets', async () => {
    const file = JSON.stringify(exportWorkspace([shop()]));
    const [bundle] = importWorkspace(file).projects;
    const first = await applyImport(bundle!, { mode: 'new' });
    const second = await applyImport(bundle!, { mode: 'new' });
    expect(first).not.toBe(second);
    const a = await engine.current.call<Bundle>('bundle.get', { projectId: first });
    const b = await engine.current.call<Bundle>('bundle.get', { projectId: second });
    expect(a.nodes.map((n) => n.name).sort()).toEqual(['API', 'Login']);
    expect(b.nodes.map((n) => n.name).sort()).toEqual(['API', 'Login']);
    const ids = [a, b].flatMap((x) => [x.project.id, ...x.environments.map((e) => e.id), ...x.nodes.map((n) => n.id)]);
    expect(new Set(ids).size).toBe(ids.length);
    expect(ids).not.toContain('old-p');
    const login = a.nodes.find((n) => n.name === 'Login')!;
    expect(a.project.data.tokenFlow!.loginRequestId).toBe(login.id);
    expect(login.parentId).toBe(a.nodes.find((n) => n.kind === 'collection')!.id);
    expect(a.project.data.settings.syncDir).toBeUndefined();
    expect(a.project.sort).toBe(0);
    expect(b.project.sort).toBe(1);
    expect(ws.workspaceStore.getState().projectId).toBe(second);
    expect(await engine.current.call<SecretEntry[]>('secrets.list', { projectId: first })).toEqual([]);
    expect(JSON.stringify([a, b])).not.toMatch(/p4ssword|v4lue/);
  });

  it('drops a sync folder carried in a bundle applied as new', async () => {
    const id = await applyImport(shop(), { mode: 'new' });
    const stored = await engine.current.call<Bundle>('bundle.get', { projectId: id });
    expect(stored.project.data.settings.syncDir).toBeUndefined();
    expect(stored.project.data.settings.defaultTimeoutMs).toBe(30000);
    expect(stored.project.data.variables).toEqual([{ key: 'pw', value: '', enabled: true, secret: true }]);
  });

  it('merges environments and nodes after what the open project holds, in one nodes call', async () => {
    const target: Project = { id: 'target', name: 'Target', sort: 9, data: defaultProjectData() };
    const roots: Node[] = [0, 1, 2].map((i) => ({ id: `root${i}`, projectId: 'target', parentId: null, kind: 'collection', name: `C${i}`, sort: i, data: { variables: [], auth: { type: 'none' }, headers: [], scripts: { pre: '', post: '' } } }));
    const envs: Environment[] = [{ id: 'te', projectId: 'target', name: 'Prod', kind: 'production', sort: 0, variables: [] }];
    await engine.current.call('bundle.put', { project: target, environments: envs, nodes: roots });
    await ws.reloadProjects();
    await ws.openProject('target');
    engine.calls = [];
    const id = await applyImport(shop(), { mode: 'merge' });
    expect(id).toBe('target');
    expect(engine.calls.filter((m) => m === 'nodes.upsertMany')).toHaveLength(1);
    const stored = await engine.current.call<Bundle>('bundle.get', { projectId: 'target' });
    const merged = stored.nodes.find((n) => n.name === 'API')!;
    expect(merged.sort).toBe(3);
    expect(stored.nodes.find((n) => n.name === 'Login')!.sort).toBe(0);
    expect(stored.environments.map((e) => [e.name, e.sort])).toEqual([['Prod', 0], ['Dev', 1]]);
    expect(stored.project.data.tokenFlow).toBeUndefined();
    expect(stored.project.name).toBe('Target');
  });

  it('refuses a merge without a project', async () => {
    ws.workspaceStore.setState({ projectId: null });
    await expect(applyImport(shop(), { mode: 'merge' })).rejects.toThrow('Open a project before adding to it.');
  });
});
