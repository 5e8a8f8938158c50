// Every change to projects, environments, nodes, global variables and secret
// values: written to the engine first, then into the store's copy.
import { BackendError, callBackend } from '../bridge';
import type { EngineMethod, ParamsArgs } from '../engineMethods';
import {
  defaultCollectionData,
  defaultFolderData,
  defaultProjectData,
  defaultRequestData,
  GLOBAL_SECRET_OWNER,
  GLOBAL_SECRET_PROJECT,
  newId,
} from '../documents';
import type {
  Bundle,
  CollectionNode,
  Environment,
  EnvironmentKind,
  Node,
  NodeKind,
  Project,
  RequestData,
  SecretEntry,
  VariableRow,
} from '../documents';
import {
  alignedRow,
  alignEnvironmentKeys,
  blankSecretValues,
  childNodes,
  fillSecretValues,
  isInSubtree,
  ordered,
  secretKey,
  subtreeIds,
} from './selectors';
import { workspaceStore } from './state';

const GLOBALS_KEY = 'globals';
const LAST_PROJECT_KEY = 'lastProject';
const lastEnvKey = (projectId: string) => `lastEnv:${projectId}`;

const get = () => workspaceStore.getState();
const set = workspaceStore.setState;

/** Counts `openProject` calls; an open that finds a later one started gives way. */
let openNumber = 0;

function background<M extends EngineMethod>(method: M, ...args: ParamsArgs<M>): void {
  callBackend(method, ...args).catch(() => {
    // remembered choices are best effort
  });
}

function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** The global secrets of the current map, for when the open project goes away. */
function globalSecretsOnly(secrets: Record<string, string>): Record<string, string> {
  const prefix = secretKey(GLOBAL_SECRET_OWNER, '');
  const out: Record<string, string> = {};
  for (const [k, v] of Object.entries(secrets)) if (k.startsWith(prefix)) out[k] = v;
  return out;
}

function clearOpenProject(): void {
  openNumber += 1;
  set((s) => ({
    projectId: null,
    environments: [],
    envId: null,
    nodes: {},
    secrets: globalSecretsOnly(s.secrets),
  }));
}

// ---- secret values ---------------------------------------------------------

/**
 * Writes the secret values that changed between the previous and the new rows
 * and answers the new rows with secret values blanked, ready for the document.
 * An empty value on a secret row never clears a stored secret.
 */
async function writeSecretValues(
  projectId: string,
  ownerId: string,
  previous: VariableRow[],
  next: VariableRow[],
): Promise<VariableRow[]> {
  const held = get().secrets;
  const scheduled = new Map<string, string | null>();
  const stillSecret = new Set<string>();
  for (const row of next) {
    if (row.secret !== true || row.key === '') continue;
    stillSecret.add(row.key);
    if (row.value !== '' && row.value !== held[secretKey(ownerId, row.key)]) {
      scheduled.set(row.key, row.value);
    }
  }
  for (const row of previous) {
    if (row.secret === true && row.key !== '' && !stillSecret.has(row.key)) scheduled.set(row.key, null);
  }
  await Promise.all(
    [...scheduled].map(([key, value]) => callBackend('secrets.set', { projectId, ownerId, key, value })),
  );
  if (scheduled.size > 0 && (ownerId === GLOBAL_SECRET_OWNER || projectId === get().projectId)) {
    set((s) => {
      const secrets = { ...s.secrets };
      for (const [key, value] of scheduled) {
        const k = secretKey(ownerId, key);
        if (value === null) delete secrets[k];
        else secrets[k] = value;
      }
      return { secrets };
    });
  }
  return blankSecretValues(next);
}

// ---- boot and projects -----------------------------------------------------

