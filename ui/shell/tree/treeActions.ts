// What the tree's menus and keys do to the workspace: creating, renaming,
// duplicating, deleting and moving nodes, each reported when it fails.
import { confirm, toast } from '../kit';
import type { Node, NodeKind } from '../documents';
import { detachTabs, openRequestTab, syncTabsWithNode } from '../tabs';
import { childIndex, createNode, deleteNode, duplicateNode, moveNode, saveNode, workspaceStore } from '../workspace';
import { deleteQuestion, dropMove, idsBelow, parentForNewChild } from './treeRows';
import type { DropTarget } from './treeRows';
import { toggleExpanded } from './treeState';

function report(action: string) {
  return (err: unknown) => {
    toast(`Couldn't ${action} — ${err instanceof Error ? err.message : String(err)}`, 'error');
    return undefined;
  };
}

/** Creates a collection, or a folder or request under a row's node; answers the new node to rename. */
export async function createChild(kind: NodeKind, from: Node | null): Promise<Node | undefined> {
  const name = kind === 'collection' ? 'New collection' : kind === 'folder' ? 'New folder' : 'New request';
  const parentId = kind === 'collection' || from === null ? null : parentForNewChild(from);
  const created = await createNode(kind, name, parentId).catch(report(`create the ${kind}`));
  if (!created) return undefined;
  if (parentId !== null) toggleExpanded(parentId, true);
  if (created.kind === 'request') openRequestTab(created.id);
  return created;
}

/** Renames a node; a blank text or the same name changes nothing. */
export async function renameNode(node: Node, text: string): Promise<void> {
  const name = text.trim();
  if (name === '' || name === node.name) return;
  const saved = await saveNode({ ...node, name }).catch(report('rename it'));
  if (saved?.kind === 'request') syncTabsWithNode(saved.id, saved.name);
}

export async function copyNode(node: Node): Promise<void> {
  const copy = await duplicateNode(node.id).catch(report(`duplicate ${node.name}`));
  if (copy) toast(`Duplicated ${node.name}`, 'ok');
}

/** Asks, then deletes a node with everything below it; their clean tabs close, edited ones become drafts. */
export async function askDeleteNode(node: Node): Promise<void> {
  const index = childIndex(workspaceStore.getState().nodes);
  const below = idsBelow(node.id, index);
  const question = deleteQuestion(node.name, below.length);
  const agreed = await confirm({ ...question, confirmLabel: 'Delete', danger: true });
  if (!agreed) return;
  try {
    await deleteNode(node.id);
  } catch (err) {
    report(`delete ${node.name}`)(err);
    return;
  }
  detachTabs(new Set([node.id, ...below]));
}

/** Carries out a drop of the dragged node on a target. */
export async function dropNode(draggedId: string, drop: DropTarget): Promise<void> {
  const move = dropMove(workspaceStore.getState().nodes, draggedId, drop);
  if (!move) return;
  await moveNode(draggedId, move.parentId, move.index).catch(report('move it'));
  if (drop.pos === 'inside') toggleExpanded(drop.id, true);
}
