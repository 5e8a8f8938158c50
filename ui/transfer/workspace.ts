// The workspace file ("velkin-workspace", version 1), redaction of every
// exported bundle, and fresh ids for everything an import brings in.
import { newId as randomId } from '../shell/documents';
import type { AuthConfig, Bundle, Environment, Node, Project, VariableRow } from '../shell/documents';
import { cloneJson, isRecord, parseJson } from './read';

export type IdSource = () => string;

export const WORKSPACE_FORMAT = 'velkin-workspace';

export interface WorkspaceProject {
  project: Project;
  environments: Environment[];
  nodes: Node[];
}

export interface WorkspaceExport {
  format: typeof WORKSPACE_FORMAT;
  version: 1;
  exportedAt: string;
  redacted: true;
  projects: WorkspaceProject[];
}

const deepCopy = cloneJson;

/** A literal credential: non-empty and holding no variable reference. */
export function isLiteralSecret(value: unknown): value is string {
  return typeof value === 'string' && value !== '' && !value.includes('{{');
}

/** Every row marked secret gets the value "" (in place). */
export function blankSecretRows(rows: VariableRow[] | undefined): void {
  if (!Array.isArray(rows)) return;
  for (const row of rows) if (isRecord(row) && row.secret === true) row.value = '';
}

/** The literal credential fields of an auth record become "" (in place). */
export function blankLiteralAuthSecrets(auth: AuthConfig | undefined): void {
  if (!isRecord(auth)) return;
  const fields: Record<string, readonly string[]> = {
    apikey: ['value'],
    bearer: ['token'],
    basic: ['password'],
    oauth2: ['clientSecret', 'password'],
  };
  const record = auth as unknown as Record<string, unknown>;
  for (const field of fields[auth.type] ?? []) if (isLiteralSecret(record[field])) record[field] = '';
}

/** A deep copy with every secret variable value and literal auth credential blanked. */
export function redactBundle<B extends Bundle>(bundle: B): B {
  const copy = deepCopy(bundle);
  const data = copy.project?.data;
  if (isRecord(data)) {
    blankSecretRows(data.variables);
    blankLiteralAuthSecrets(data.auth);
  }
  for (const env of copy.environments ?? []) blankSecretRows(env.variables);
  for (const node of copy.nodes ?? []) {
    if (!isRecord(node.data)) continue;
    if (node.kind === 'collection') blankSecretRows(node.data.variables);
    blankLiteralAuthSecrets((node.data as { auth?: AuthConfig }).auth);
  }
  return copy;
}

/** The rows with every secret value blank; the rows themselves when none needs blanking. */
function rowsWithoutSecrets(rows: VariableRow[] | undefined): VariableRow[] | undefined {
  if (!Array.isArray(rows) || !rows.some((row) => isRecord(row) && row.secret === true)) return rows;
  return rows.map((row) => (isRecord(row) && row.secret === true ? { ...row, value: '' } : row));
}

/** The auth record with its literal credentials blank; the record itself when it holds none. */
function authWithoutSecrets(auth: AuthConfig | undefined): AuthConfig | undefined {
  if (!isRecord(auth)) return auth;
  const copy = { ...auth };
  blankLiteralAuthSecrets(copy);
  const record = auth as unknown as Record<string, unknown>;
  const changed = Object.keys(copy).some((k) => (copy as unknown as Record<string, unknown>)[k] !== record[k]);
  return changed ? copy : auth;
}

/**
 * The bundle as `redactBundle` gives it, but sharing with the original every
 * part that redaction leaves unchanged: for exporters that only read the
 * result, so a large project is not copied whole. Never change it.
 */
export function redactedView<B extends Bundle>(bundle: B): B {
  const withData = <T extends { data?: unknown }>(record: T, data: Record<string, unknown>): T => {
    const auth = authWithoutSecrets(data.auth as AuthConfig | undefined);
    const variables = rowsWithoutSecrets(data.variables as VariableRow[] | undefined);
    if (auth === data.auth && variables === data.variables) return record;
    const next: Record<string, unknown> = { ...data };
    if ('auth' in data) next.auth = auth;
    if ('variables' in data) next.variables = variables;
    return { ...record, data: next };
  };
  const project = bundle.project;
  const environments = bundle.environments;
  const nodes = bundle.nodes;
  return {
    ...bundle,
    project: isRecord(project?.data) ? withData(project, project.data) : project,
    environments: Array.isArray(environments)
      ? environments.map((env) => {
          const variables = rowsWithoutSecrets(env.variables);
          return variables === env.variables ? env : { ...env, variables: variables! };
        })
      : environments,
    nodes: Array.isArray(nodes)
      ? nodes.map((node) => {
          if (!isRecord(node.data)) return node;
          if (node.kind === 'collection') return withData(node, node.data);
          const auth = authWithoutSecrets((node.data as { auth?: AuthConfig }).auth);
          return auth === (node.data as { auth?: AuthConfig }).auth ? node : { ...node, data: { ...node.data, auth } };
        })
      : nodes,
  };
}

