// An in-memory engine for the stores' tests: the data methods the workspace
// and tabs stores call, with the engine's secret blanking, sorted keys and
// deletions that take what belongs to the deleted document with them.
// fakeEngine.test.ts runs one call script through this and the real engine.
import { BackendError } from '../../shell/bridge';

type Json = unknown;

export interface Call {
  method: string;
  params: any;
}

function sortKeys(value: Json): Json {
  if (Array.isArray(value)) return value.map(sortKeys);
  if (value !== null && typeof value === 'object') {
    const out: Record<string, Json> = {};
    for (const k of Object.keys(value as object).sort()) out[k] = sortKeys((value as Record<string, Json>)[k]);
    return out;
  }
  return value;
}

function blankRows(rows: unknown): void {
  if (!Array.isArray(rows)) return;
  for (const row of rows) if (row && typeof row === 'object' && row.secret === true) row.value = '';
}

function clone<T>(v: T): T {
  return v === undefined ? v : JSON.parse(JSON.stringify(v));
}

export class FakeEngine {
  projects = new Map<string, any>();
  environments = new Map<string, any>();
  nodes = new Map<string, any>();
  secrets = new Map<string, string>();
  kv = new Map<string, Json>();
  calls: Call[] = [];
  /** Makes a call fail with this error when it answers one. */
  failWith: (method: string, params: any) => BackendError | undefined = () => undefined;
  /** Makes a call wait for the promise it answers. */
  holdUntil: (method: string, params: any) => Promise<void> | undefined = () => undefined;

  methods(): string[] {
    return this.calls.map((c) => c.method);
  }

  callsOf(method: string): any[] {
    return this.calls.filter((c) => c.method === method).map((c) => c.params);
  }

  async call(method: string, params?: Json): Promise<Json> {
    const p = clone(params ?? null) as any;
    this.calls.push({ method, params: p });
    const hold = this.holdUntil(method, p);
    if (hold) await hold;
    else await Promise.resolve();
    const failure = this.failWith(method, p);
    if (failure) throw failure;
    return sortKeys(this.answer(method, p));
  }

  private list(map: Map<string, any>, projectId: string) {
    return [...map.values()].filter((d) => d.projectId === projectId).sort((a, b) => (a.sort ?? 0) - (b.sort ?? 0));
  }

  private dropSecrets(drop: (projectId: string, ownerId: string) => boolean): void {
    for (const k of [...this.secrets.keys()]) {
      const [projectId = '', ownerId = ''] = k.split('\0');
      if (drop(projectId, ownerId)) this.secrets.delete(k);
    }
  }

  private answer(method: string, p: any): Json {
    switch (method) {
      case 'projects.list':
        return [...this.projects.values()].sort((a, b) => a.sort - b.sort || (a.name < b.name ? -1 : 1));
      case 'projects.upsert':
        blankRows(p.data?.variables);
        this.projects.set(p.id, p);
        return p;
      case 'projects.delete':
        this.projects.delete(p.id);
        for (const map of [this.environments, this.nodes])
          for (const [id, doc] of map) if (doc.projectId === p.id) map.delete(id);
        this.dropSecrets((projectId) => projectId === p.id);
        for (const key of this.kv.keys()) if (key.length > p.id.length && key.endsWith(`:${p.id}`)) this.kv.delete(key);
        return null;
      case 'environments.list':
        return this.list(this.environments, p.projectId);
      case 'environments.upsert':
        blankRows(p.variables);
        this.environments.set(p.id, p);
        return p;
      case 'environments.delete':
        this.environments.delete(p.id);
        this.dropSecrets((_projectId, ownerId) => ownerId === p.id);
        return null;
      case 'nodes.list':
        return this.list(this.nodes, p.projectId);
      case 'nodes.upsert':
        blankRows(p.data?.variables);
        this.nodes.set(p.id, p);
        return p;
      case 'nodes.upsertMany':
        for (const n of p.nodes) {
          blankRows(n.data?.variables);
          this.nodes.set(n.id, n);
        }
        return null;
      case 'nodes.delete': {
        const gone = new Set<string>();
        const take = (id: string) => {
          const node = this.nodes.get(id);
          if (!node) return;
          gone.add(`${node.projectId}\0${id}`);
          this.nodes.delete(id);
          for (const child of [...this.nodes.values()]) if (child.parentId === id) take(child.id);
        };
        take(p.id);
        this.dropSecrets((projectId, ownerId) => gone.has(`${projectId}\0${ownerId}`));
        return null;
      }
      case 'bundle.get':
        return {
          project: this.projects.get(p.projectId) ?? null,
          environments: this.list(this.environments, p.projectId),
          nodes: this.list(this.nodes, p.projectId),
        };
      case 'bundle.put': {
        const projectId = p.project.id;
        this.answer('projects.upsert', p.project);
        for (const map of [this.environments, this.nodes])
          for (const [id, doc] of map) if (doc.projectId === projectId) map.delete(id);
        for (const e of p.environments) this.answer('environments.upsert', e);
        for (const n of p.nodes) this.answer('nodes.upsert', n);
        if (Array.isArray(p.secrets)) {
          this.dropSecrets((owner) => owner === projectId);
          for (const s of p.secrets) this.secrets.set(`${projectId}\0${s.ownerId}\0${s.key}`, s.value);
        }
        return null;
      }
      case 'secrets.set': {
        const k = `${p.projectId}\0${p.ownerId}\0${p.key}`;
        if (typeof p.value === 'string') this.secrets.set(k, p.value);
        else this.secrets.delete(k);
        return null;
      }
      case 'secrets.list':
        return [...this.secrets]
          .map(([k, value]) => k.split('\0').concat(value))
          .filter(([projectId]) => projectId === p.projectId)
          .map(([, ownerId, key, value]) => ({ ownerId, key, value }));
      case 'kv.get':
        return this.kv.has(p.key) ? clone(this.kv.get(p.key)) : null;
      case 'kv.set':
        if (p.value === null || p.value === undefined) this.kv.delete(p.key);
        else this.kv.set(p.key, p.value);
        return null;
      default:
        throw new BackendError('unknown_method', `unknown method ${method}`);
    }
  }
}
