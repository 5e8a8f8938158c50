// The tree's pure rules: which rows are visible, where a dragged node may
// land, what the delete question says, and what each key does.
import type { Node } from '../documents';
import { childIndex, type ChildIndex } from '../workspace/selectors';

export interface VisibleRow {
  node: Node;
  /** 0 for collections. */
  depth: number;
  hasChildren: boolean;
}

export type DropPos = 'before' | 'after' | 'inside';

export interface DropTarget {
  id: string;
  pos: DropPos;
}

/** Test texts by node; a changed node is a new object, so an entry never goes stale. */
const testTexts = new WeakMap<Node, string>();

/** The text a node's filter is matched against, in lower case. */
function testText(node: Node): string {
  let text = testTexts.get(node);
  if (text === undefined) {
    text =
      node.kind === 'request'
        ? `${node.name} ${node.data?.method ?? ''} ${node.data?.url ?? ''}`.toLowerCase()
        : node.name.toLowerCase();
    testTexts.set(node, text);
  }
  return text;
}

/** Whether a node matches the (trimmed, lower-case) query. */
export function treeRowMatches(node: Node, query: string): boolean {
  return testText(node).includes(query);
}

/**
 * The rows to draw, depth first from the collections. With a filter only the
 * nodes that match or hold a match stay, and every branch left is shown open
 * whatever the stored expansion says.
 */
export function visibleRows(
  nodes: Record<string, Node>,
  expanded: Record<string, boolean>,
  filter: string,
  index: ChildIndex = childIndex(nodes),
): VisibleRow[] {
  const query = filter.trim().toLowerCase();
  const stays = new Map<string, boolean>();
  const staysIn = (node: Node): boolean => {
    const known = stays.get(node.id);
    if (known !== undefined) return known;
    stays.set(node.id, false); // a cycle in stored data counts as no match
    let result = treeRowMatches(node, query);
    for (const child of index.get(node.id) ?? []) if (staysIn(child)) result = true;
    stays.set(node.id, result);
    return result;
  };
  const rows: VisibleRow[] = [];
  const seen = new Set<string>();
  const walk = (parentId: string | null, depth: number) => {
    for (const node of index.get(parentId) ?? []) {
      if (seen.has(node.id)) continue;
      if (query !== '' && !staysIn(node)) continue;
      seen.add(node.id);
      const children = index.get(node.id) ?? [];
      rows.push({ node, depth, hasChildren: children.length > 0 });
      if (node.kind !== 'request' && (query !== '' || expanded[node.id] === true)) walk(node.id, depth + 1);
    }
  };
  walk(null, 0);
  return rows;
}

/** The first collection row, where "New request" of the tree's head puts a request. */
export function firstCollectionRow(rows: VisibleRow[]): Node | undefined {
  return rows.find((r) => r.node.kind === 'collection')?.node;
}

/** The parent a new child goes under when made from a row: a request's parent, else the node itself. */
export function parentForNewChild(node: Node): string | null {
  return node.kind === 'request' ? node.parentId : node.id;
}

// ---- drag and drop --------------------------------------------------------------

/** Where in a row the pointer is: the top 30 % is before, the bottom 30 % after, the rest inside. */
export function dropPosAt(fraction: number): DropPos {
  if (fraction < 0.3) return 'before';
  if (fraction > 0.7) return 'after';
  return 'inside';
}

/** Whether `ancestorId` lies above `nodeId` in the tree. */
function isBelow(nodes: Record<string, Node>, nodeId: string, ancestorId: string): boolean {
  const seen = new Set<string>();
  let parent = nodes[nodeId]?.parentId ?? null;
  while (parent !== null && !seen.has(parent)) {
    if (parent === ancestorId) return true;
    seen.add(parent);
    parent = nodes[parent]?.parentId ?? null;
  }
  return false;
}