/** The boot load: the project list, the globals and the last project. Never rejects. */
export async function loadWorkspace(): Promise<void> {
  try {
    const [projects, globals, lastProject] = await Promise.all([
      callBackend('projects.list'),
      callBackend('kv.get', { key: GLOBALS_KEY }),
      callBackend('kv.get', { key: LAST_PROJECT_KEY }),
    ]);
    const list = Array.isArray(projects) ? projects : [];
    set({ projects: ordered(list), globals: Array.isArray(globals) ? (globals as VariableRow[]) : [] });
    const chosen = list.find((p) => p.id === lastProject) ?? list[0];
    if (chosen) await openProject(chosen.id);
    set({ ready: true });
  } catch (err) {
    set({ ready: true, loadError: errorMessage(err) });
  }
}

/** Opens a project: its environments (aligned), nodes and secrets. A later call wins. */
export async function openProject(projectId: string): Promise<void> {
  const number = ++openNumber;
  const [environments, nodes, projectSecrets, globalSecrets, lastEnv] = await Promise.all([
    callBackend('environments.list', { projectId }),
    callBackend('nodes.list', { projectId }),
    callBackend('secrets.list', { projectId }),
    callBackend('secrets.list', { projectId: GLOBAL_SECRET_PROJECT }),
    callBackend('kv.get', { key: lastEnvKey(projectId) }),
  ]);
  const secrets: Record<string, string> = {};
  for (const s of [...(globalSecrets ?? []), ...(projectSecrets ?? [])]) {
    secrets[secretKey(s.ownerId, s.key)] = s.value;
  }
  if (number !== openNumber) return;

  const aligned = alignEnvironmentKeys(environments ?? [], true);
  for (const env of aligned) {
    await callBackend('environments.upsert', env);
  }
  if (number !== openNumber) return;

  const alignedById = new Map(aligned.map((e) => [e.id, e]));
  const envs = ordered((environments ?? []).map((e) => alignedById.get(e.id) ?? e));
  const envId =
    envs.find((e) => e.id === lastEnv)?.id ??
    envs.find((e) => e.kind !== 'production')?.id ??
    envs[0]?.id ??
    null;
  const nodeMap: Record<string, Node> = {};
  for (const n of nodes ?? []) nodeMap[n.id] = n;
  set({ projectId, environments: envs, envId, nodes: nodeMap, secrets });
  background('kv.set', { key: LAST_PROJECT_KEY, value: projectId });
}

/** Reads the project list again and reopens the open project (or the first). */
export async function reloadProjects(): Promise<void> {
  const projects = ordered((await callBackend('projects.list')) ?? []);
  set({ projects });
  const open = get().projectId;
  const target = projects.find((p) => p.id === open) ?? projects[0];
  if (target) await openProject(target.id);
  else clearOpenProject();
}

/** Creates a project (with two environments and a collection unless told not to) and opens it. */
export async function createProject(name: string, withStarter = true): Promise<Project> {
  const project: Project = { id: newId(), name, sort: get().projects.length, data: defaultProjectData() };
  await callBackend('projects.upsert', project);
  if (withStarter) {
    const starterEnv = (envName: string, kind: EnvironmentKind, sort: number): Environment => ({
      id: newId(),
      projectId: project.id,
      name: envName,
      kind,
      sort,
      variables: [{ key: 'base_url', value: '', enabled: true }],
    });
    await callBackend('environments.upsert', starterEnv('Development', 'development', 0));
    await callBackend('environments.upsert', starterEnv('Production', 'production', 1));
    const collection: CollectionNode = {
      id: newId(),
      projectId: project.id,
      parentId: null,
      kind: 'collection',
      name: 'Requests',
      sort: 0,
      data: defaultCollectionData(),
    };
    await callBackend('nodes.upsert', collection);
  }
  set((s) => ({ projects: [...s.projects, project] }));
  await openProject(project.id);
  return project;
}

/** Saves a project document; its secret values go to the secret store. */
export async function saveProject(project: Project): Promise<Project> {
  const stored = get().projects.find((p) => p.id === project.id);
  const variables = await writeSecretValues(
    project.id,
    project.id,
    stored?.data?.variables ?? [],
    project.data?.variables ?? [],
  );
  const doc: Project = { ...project, data: { ...project.data, variables } };
  const answer = await callBackend('projects.upsert', doc);
  set((s) => {
    const has = s.projects.some((p) => p.id === answer.id);
    const projects = has ? s.projects.map((p) => (p.id === answer.id ? answer : p)) : [...s.projects, answer];
    return { projects: ordered(projects) };
  });
  return answer;
}

