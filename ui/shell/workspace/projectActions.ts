// Loading the workspace and opening, creating, saving, deleting and
// duplicating projects: written to the engine first, then into the store.
import { BackendError, callBackend } from '../bridge';
import {
  defaultCollectionData,
  defaultProjectData,
  GLOBAL_SECRET_OWNER,
  GLOBAL_SECRET_PROJECT,
  newId,
} from '../documents';
import type {
  CollectionNode,
  Environment,
  EnvironmentKind,
  Node,
  Project,
  SecretEntry,
  VariableRow,
} from '../documents';
import { alignEnvironmentKeys, ordered, secretKey } from './selectors';
import {
  get,
  GLOBALS_KEY,
  LAST_PROJECT_KEY,
  lastEnvKey,
  set,
  background,
  writeSecretValues,
} from './workspaceWrites';

/** Counts `openProject` calls; an open that finds a later one started gives way. */
let openNumber = 0;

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
