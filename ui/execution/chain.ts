// What a request inherits from its folders, its collection and the project:
// the effective auth record and the merged headers, innermost first.
import type { AuthConfig, ProjectData, VariableRow } from '../shell/documents';
import type { WorkspaceState } from '../shell/workspace';
import { currentProject, nodeAncestors } from '../shell/workspace';
import type { RequestData } from '../shell/documents';

export interface Container {
  kind: 'folder' | 'collection' | 'project';
  id: string;
  auth?: AuthConfig;
  headers?: VariableRow[];
}

const INHERIT: AuthConfig = Object.freeze({ type: 'inherit' }) as AuthConfig;
const NONE: AuthConfig = Object.freeze({ type: 'none' }) as AuthConfig;

/** The folder and collection ancestors of a node, innermost first, then the open project. */
export function containerChain(state: WorkspaceState, nodeId: string | null | undefined): Container[] {
  const chain: Container[] = [];
  if (nodeId) {
    for (const node of nodeAncestors(state.nodes, nodeId).reverse()) {
      if (node.kind === 'request') continue;
      chain.push({ kind: node.kind, id: node.id, auth: node.data?.auth, headers: node.data?.headers });
    }
  }
  const project = currentProject(state);
  if (project) {
    const data: Partial<ProjectData> = project.data ?? {};
    chain.push({ kind: 'project', id: project.id, auth: data.auth, headers: data.headers });
  }
  return chain;
}

/** The first record, highest precedence first, that does not inherit; "none" when all do. */
export function effectiveAuth(chain: readonly (AuthConfig | undefined | null)[]): AuthConfig {
  for (const auth of chain) {
    if (auth && auth.type !== 'inherit') return auth;
  }
  return { type: 'none' };
}

/**
 * One row per header name (compared in lower case), from lists given highest
 * precedence first. A header stands where its name was first met walking up
 * from the lowest precedence, with the name and value of the highest.
 */
export function mergeHeaders(lists: readonly (readonly VariableRow[] | undefined | null)[]): VariableRow[] {
  const merged = new Map<string, VariableRow>();
  for (let i = lists.length - 1; i >= 0; i--) {
    for (const row of lists[i] ?? []) {
      if (!row || !row.enabled || typeof row.key !== 'string' || row.key === '') continue;
      merged.set(row.key.toLowerCase(), row);
    }
  }
  return [...merged.values()].map((row) => ({ ...row }));
}

/** The auth chain of a request: its own, its folders', its collection's (or inherit) and the project's. */
function authChain(containers: Container[], doc: RequestData, projectDefault: AuthConfig): AuthConfig[] {
  const folders = containers.filter((c) => c.kind === 'folder').map((c) => c.auth ?? INHERIT);
  const collection = containers.find((c) => c.kind === 'collection');
  const project = containers.find((c) => c.kind === 'project');
  return [doc.auth ?? INHERIT, ...folders, collection?.auth ?? INHERIT, project?.auth ?? projectDefault];
}

/** The request as it will be sent: headers merged along its chain and the effective auth. */
export function effectiveHeadersAndAuth(
  state: WorkspaceState,
  nodeId: string | null | undefined,
  doc: RequestData,
): RequestData {
  const containers = containerChain(state, nodeId);
  return {
    ...doc,
    headers: mergeHeaders([doc.headers, ...containers.map((c) => c.headers)]),
    auth: effectiveAuth(authChain(containers, doc, NONE)),
  };
}

function keyedValues(rows: readonly VariableRow[] | undefined): string[] {
  return (rows ?? []).filter((r) => r && r.enabled && r.key).map((r) => r.value ?? '');
}

/** Every text a send of the request will resolve, for the editor's undefined-variable check. */
export function requestTexts(state: WorkspaceState, nodeId: string | null | undefined, doc: RequestData): string[] {
  const containers = containerChain(state, nodeId);
  const texts = [doc.url ?? '', ...keyedValues(doc.headers), ...keyedValues(doc.params)];
  for (const container of containers) texts.push(...keyedValues(container.headers));
  const auth = effectiveAuth(authChain(containers, doc, NONE));
  switch (auth.type) {
    case 'bearer':
      texts.push(auth.token ?? '');
      break;
    case 'apikey':
      texts.push(auth.key ?? '', auth.value ?? '');
      break;
    case 'basic':
      texts.push(auth.username ?? '', auth.password ?? '');
      break;
    case 'headers':
      texts.push(...keyedValues(auth.headers));
      break;
    case 'cookie':
      texts.push(...keyedValues(auth.cookies));
      break;
    default:
      break;
  }
  return texts;
}