export async function deleteProject(id: string): Promise<void> {
  await callBackend('projects.delete', { id });
  const wasOpen = get().projectId === id;
  set((s) => ({ projects: s.projects.filter((p) => p.id !== id) }));
  if (!wasOpen) return;
  const first = get().projects[0];
  if (first) await openProject(first.id);
  else clearOpenProject();
}

/** Copies a whole project under fresh ids, secrets included, and opens the copy. */
export async function duplicateProject(projectId: string, name: string): Promise<Project> {
  const [bundle, secrets] = await Promise.all([
    callBackend('bundle.get', { projectId }),
    callBackend('secrets.list', { projectId }),
  ]);
  if (!bundle.project) throw new BackendError('not_found', `project ${projectId}`);
  const ids = new Map<string, string>();
  const fresh = (old: string) => {
    let id = ids.get(old);
    if (id === undefined) {
      id = newId();
      ids.set(old, id);
    }
    return id;
  };
  const source = bundle.project;
  const project: Project = structuredClone({
    ...source,
    id: fresh(source.id),
    name,
    sort: get().projects.length,
  });
  const environments = (bundle.environments ?? []).map((e) =>
    structuredClone({ ...e, id: fresh(e.id), projectId: project.id }),
  );
  const nodes = (bundle.nodes ?? []).map(
    (n) =>
      structuredClone({
        ...n,
        id: fresh(n.id),
        projectId: project.id,
        parentId: n.parentId === null || n.parentId === undefined ? null : fresh(n.parentId),
      }) as Node,
  );
  const copiedNodes = new Set((bundle.nodes ?? []).map((n) => n.id));
  const flow = project.data?.tokenFlow;
  if (flow) {
    const remap = (id: string | undefined) => (id !== undefined && copiedNodes.has(id) ? ids.get(id) : undefined);
    const login = remap(flow.loginRequestId);
    const refresh = remap(flow.refreshRequestId);
    delete flow.loginRequestId;
    delete flow.refreshRequestId;
    if (login !== undefined) flow.loginRequestId = login;
    if (refresh !== undefined) flow.refreshRequestId = refresh;
  }
  const copiedSecrets: SecretEntry[] = (secrets ?? []).map((s) => ({
    ownerId: s.ownerId === GLOBAL_SECRET_OWNER ? s.ownerId : fresh(s.ownerId),
    key: s.key,
    value: s.value,
  }));
  await callBackend('bundle.put', { project, environments, nodes, secrets: copiedSecrets });
  set((s) => ({ projects: [...s.projects, project] }));
  await openProject(project.id);
  return project;
}

// ---- environments ------------------------------------------------------------

/** Chooses the active environment (null for none) and remembers it in the background. */
export function setActiveEnvironment(envId: string | null): void {
  set({ envId });
  const projectId = get().projectId;
  if (projectId !== null) background('kv.set', { key: lastEnvKey(projectId), value: envId });
}

/** Writes one environment (secret values apart) and puts the answer into the store. */
export async function writeEnvironment(environment: Environment, previousRows: VariableRow[]): Promise<Environment> {
  const variables = await writeSecretValues(
    environment.projectId,
    environment.id,
    previousRows,
    environment.variables ?? [],
  );
  const answer = await callBackend('environments.upsert', { ...environment, variables });
  if (answer.projectId === get().projectId) {
    set((s) => ({
      environments: ordered([...s.environments.filter((e) => e.id !== answer.id), answer]),
    }));
  }
  return answer;
}