/** Where the dragged node would land over a row, or null when it may not be dropped there. */
export function dropTargetFor(
  nodes: Record<string, Node>,
  draggedId: string | null,
  targetId: string,
  fraction: number,
): DropTarget | null {
  const dragged = draggedId === null ? undefined : nodes[draggedId];
  const target = nodes[targetId];
  if (!dragged || !target || dragged.id === target.id || isBelow(nodes, target.id, dragged.id)) return null;
  let pos = dropPosAt(fraction);
  if (target.kind === 'request' && pos === 'inside') pos = 'after';
  if (dragged.kind === 'collection') {
    if (target.kind !== 'collection') return null;
    if (pos === 'inside') pos = 'after';
  } else if (target.kind === 'collection' && pos !== 'inside') {
    return null;
  }
  return { id: target.id, pos };
}

/** The move a drop asks for: the new parent and the index among its children. */
export function dropMove(
  nodes: Record<string, Node>,
  draggedId: string,
  drop: DropTarget,
  index: ChildIndex = childIndex(nodes),
): { parentId: string | null; index: number } | null {
  const target = nodes[drop.id];
  if (!target || !nodes[draggedId]) return null;
  if (drop.pos === 'inside') return { parentId: target.id, index: Number.MAX_SAFE_INTEGER };
  const siblings = (index.get(target.parentId ?? null) ?? []).filter((n) => n.id !== draggedId);
  const at = siblings.findIndex((n) => n.id === target.id);
  if (at < 0) return null;
  return { parentId: target.parentId ?? null, index: drop.pos === 'after' ? at + 1 : at };
}

// ---- deleting ----------------------------------------------------------------------

/** The ids of every node below a node, at all depths. */
export function idsBelow(id: string, index: ChildIndex): string[] {
  const out: string[] = [];
  const seen = new Set<string>([id]);
  const stack = [...(index.get(id) ?? [])];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (seen.has(node.id)) continue;
    seen.add(node.id);
    out.push(node.id);
    stack.push(...(index.get(node.id) ?? []));
  }
  return out;
}

/** The delete question for a node with `below` nodes under it. */
export function deleteQuestion(name: string, below: number): { title: string; message: string } {
  return {
    title: `Delete ${name}?`,
    message: below === 0 ? "This can't be undone." : `This also deletes ${below} ${below === 1 ? 'item' : 'items'} inside it.`,
  };
}

// ---- keyboard ----------------------------------------------------------------------

export type TreeKeyAction =
  | { kind: 'focus'; id: string }
  | { kind: 'expand'; id: string; open: boolean }
  | { kind: 'open'; id: string }
  | { kind: 'rename'; id: string }
  | { kind: 'delete'; id: string };

/** What a key does on the tree body with the given row focused (null: none). */
export function treeKeyAction(
  key: string,
  rows: VisibleRow[],
  focusedId: string | null,
  expanded: Record<string, boolean>,
  filtering: boolean,
): TreeKeyAction | null {
  const at = focusedId === null ? -1 : rows.findIndex((r) => r.node.id === focusedId);
  if (at < 0) {
    if ((key === 'ArrowDown' || key === 'ArrowUp') && rows.length > 0) return { kind: 'focus', id: rows[0]!.node.id };
    return null;
  }
  const row = rows[at]!;
  const node = row.node;
  const isOpen = node.kind !== 'request' && (filtering || expanded[node.id] === true);
  switch (key) {
    case 'ArrowDown':
      return { kind: 'focus', id: rows[Math.min(at + 1, rows.length - 1)]!.node.id };
    case 'ArrowUp':
      return { kind: 'focus', id: rows[Math.max(at - 1, 0)]!.node.id };
    case 'ArrowRight':
      if (node.kind === 'request') return null;
      if (isOpen) return at + 1 < rows.length ? { kind: 'focus', id: rows[at + 1]!.node.id } : null;
      return { kind: 'expand', id: node.id, open: true };
    case 'ArrowLeft':
      if (isOpen) return { kind: 'expand', id: node.id, open: false };
      return node.parentId !== null ? { kind: 'focus', id: node.parentId } : null;
    case 'Enter':
      return node.kind === 'request' ? { kind: 'open', id: node.id } : { kind: 'expand', id: node.id, open: !isOpen };
    case 'F2':
      return { kind: 'rename', id: node.id };
    case 'Backspace':
    case 'Delete':
      return { kind: 'delete', id: node.id };
    default:
      return null;
  }
}
