// Collections, folders and requests: saved, created, deleted, moved and
// duplicated in the engine first, then in the store.
import { callBackend } from '../bridge';
import { defaultCollectionData, defaultFolderData, defaultRequestData, newId } from '../documents';
import type { Node, NodeKind, RequestData } from '../documents';
import { childNodes, isInSubtree, secretKey, subtreeIds } from './selectors';
import { get, set, writeSecretValues } from './workspaceWrites';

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
