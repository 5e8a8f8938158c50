// Pure helpers over the workspace copy: secret addressing, the node tree and
// the key alignment of a project's environments.
import type { Environment, Node, VariableRow } from '../documents';
import type { WorkspaceState } from './state';
import { workspaceStore } from './state';

/** Keys that name where requests go; their values are never copied between environments. */
const TARGET_KEY = /url|host|endpoint|domain/i;

export function isTargetKey(key: string): boolean {
  return TARGET_KEY.test(key);
}

/** The address of one secret value in the store's `secrets` map. */
export function secretKey(ownerId: string, key: string): string {
  return `${ownerId}\u0000${key}`;
}

/** The rows with every secret row's value taken from the map ("" when not held). */
export function fillSecretValues(
  rows: VariableRow[],
  ownerId: string,
  secrets: Record<string, string> = workspaceStore.getState().secrets,
): VariableRow[] {
  return rows.map((row) =>
    row.secret === true ? { ...row, value: secrets[secretKey(ownerId, row.key)] ?? '' } : row,
  );
}

/** The rows as they go into a stored document: secret values blanked. */
export function blankSecretValues(rows: VariableRow[]): VariableRow[] {
  return rows.map((row) => (row.secret === true ? { ...row, value: '' } : row));
}

export function currentProject(state: WorkspaceState) {
  return state.projects.find((p) => p.id === state.projectId);
}

export function currentEnvironment(state: WorkspaceState) {
  return state.environments.find((e) => e.id === state.envId);
}

/** Orders records by `sort`, then by name in the user's locale. */
export function bySortThenName<T extends { sort: number; name: string }>(a: T, b: T): number {
  const sa = typeof a.sort === 'number' ? a.sort : 0;
  const sb = typeof b.sort === 'number' ? b.sort : 0;
  return sa - sb || a.name.localeCompare(b.name);
}

export function ordered<T extends { sort: number; name: string }>(list: T[]): T[] {
  return [...list].sort(bySortThenName);
}

/** The children of a node in order; a null parent gives the collections. */
export function childNodes(nodes: Record<string, Node>, parentId: string | null): Node[] {
  const out: Node[] = [];
  for (const node of Object.values(nodes)) {
    if ((node.parentId ?? null) === parentId) out.push(node);
  }
  return out.sort(bySortThenName);
}

/** Every parent's children in child order (`sort`, then name); null holds the collections. */
export type ChildIndex = Map<string | null, Node[]>;

/**
 * The children of every node in one pass over the nodes, for walks of the
 * whole tree (`childNodes` per node would read them all again at each level).
 */
export function childIndex(nodes: Record<string, Node>): ChildIndex {
  const index: ChildIndex = new Map();
  for (const node of Object.values(nodes)) {
    const parentId = node.parentId ?? null;
    const children = index.get(parentId);
    if (children) children.push(node);
    else index.set(parentId, [node]);
  }
  for (const children of index.values()) children.sort(bySortThenName);
  return index;
}

/** The ancestors of a node, outermost first; empty for a collection or an unknown id. */
export function nodeAncestors(nodes: Record<string, Node>, id: string): Node[] {
  const chain: Node[] = [];
  const seen = new Set<string>([id]);
  let parentId = nodes[id]?.parentId ?? null;
  while (parentId !== null && !seen.has(parentId)) {
    const parent = nodes[parentId];
    if (!parent) break;
    seen.add(parentId);
    chain.unshift(parent);
    parentId = parent.parentId ?? null;
  }
  return chain;
}

/** True when `rootId` is an ancestor of `nodeId`. */
export function isInSubtree(nodes: Record<string, Node>, nodeId: string, rootId: string): boolean {
  return nodeAncestors(nodes, nodeId).some((n) => n.id === rootId);
}

/** The ids of a node and all its descendants. */
export function subtreeIds(nodes: Record<string, Node>, rootId: string): Set<string> {
  const ids = new Set<string>([rootId]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const node of Object.values(nodes)) {
      if (node.parentId !== null && ids.has(node.parentId) && !ids.has(node.id)) {
        ids.add(node.id);
        grew = true;
      }
    }
  }
  return ids;
}

/**
 * Gives every environment the keys any of them has. The missing keys are
 * appended with the first row seen for each key as model; values are copied
 * only when asked, and never for secret rows or target keys. Returns only the
 * environments that gained rows.
 */
export function alignEnvironmentKeys(environments: Environment[], copyValues = true): Environment[] {
  const models = new Map<string, VariableRow>();
  for (const env of environments) {
    for (const row of env.variables ?? []) {
      if (row.key !== '' && !models.has(row.key)) models.set(row.key, row);
    }
  }
  const changed: Environment[] = [];
  for (const env of environments) {
    const rows = env.variables ?? [];
    const have = new Set(rows.map((r) => r.key));
    const added: VariableRow[] = [];
    for (const [key, model] of models) {
      if (have.has(key)) continue;
      added.push(alignedRow(model, copyValues));
    }
    if (added.length > 0) changed.push({ ...env, variables: [...rows, ...added] });
  }
  return changed;
}

/** The row another environment gets for a key it lacks. */
export function alignedRow(model: VariableRow, copyValues: boolean): VariableRow {
  const secret = model.secret === true;
  const value = copyValues && !secret && !isTargetKey(model.key) ? model.value : '';
  return { key: model.key, value, enabled: true, secret };
}
