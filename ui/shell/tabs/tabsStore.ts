// The open requests of every project opened since the page loaded: their
// working documents, the active tab, the recent requests, the result slot of
// each tab's last send and each tab's undo history. Each project's tabs are
// kept in the key-value row "tabs:" + project id, unsaved edits included.
import { create } from 'zustand';
import { callBackend } from '../bridge';
import { defaultRequestData, newId } from '../documents';
import type { Node, RequestData, RequestNode } from '../documents';
import { workspaceStore } from '../workspace/state';
import { canonicalJson } from './canonical';
import { ClosedTabListeners } from './closedTabs';
import { TabSaves } from './tabSaves';
import {
  copyDoc,
  docText,
  finishRecord,
  followNodes,
  isTabDirty,
  mergeRecords,
  readRecord,
  reconcileStored,
  withRecent,
  type ProjectTabs,
  type Tab,
} from './tabRecords';
import { UndoBursts } from './undoBursts';

export { docText, isTabDirty, RECENT_LIMIT } from './tabRecords';
export type { ProjectTabs, Tab } from './tabRecords';

/** The result slot of a tab's last send, written by the send pipeline. */
export interface ExecState {
  running: boolean;
  startedAt?: number;
  execId?: string;
  sentUrl?: string;
  sentHeaders?: [string, string][];
  response?: unknown;
  error?: { kind: string; message: string };
  tests?: unknown[];
  logs?: unknown[];
  missing?: string[];
  [member: string]: unknown;
}

export interface TabHistory {
  /** Document texts, oldest first. */
  past: string[];
  /** Document texts, next first. */
  future: string[];
}

export interface TabsState {
  byProject: Record<string, ProjectTabs>;
  exec: Record<string, ExecState>;
  history: Record<string, TabHistory>;
}

export const SAVE_DELAY_MS = 400;
export const UNDO_GROUP_MS = 350;
export const UNDO_DEPTH = 100;
export const DRAFT_NAME = 'Untitled request';

const tabsKey = (projectId: string) => `tabs:${projectId}`;
const EMPTY: ProjectTabs = Object.freeze({ tabs: [], activeId: null, recent: [] }) as ProjectTabs;
const IDLE: ExecState = Object.freeze({ running: false }) as ExecState;

export const tabsStore = create<TabsState>()(() => ({ byProject: {}, exec: {}, history: {} }));

/** Projects whose stored tabs have been read (or failed to be read) since the page loaded. */
const settledStore = create<{ settled: Record<string, true> }>()(() => ({ settled: {} }));

function markSettled(projectId: string): void {
  if (settledStore.getState().settled[projectId]) return;
  settledStore.setState((s) => ({ settled: { ...s.settled, [projectId]: true } }));
}

/** Whether the open project's stored tabs have been read, so an empty strip means no tabs. */
export function useTabsSettled(): boolean {
  const projectId = workspaceStore((s) => s.projectId);
  return settledStore((s) => projectId !== null && s.settled[projectId] === true);
}

const openProjectId = () => workspaceStore.getState().projectId;
const nodes = () => workspaceStore.getState().nodes;

// ---- documents --------------------------------------------------------------

function requestNode(nodeId: string | null): RequestNode | undefined {
  if (nodeId === null) return undefined;
  const node: Node | undefined = nodes()[nodeId];
  return node?.kind === 'request' ? node : undefined;
}

function tabOfNode(node: RequestNode): Tab {
  const doc = copyDoc(node.data);
  return { id: newId(), nodeId: node.id, name: node.name, doc, saved: docText(doc) };
}

// ---- outside the state: timers and listeners ------------------------------

function writeRecord(projectId: string): void {
  const record = tabsStore.getState().byProject[projectId];
  if (!record) return;
  callBackend('kv.set', { key: tabsKey(projectId), value: record }).catch(() => {
    // the next change writes the whole record again
  });
}

const saves = new TabSaves(writeRecord, SAVE_DELAY_MS);
const bursts = new UndoBursts(pushUndoStep, UNDO_GROUP_MS);
const closedListeners = new ClosedTabListeners();

/** Writes every pending save at once (the page is about to unload). */
export function flushTabSaves(): void {
  saves.flush();
}

/** Adds a listener called with the id of every tab that closes; answers its removal. */
export function onTabsClosed(listener: (tabId: string) => void): () => void {
  return closedListeners.add(listener);
}

/** Tells the listeners, then drops the tabs' send slots, undo histories and pending snapshots. */
function releaseTabs(tabIds: string[]): void {
  if (tabIds.length === 0) return;
  closedListeners.notify(tabIds);
  for (const id of tabIds) bursts.drop(id);
  tabsStore.setState((s) => {
    const exec = { ...s.exec };
    const history = { ...s.history };
    for (const id of tabIds) {
      delete exec[id];
      delete history[id];
    }
    return { exec, history };
  });
}