/** Saves an environment and carries added, removed and renamed keys to the project's other environments. */
export async function saveEnvironment(environment: Environment): Promise<Environment> {
  const stored = get().environments.find((e) => e.id === environment.id);
  const answer = await writeEnvironment(environment, stored?.variables ?? []);
  if (!stored || environment.projectId !== get().projectId) return answer;

  const keysOf = (rows: VariableRow[]) => new Set(rows.map((r) => r.key).filter((k) => k !== ''));
  const before = keysOf(stored.variables ?? []);
  const after = keysOf(environment.variables ?? []);
  const removed = [...before].filter((k) => !after.has(k));
  const added = [...after].filter((k) => !before.has(k));
  if (removed.length === 0 && added.length === 0) return answer;
  const rename = removed.length === 1 && added.length === 1 ? { from: removed[0]!, to: added[0]! } : null;
  const removedSet = new Set(removed);

  const others = get().environments.filter((e) => e.id !== environment.id);
  for (const other of others) {
    const current = fillSecretValues(other.variables ?? [], other.id);
    let rows = rename
      ? current.map((r) => (r.key === rename.from ? { ...r, key: rename.to } : r))
      : current.filter((r) => !removedSet.has(r.key));
    const have = new Set(rows.map((r) => r.key));
    const missing: VariableRow[] = [];
    for (const row of environment.variables ?? []) {
      if (row.key === '' || have.has(row.key)) continue;
      have.add(row.key);
      missing.push(alignedRow(row, false));
    }
    rows = [...rows, ...missing];
    if (JSON.stringify(rows) === JSON.stringify(current)) continue;
    await writeEnvironment({ ...other, variables: rows }, other.variables ?? []);
  }
  return answer;
}

/** Creates an environment with the keys of the project's first environment. */
export async function createEnvironment(name: string, kind: EnvironmentKind = 'development'): Promise<Environment> {
  const state = get();
  const projectId = state.projectId;
  if (projectId === null) throw new Error('no project is open');
  const first = state.environments[0];
  const variables: VariableRow[] = [];
  if (first) {
    const seen = new Set<string>();
    for (const row of first.variables ?? []) {
      if (row.key === '' || seen.has(row.key)) continue;
      seen.add(row.key);
      variables.push(alignedRow(row, true));
    }
  }
  const environment: Environment = {
    id: newId(),
    projectId,
    name,
    kind,
    sort: state.environments.length,
    variables,
  };
  return saveEnvironment(environment);
}

export async function deleteEnvironment(id: string): Promise<void> {
  await callBackend('environments.delete', { id });
  set((s) => {
    const environments = s.environments.filter((e) => e.id !== id);
    const envId = s.envId === id ? (environments[0]?.id ?? null) : s.envId;
    return { environments, envId };
  });
}

// ---- global variables ----------------------------------------------------------

export async function saveGlobals(rows: VariableRow[]): Promise<void> {
  const blanked = await writeSecretValues(GLOBAL_SECRET_PROJECT, GLOBAL_SECRET_OWNER, get().globals, rows);
  await callBackend('kv.set', { key: GLOBALS_KEY, value: blanked });
  set({ globals: blanked });
}

// ---- nodes -------------------------------------------------------------------------

/** Saves a node; a collection's secret values go to the secret store. */
export async function saveNode<N extends Node>(node: N): Promise<N> {
  let doc: N = node;
  if (node.kind === 'collection') {
    const stored = get().nodes[node.id];
    const previous = stored?.kind === 'collection' ? (stored.data.variables ?? []) : [];
    const variables = await writeSecretValues(node.projectId, node.id, previous, node.data.variables ?? []);
    doc = { ...node, data: { ...node.data, variables } };
  }
  // The engine answers the document it stored: the same kind of node.
  const answer = (await callBackend('nodes.upsert', doc)) as N;
  if (answer.projectId === get().projectId) {
    set((s) => ({ nodes: { ...s.nodes, [answer.id]: answer } }));
  }
  return answer;
}