/** A copy of the bundle under fresh ids; one old id always maps to the same new id. */
export function remapBundleIds(bundle: Bundle, newId: IdSource = randomId): Bundle {
  const table = new Map<string, string>();
  const fresh = (old: string): string => {
    let id = table.get(old);
    if (id === undefined) {
      id = newId();
      table.set(old, id);
    }
    return id;
  };
  const copy = deepCopy(bundle);
  const projectId = fresh(copy.project.id);
  copy.project.id = projectId;
  const flow = copy.project.data?.tokenFlow;
  if (flow) {
    if (typeof flow.loginRequestId === 'string') flow.loginRequestId = fresh(flow.loginRequestId);
    if (typeof flow.refreshRequestId === 'string') flow.refreshRequestId = fresh(flow.refreshRequestId);
  }
  for (const env of copy.environments) {
    env.id = fresh(env.id);
    env.projectId = projectId;
  }
  for (const node of copy.nodes) {
    node.id = fresh(node.id);
    node.parentId = node.parentId === null ? null : fresh(node.parentId);
    node.projectId = projectId;
  }
  return copy;
}

/** The project without the members that only mean something on this machine. */
function portableProject(project: Project): Project {
  if (!isRecord(project.data) || !isRecord(project.data.settings) || !('syncDir' in project.data.settings)) return project;
  const settings = { ...project.data.settings };
  delete settings.syncDir;
  return { ...project, data: { ...project.data, settings } };
}

/** The workspace file of the bundles, redacted; `exportedAt` defaults to now. */
export function exportWorkspace(bundles: Bundle[], time: string = new Date().toISOString()): WorkspaceExport {
  return {
    format: WORKSPACE_FORMAT,
    version: 1,
    exportedAt: time,
    redacted: true,
    projects: bundles.map((bundle) => {
      const { project, environments, nodes } = redactedView(bundle);
      return { project: portableProject(project), environments, nodes };
    }),
  };
}

const NODE_KINDS = new Set(['collection', 'folder', 'request']);

/** The value when it is a valid workspace file; otherwise throws what is wrong. */
export function validateWorkspace(value: unknown): WorkspaceExport {
  if (!isRecord(value) || value.format !== WORKSPACE_FORMAT) throw new Error('Not a Velkin workspace export');
  if (value.version !== 1) throw new Error(`Unsupported Velkin workspace version: ${String(value.version)}`);
  if (!Array.isArray(value.projects)) throw new Error('Invalid workspace: projects must be an array');
  for (const entry of value.projects) {
    if (
      !isRecord(entry) ||
      !isRecord(entry.project) ||
      !Array.isArray(entry.environments) ||
      !Array.isArray(entry.nodes)
    ) {
      throw new Error('Invalid workspace: each project needs project, environments and nodes');
    }
    for (const node of entry.nodes) {
      if (!isRecord(node) || typeof node.id !== 'string' || !NODE_KINDS.has(node.kind as string) || !isRecord(node.data)) {
        throw new Error(`Invalid workspace: malformed node ${isRecord(node) ? String(node.id) : ''}`);
      }
    }
  }
  return value as unknown as WorkspaceExport;
}

/** The projects of a workspace file, one bundle each. */
export function importWorkspace(input: string | unknown): { projects: Bundle[]; warnings: [] } {
  let value: unknown = input;
  if (typeof input === 'string') {
    try {
      value = parseJson(input);
    } catch {
      throw new Error('Velkin workspace import: input is not valid JSON');
    }
  }
  const file = validateWorkspace(value);
  return {
    projects: file.projects.map((p) =>
      deepCopy({ project: p.project, environments: p.environments, nodes: p.nodes }),
    ),
    warnings: [],
  };
}