// ---- record updates -----------------------------------------------------------

function record(projectId: string): ProjectTabs {
  return tabsStore.getState().byProject[projectId] ?? EMPTY;
}

function putRecord(projectId: string, next: ProjectTabs, save = true): void {
  tabsStore.setState((s) => ({ byProject: { ...s.byProject, [projectId]: next } }));
  if (save) saves.schedule(projectId);
}

/** Runs a change on the open project's tabs; answers false when no project is open. */
function changeOpen(fn: (pt: ProjectTabs) => ProjectTabs | null): boolean {
  const projectId = openProjectId();
  if (projectId === null) return false;
  const next = fn(record(projectId));
  if (next) putRecord(projectId, next);
  return true;
}

function findTab(tabId: string): { projectId: string; tab: Tab } | undefined {
  const open = openProjectId();
  const byProject = tabsStore.getState().byProject;
  const order = open !== null ? [open, ...Object.keys(byProject).filter((p) => p !== open)] : Object.keys(byProject);
  for (const projectId of order) {
    const tab = byProject[projectId]?.tabs.find((t) => t.id === tabId);
    if (tab) return { projectId, tab };
  }
  return undefined;
}

function replaceTab(projectId: string, tabId: string, fn: (tab: Tab) => Tab): void {
  const pt = record(projectId);
  putRecord(projectId, { ...pt, tabs: pt.tabs.map((t) => (t.id === tabId ? fn(t) : t)) });
}

// ---- loading ---------------------------------------------------------------------

/**
 * The stored record. A row whose text the engine cannot read as JSON counts
 * as no record, so the next save replaces it; other failures reject.
 */
async function readStoredRecord(projectId: string): Promise<unknown> {
  try {
    return await callBackend('kv.get', { key: tabsKey(projectId) });
  } catch (err) {
    if ((err as { code?: unknown } | null)?.code === 'invalid_params') return null;
    throw err;
  }
}

/** Reads a project's stored tabs, once per page load. */
export function loadTabs(projectId: string): Promise<void> {
  if (saves.isLoaded(projectId)) return Promise.resolve();
  const inFlight = saves.inFlight(projectId);
  if (inFlight) return inFlight;
  const run = (async () => {
    try {
      let value: unknown;
      try {
        value = await readStoredRecord(projectId);
      } catch (err) {
        // Nothing to wait for any more: the project works without its stored tabs.
        markSettled(projectId);
        throw err;
      }
      // Another project was opened meanwhile: the next opening reads again.
      if (openProjectId() !== projectId) return;
      const meantime = tabsStore.getState().byProject[projectId];
      const stored = reconcileStored(readRecord(value), requestNode);
      saves.markLoaded(projectId);
      if (!meantime) {
        putRecord(projectId, stored, false);
        markSettled(projectId);
        return;
      }
      const merged = mergeRecords(stored, meantime);
      const dropped = meantime.tabs.filter((t) => !merged.tabs.some((m) => m.id === t.id)).map((t) => t.id);
      putRecord(projectId, merged);
      markSettled(projectId);
      releaseTabs(dropped);
    } finally {
      saves.endLoad(projectId);
    }
  })();
  saves.startLoad(projectId, run);
  return run;
}

// ---- opening, closing, moving -----------------------------------------------------

/** Opens or activates the tab of a request; with `preview` it may take the place of the active tab. */
export function openRequestTab(nodeId: string, options: { preview?: boolean } = {}): void {
  const node = requestNode(nodeId);
  if (!node) return;
  const projectId = openProjectId();
  if (projectId === null) return;
  const pt = record(projectId);
  const recent = withRecent(pt.recent, nodeId);
  const existing = pt.tabs.find((t) => t.nodeId === nodeId);
  if (existing) {
    putRecord(projectId, { ...pt, activeId: existing.id, recent });
    return;
  }
  const tab = tabOfNode(node);
  const activeIndex = pt.tabs.findIndex((t) => t.id === pt.activeId);
  const active = pt.tabs[activeIndex];
  if (
    options.preview &&
    active &&
    !isTabDirty(active) &&
    !active.pinned &&
    active.nodeId !== null &&
    !tabExec(active.id).running
  ) {
    const tabs = [...pt.tabs];
    tabs[activeIndex] = tab;
    putRecord(projectId, { tabs, activeId: tab.id, recent });
    releaseTabs([active.id]);
    return;
  }
  const tabs = [...pt.tabs];
  tabs.splice(activeIndex + 1, 0, tab);
  putRecord(projectId, { tabs, activeId: tab.id, recent });
}

