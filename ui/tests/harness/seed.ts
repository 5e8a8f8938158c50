// Seeding a workspace and reading it back, through the engine's own methods:
// records are built the way the interface builds them (its default
// documents) and stored with the same rpc calls.
import {
  defaultCollectionData,
  defaultFolderData,
  defaultProjectData,
  defaultRequestData,
  GLOBAL_SECRET_OWNER,
  GLOBAL_SECRET_PROJECT,
  newId,
} from '../../shell/documents';
import type {
  Bundle,
  CollectionNode,
  Environment,
  FolderNode,
  HistoryEntry,
  Node,
  Project,
  RequestData,
  RequestNode,
  SecretEntry,
  VariableRow,
} from '../../shell/documents';

/** Calls one engine method; resolves with its result, rejects with its error. */
export type Rpc = <T = unknown>(method: string, params?: unknown) => Promise<T>;

/** A cookie as the engine's jar lists it. */
export type CookieRecord = Record<string, unknown> & { name: string; value: string; domain: string; path: string };

function nextSort(siblings: { sort: number }[]): number {
  return siblings.reduce((max, s) => Math.max(max, s.sort + 1), 0);
}

/** Stores records through `rpc`; each call answers the record as stored. */
export class Seeder {
  constructor(private readonly rpc: Rpc) {}

  /** A project with the default data; `sort` after the existing ones. */
  async project(fields: Partial<Project> = {}): Promise<Project> {
    const projects = await this.rpc<Project[]>('projects.list');
    const project: Project = {
      id: newId(),
      name: 'Project',
      sort: projects.length,
      data: defaultProjectData(),
      ...fields,
    };
    return this.rpc<Project>('projects.upsert', project);
  }

  /** An environment of the project (kind "development" unless given). */
  async environment(projectId: string, fields: Partial<Environment> = {}): Promise<Environment> {
    const existing = await this.rpc<Environment[]>('environments.list', { projectId });
    const env: Environment = {
      id: newId(),
      projectId,
      name: 'Development',
      kind: 'development',
      sort: existing.length,
      variables: [],
      ...fields,
    };
    return this.rpc<Environment>('environments.upsert', env);
  }

  /** A collection at the top of the project's tree. */
  async collection(projectId: string, fields: Partial<CollectionNode> = {}): Promise<CollectionNode> {
    return this.node<CollectionNode>(
      { id: newId(), projectId, parentId: null, kind: 'collection', name: 'Collection', data: defaultCollectionData() },
      fields,
    );
  }

  /** A folder inside a collection or folder. */
  async folder(parent: Node, fields: Partial<FolderNode> = {}): Promise<FolderNode> {
    return this.node<FolderNode>(
      {
        id: newId(),
        projectId: parent.projectId,
        parentId: parent.id,
        kind: 'folder',
        name: 'Folder',
        data: defaultFolderData(),
      },
      fields,
    );
  }

  /** A request inside a collection or folder; `data` is laid over the default request. */
  async request(
    parent: Node,
    data: Partial<RequestData> = {},
    fields: Partial<RequestNode> = {},
  ): Promise<RequestNode> {
    return this.node<RequestNode>(
      {
        id: newId(),
        projectId: parent.projectId,
        parentId: parent.id,
        kind: 'request',
        name: 'Request',
        data: defaultRequestData(data),
      },
      fields,
    );
  }

  /** A secret value of an owner (a project, environment or collection id, or "global" with project "__global__"). */
  async secret(projectId: string, ownerId: string, key: string, value: string): Promise<void> {
    await this.rpc('secrets.set', { projectId, ownerId, key, value });
  }

  /** The global variables; the values of secret rows are stored apart and blanked in the list. */
  async globals(rows: VariableRow[]): Promise<void> {
    for (const row of rows) {
      if (row.secret === true && row.key !== '') {
        await this.secret(GLOBAL_SECRET_PROJECT, GLOBAL_SECRET_OWNER, row.key, row.value);
      }
    }
    await this.kv('globals', rows.map((r) => (r.secret === true ? { ...r, value: '' } : r)));
  }

  /** A history entry of the project (a GET of a draft answered 200 unless given). */
  async history(projectId: string, fields: Partial<HistoryEntry> = {}): Promise<HistoryEntry> {
    const url = fields.url ?? 'http://127.0.0.1:9/';
    const method = fields.method ?? 'GET';
    const entry: HistoryEntry = {
      id: newId(),
      projectId,
      environmentId: null,
      requestId: 'draft',
      createdAt: new Date().toISOString(),
      method,
      url,
      status: 200,
      durationMs: 12,
      size: 0,
      request: defaultRequestData({ method, url }),
      ...fields,
    };
    await this.rpc('history.add', entry);
    return entry;
  }

  /**
   * Cookies in the project's jar, the way they get there: a real `http.send`
   * of GET `url`, whose server answers with Set-Cookie. Answers the jar.
   */
  async cookies(projectId: string, url: string): Promise<CookieRecord[]> {
    const answer = await this.rpc<{ ok?: { status: number }; err?: { kind: string; message: string } }>('http.send', {
      id: newId(),
      projectId,
      method: 'GET',
      url,
      body: { kind: 'none' },
    });
    if (answer.err) throw new Error(`seeding cookies from ${url} failed: ${answer.err.kind}: ${answer.err.message}`);
    return this.rpc<CookieRecord[]>('cookies.list', { projectId });
  }

  /** One key-value setting (for example "lastProject" or "tabs:<projectId>"). */
  async kv(key: string, value: unknown): Promise<void> {
    await this.rpc('kv.set', { key, value });
  }

  private async node<T extends Node>(base: Omit<T, 'sort'>, fields: Partial<T>): Promise<T> {
    const draft = { ...base, ...fields };
    const siblings = (await this.rpc<Node[]>('nodes.list', { projectId: draft.projectId })).filter(
      (n) => n.parentId === draft.parentId,
    );
    return this.rpc<T>('nodes.upsert', { sort: nextSort(siblings), ...draft });
  }
}

/** Reads the engine's state back, to assert what the page stored. */
export class Reader {
  constructor(private readonly rpc: Rpc) {}

  projects(): Promise<Project[]> {
    return this.rpc('projects.list');
  }
  environments(projectId: string): Promise<Environment[]> {
    return this.rpc('environments.list', { projectId });
  }
  nodes(projectId: string): Promise<Node[]> {
    return this.rpc('nodes.list', { projectId });
  }
  /** The project's requests, by name. */
  async requests(projectId: string): Promise<Map<string, RequestNode>> {
    const nodes = await this.nodes(projectId);
    return new Map(nodes.filter((n): n is RequestNode => n.kind === 'request').map((n) => [n.name, n]));
  }
  secrets(projectId: string): Promise<SecretEntry[]> {
    return this.rpc('secrets.list', { projectId });
  }
  history(projectId: string, filter: { query?: string; method?: string; status?: string; limit?: number } = {}) {
    return this.rpc<HistoryEntry[]>('history.list', { projectId, ...filter });
  }
  cookies(projectId: string): Promise<CookieRecord[]> {
    return this.rpc('cookies.list', { projectId });
  }
  kv<T = unknown>(key: string): Promise<T | null> {
    return this.rpc('kv.get', { key });
  }
  bundle(projectId: string): Promise<Bundle> {
    return this.rpc('bundle.get', { projectId });
  }
}
