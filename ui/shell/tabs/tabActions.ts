// Saving a tab (binding a draft to a new request) and closing it with a question.
import { confirm, prompt, toast } from '../kit';
import type { Node, RequestNode } from '../documents';
import { childNodes, createNode, saveNode, workspaceStore } from '../workspace';
import { closeOtherTabs, closeTab, DRAFT_NAME, isTabDirty, markTabSaved, tabsStore } from './tabsStore';
import type { Tab } from './tabsStore';

function findTab(tabId: string): Tab | undefined {
  for (const pt of Object.values(tabsStore.getState().byProject)) {
    const tab = pt.tabs.find((t) => t.id === tabId);
    if (tab) return tab;
  }
  return undefined;
}

/**
 * Writes the tab's document to its request; a draft (or a tab whose request
 * is gone) asks for a name and becomes a new request in the first collection.
 */
export async function saveTab(tabId: string): Promise<void> {
  const tab = findTab(tabId);
  if (!tab) return;
  const doc = tab.doc;
  const node = tab.nodeId !== null ? workspaceStore.getState().nodes[tab.nodeId] : undefined;
  if (node && node.kind === 'request') {
    const saved = await saveNode<RequestNode>({ ...node, data: doc });
    markTabSaved(tabId, saved.id, saved.name, doc);
    return;
  }
  const name = await prompt({
    title: 'Save request',
    initial: tab.name === DRAFT_NAME ? '' : tab.name,
    placeholder: 'Request name',
    confirmLabel: 'Save request',
  });
  if (name === null || name.trim() === '') return;
  const collection: Node =
    childNodes(workspaceStore.getState().nodes, null).find((n) => n.kind === 'collection') ??
    (await createNode('collection', 'Requests', null));
  const created = await createNode('request', name.trim(), collection.id, doc);
  markTabSaved(tabId, created.id, created.name, doc);
  toast(`Saved to ${collection.name}`, 'ok');
}

/** Closes a tab; one with unsaved changes asks first. */
export async function closeTabAsking(tab: Tab): Promise<void> {
  if (isTabDirty(tab)) {
    const discard = await confirm({
      title: `Close ${tab.name} without saving?`,
      message: 'Your unsaved changes to this request will be lost.',
      confirmLabel: 'Discard changes',
      danger: true,
    });
    if (!discard) return;
  }
  closeTab(tab.id);
}

/**
 * "Close others": keeps the tab and the pinned ones. When any tab it would
 * close has unsaved changes it asks once, naming how many, and closes
 * nothing unless the user agrees.
 */
export async function closeOtherTabsAsking(tabId: string): Promise<void> {
  const projectId = workspaceStore.getState().projectId;
  const pt = projectId === null ? undefined : tabsStore.getState().byProject[projectId];
  if (!pt || !pt.tabs.some((t) => t.id === tabId)) return;
  const dirty = pt.tabs.filter((t) => t.id !== tabId && !t.pinned && isTabDirty(t)).length;
  if (dirty > 0) {
    const discard = await confirm({
      title: dirty === 1 ? 'Close 1 tab without saving?' : `Close ${dirty} tabs without saving?`,
      message:
        dirty === 1
          ? 'Your unsaved changes to 1 request will be lost.'
          : `Your unsaved changes to ${dirty} requests will be lost.`,
      confirmLabel: 'Discard changes',
      danger: true,
    });
    if (!discard) return;
  }
  closeOtherTabs(tabId);
}