/** Appends a draft tab and makes it active; answers its id (null with no project open). */
export function openDraftTab(doc: RequestData = defaultRequestData(), name: string = DRAFT_NAME): string | null {
  const projectId = openProjectId();
  if (projectId === null) return null;
  const tab: Tab = { id: newId(), nodeId: null, name, doc: copyDoc(doc), saved: docText(defaultRequestData()) };
  const pt = record(projectId);
  putRecord(projectId, { ...pt, tabs: [...pt.tabs, tab], activeId: tab.id });
  return tab.id;
}

export function activateTab(tabId: string): void {
  changeOpen((pt) => (pt.tabs.some((t) => t.id === tabId) && pt.activeId !== tabId ? { ...pt, activeId: tabId } : null));
}

export function closeTab(tabId: string): void {
  let closed = false;
  changeOpen((pt) => {
    const index = pt.tabs.findIndex((t) => t.id === tabId);
    if (index < 0) return null;
    closed = true;
    const tabs = pt.tabs.filter((t) => t.id !== tabId);
    const activeId = pt.activeId === tabId ? (tabs[Math.min(index, tabs.length - 1)]?.id ?? null) : pt.activeId;
    return { ...pt, tabs, activeId };
  });
  if (closed) releaseTabs([tabId]);
}

/** Keeps the given tab and the pinned ones. */
export function closeOtherTabs(tabId: string): void {
  let closed: string[] = [];
  changeOpen((pt) => {
    if (!pt.tabs.some((t) => t.id === tabId)) return null;
    const tabs = pt.tabs.filter((t) => t.id === tabId || t.pinned);
    closed = pt.tabs.filter((t) => !tabs.includes(t)).map((t) => t.id);
    return { ...pt, tabs, activeId: tabId };
  });
  releaseTabs(closed);
}

/** Moves a tab to an index of the row without it. */
export function moveTab(tabId: string, index: number): void {
  changeOpen((pt) => {
    const tab = pt.tabs.find((t) => t.id === tabId);
    if (!tab) return null;
    const tabs = pt.tabs.filter((t) => t.id !== tabId);
    const at = Math.max(0, Math.min(Math.trunc(index), tabs.length));
    tabs.splice(at, 0, tab);
    return { ...pt, tabs };
  });
}

export function togglePinTab(tabId: string): void {
  changeOpen((pt) => {
    if (!pt.tabs.some((t) => t.id === tabId)) return null;
    return {
      ...pt,
      tabs: pt.tabs.map((t) => {
        if (t.id !== tabId) return t;
        if (t.pinned) {
          const { pinned: _pinned, ...rest } = t;
          return rest;
        }
        return { ...t, pinned: true };
      }),
    };
  });
}

// ---- editing and undo ------------------------------------------------------------------

function pushUndoStep(tabId: string, snapshot: string): void {
  tabsStore.setState((s) => {
    const h = s.history[tabId] ?? { past: [], future: [] };
    return { history: { ...s.history, [tabId]: { past: [...h.past, snapshot].slice(-UNDO_DEPTH), future: [] } } };
  });
}

/** Changes a tab's document; a burst of changes makes one undo step. */
export function editTabDoc(tabId: string, change: (doc: RequestData) => RequestData): void {
  const found = findTab(tabId);
  if (!found) return;
  const before = docText(found.tab.doc);
  const doc = change(found.tab.doc);
  const after = canonicalJson(doc, true);
  if (after === before) return;
  bursts.edited(tabId, before);
  replaceTab(found.projectId, tabId, (t) => ({ ...t, doc }));
}

function setDocText(projectId: string, tabId: string, text: string): void {
  const doc = JSON.parse(text) as RequestData;
  replaceTab(projectId, tabId, (t) => ({ ...t, doc }));
}

export function undoTab(tabId: string): void {
  bursts.end(tabId);
  const found = findTab(tabId);
  const h = tabsStore.getState().history[tabId];
  if (!found || !h || h.past.length === 0) return;
  const previous = h.past[h.past.length - 1]!;
  tabsStore.setState((s) => ({
    history: { ...s.history, [tabId]: { past: h.past.slice(0, -1), future: [docText(found.tab.doc), ...h.future] } },
  }));
  setDocText(found.projectId, tabId, previous);
}

export function redoTab(tabId: string): void {
  bursts.end(tabId);
  const found = findTab(tabId);
  const h = tabsStore.getState().history[tabId];
  if (!found || !h || h.future.length === 0) return;
  const next = h.future[0]!;
  tabsStore.setState((s) => ({
    history: { ...s.history, [tabId]: { past: [...h.past, docText(found.tab.doc)], future: h.future.slice(1) } },
  }));
  setDocText(found.projectId, tabId, next);
}

// ---- binding to stored requests ---------------------------------------------------------