/** Creates a collection (always at top level), folder or request as the last child of its parent. */
export async function createNode(
  kind: NodeKind,
  name: string,
  parentId: string | null,
  data?: RequestData,
): Promise<Node> {
  const state = get();
  const projectId = state.projectId;
  if (projectId === null) throw new Error('no project is open');
  const parent = kind === 'collection' ? null : parentId;
  const siblings = childNodes(state.nodes, parent);
  const sort = (siblings[siblings.length - 1]?.sort ?? 0) + 1;
  const base = { id: newId(), projectId, parentId: parent, name, sort };
  const node: Node =
    kind === 'collection'
      ? { ...base, kind, data: defaultCollectionData() }
      : kind === 'folder'
        ? { ...base, kind, data: defaultFolderData() }
        : { ...base, kind, data: data ?? defaultRequestData() };
  return saveNode(node);
}

/** Deletes a node with its whole subtree. */
export async function deleteNode(id: string): Promise<void> {
  await callBackend('nodes.delete', { id });
  set((s) => {
    const gone = subtreeIds(s.nodes, id);
    const nodes: Record<string, Node> = {};
    for (const [k, n] of Object.entries(s.nodes)) if (!gone.has(k)) nodes[k] = n;
    return { nodes };
  });
}

/** Moves a node under a parent at an index and renumbers that parent's children. */
export async function moveNode(id: string, parentId: string | null, index: number): Promise<void> {
  const { nodes, projectId } = get();
  const node = nodes[id];
  if (!node) return;
  if (node.kind === 'collection' && parentId !== null) return;
  if (node.kind !== 'collection' && parentId === null) return;
  if (parentId !== null && (parentId === id || isInSubtree(nodes, parentId, id))) return;

  const siblings = childNodes(nodes, parentId).filter((n) => n.id !== id);
  const at = Math.max(0, Math.min(Number.isFinite(index) ? Math.trunc(index) : siblings.length, siblings.length));
  siblings.splice(at, 0, { ...node, parentId } as Node);
  const renumbered = siblings.map((n, i) => ({ ...n, sort: i }) as Node);
  await callBackend('nodes.upsertMany', { nodes: renumbered });
  if (node.projectId === projectId) {
    set((s) => {
      const next = { ...s.nodes };
      for (const n of renumbered) next[n.id] = n;
      return { nodes: next };
    });
  }
}

/** Copies a node and its subtree under fresh ids right after the source; answers the top copy. */
export async function duplicateNode(id: string): Promise<Node | undefined> {
  const { nodes } = get();
  const source = nodes[id];
  if (!source) return undefined;
  const top = structuredClone({
    ...source,
    id: newId(),
    name: `${source.name} copy`,
    sort: source.sort + 0.5,
  }) as Node;
  const copies: Node[] = [top];
  const copyChildren = (oldParent: string, newParent: string) => {
    for (const child of childNodes(nodes, oldParent)) {
      const copy = structuredClone({ ...child, id: newId(), parentId: newParent }) as Node;
      copies.push(copy);
      copyChildren(child.id, copy.id);
    }
  };
  copyChildren(source.id, top.id);
  await callBackend('nodes.upsertMany', { nodes: copies });

  const added: Record<string, string> = {};
  if (source.kind === 'collection') {
    const held = get().secrets;
    for (const row of source.data.variables ?? []) {
      if (row.secret !== true || row.key === '') continue;
      const value = held[secretKey(source.id, row.key)];
      if (value !== undefined) {
        await callBackend('secrets.set', { projectId: source.projectId, ownerId: top.id, key: row.key, value });
      }
      added[secretKey(top.id, row.key)] = value ?? '';
    }
  }
  if (source.projectId === get().projectId) {
    set((s) => {
      const next = { ...s.nodes };
      for (const n of copies) next[n.id] = n;
      return { nodes: next, secrets: { ...s.secrets, ...added } };
    });
  }
  return top;
}

// ---- runtime variables -------------------------------------------------------------

export function setRuntimeVariables(projectId: string, values: Record<string, string>): void {
  set((s) => ({ runtime: { ...s.runtime, [projectId]: { ...s.runtime[projectId], ...values } } }));
}

export function clearRuntimeVariables(projectId: string, keys: string[]): void {
  set((s) => {
    const current = { ...s.runtime[projectId] };
    for (const k of keys) delete current[k];
    return { runtime: { ...s.runtime, [projectId]: current } };
  });
}