/** Binds the tab to the node with its name; the saved text becomes that of `doc`. */
export function markTabSaved(tabId: string, nodeId: string, name: string, doc: RequestData): void {
  const found = findTab(tabId);
  if (!found) return;
  replaceTab(found.projectId, tabId, (t) => ({ ...t, nodeId, name, saved: docText(doc) }));
}

/** After a rename or a save elsewhere: renames the node's tabs; a clean one also takes `data`. */
export function syncTabsWithNode(nodeId: string, name: string, data?: RequestData): void {
  changeOpen((pt) => {
    let changed = false;
    const tabs = pt.tabs.map((t) => {
      if (t.nodeId !== nodeId) return t;
      let next = t;
      if (t.name !== name) next = { ...next, name };
      if (data !== undefined && !isTabDirty(t) && docText(data) !== t.saved) {
        const doc = copyDoc(data);
        next = { ...next, doc, saved: docText(doc) };
      }
      if (next !== t) changed = true;
      return next;
    });
    return changed ? { ...pt, tabs } : null;
  });
}

/** For deleted nodes: closes their clean tabs and turns their dirty tabs into drafts. */
export function detachTabs(nodeIds: Set<string>): void {
  let removed: string[] = [];
  changeOpen((pt) => {
    const affected = pt.tabs.filter((t) => t.nodeId !== null && nodeIds.has(t.nodeId));
    if (affected.length === 0) return null;
    removed = affected.filter((t) => !isTabDirty(t)).map((t) => t.id);
    return finishRecord(
      pt,
      pt.tabs
        .filter((t) => !removed.includes(t.id))
        .map((t) => (t.nodeId !== null && nodeIds.has(t.nodeId) ? { ...t, nodeId: null } : t)),
    );
  });
  releaseTabs(removed);
}

// ---- send slots ---------------------------------------------------------------------------

export function tabExec(tabId: string): ExecState {
  return tabsStore.getState().exec[tabId] ?? IDLE;
}

/** Sets a tab's send slot, unless the tab has closed. */
export function setTabExec(tabId: string, patch: Partial<ExecState> | ((current: ExecState) => ExecState)): void {
  if (!findTab(tabId)) return;
  tabsStore.setState((s) => {
    const current = s.exec[tabId] ?? IDLE;
    const next = typeof patch === 'function' ? patch(current) : { ...current, ...patch };
    return { exec: { ...s.exec, [tabId]: next } };
  });
}

// ---- following the workspace --------------------------------------------------------------

/** Brings the open project's tabs in line with its nodes after they changed. */
function followProjectNodes(projectId: string): void {
  const pt = tabsStore.getState().byProject[projectId];
  if (!pt) return;
  const { record: next, closed } = followNodes(pt, requestNode);
  if (!next) return;
  putRecord(projectId, next);
  releaseTabs(closed);
}

workspaceStore.subscribe((state, previous) => {
  if (state.nodes === previous.nodes || state.projectId === null || state.projectId !== previous.projectId) return;
  followProjectNodes(state.projectId);
});

// ---- reading ------------------------------------------------------------------------------

function activeOf(pt: ProjectTabs | undefined): Tab | undefined {
  return pt?.tabs.find((t) => t.id === pt.activeId);
}

/** The open project's tabs, or none before they are loaded. */
export function useProjectTabs(): ProjectTabs | undefined {
  const projectId = workspaceStore((s) => s.projectId);
  return tabsStore((s) => (projectId === null ? undefined : s.byProject[projectId]));
}

export function useActiveTab(): Tab | undefined {
  const projectId = workspaceStore((s) => s.projectId);
  return tabsStore((s) => (projectId === null ? undefined : activeOf(s.byProject[projectId])));
}

export function useActiveNodeId(): string | null {
  const projectId = workspaceStore((s) => s.projectId);
  return tabsStore((s) => (projectId === null ? null : (activeOf(s.byProject[projectId])?.nodeId ?? null)));
}

/** A value of the active tab; the selector should answer stable values (fields, not new objects). */
export function useActiveTabField<T>(selector: (tab: Tab) => T): T | undefined {
  const projectId = workspaceStore((s) => s.projectId);
  return tabsStore((s) => {
    const tab = projectId === null ? undefined : activeOf(s.byProject[projectId]);
    return tab ? selector(tab) : undefined;
  });
}

/** The send slot of a tab ({running: false} when it has none). */
export function useTabExec(tabId: string | undefined): ExecState {
  return tabsStore((s) => (tabId === undefined ? IDLE : (s.exec[tabId] ?? IDLE)));
}

/** The active tab of a project, outside React. */
export function activeTabOf(projectId: string | null): Tab | undefined {
  return projectId === null ? undefined : activeOf(tabsStore.getState().byProject[projectId]);
}
