// A project's tab record and the pure rules that shape it: reading a stored
// record, bringing it in line with the current requests, merging it with tabs
// opened before it arrived, and following the requests as they change.
import type { RequestData, RequestNode } from '../documents';
import { canonicalJson, canonicalText } from './canonical';

export interface Tab {
  id: string;
  /** The request node the tab edits; null for a draft. */
  nodeId: string | null;
  name: string;
  /** The working copy being edited. */
  doc: RequestData;
  /** The canonical JSON text of the document as last saved or loaded. */
  saved: string;
  pinned?: boolean;
}

export interface ProjectTabs {
  tabs: Tab[];
  activeId: string | null;
  /** Request node ids, most recent first. */
  recent: string[];
}

/** Finds the request node of an id; undefined for a draft, a missing node or one that is not a request. */
export type RequestLookup = (nodeId: string | null) => RequestNode | undefined;

export const RECENT_LIMIT = 20;

export function docText(doc: RequestData): string {
  return canonicalJson(doc);
}

export function isTabDirty(tab: Tab): boolean {
  return docText(tab.doc) !== tab.saved;
}

export function copyDoc(doc: RequestData): RequestData {
  return structuredClone(doc);
}

/** The tab showing the request as stored: its name, a copy of its document. */
function followingNode(tab: Tab, node: RequestNode): Tab {
  const doc = copyDoc(node.data);
  return { ...tab, name: node.name, doc, saved: docText(doc) };
}

export function withRecent(recent: string[], nodeId: string): string[] {
  return [nodeId, ...recent.filter((id) => id !== nodeId)].slice(0, RECENT_LIMIT);
}

/** The record with new tabs; the active tab stays if it remains, else the first. */
export function finishRecord(pt: ProjectTabs, tabs: Tab[]): ProjectTabs {
  const activeId = tabs.some((t) => t.id === pt.activeId) ? pt.activeId : (tabs[0]?.id ?? null);
  return { ...pt, tabs, activeId };
}

function readTab(value: unknown): Tab | undefined {
  if (value === null || typeof value !== 'object') return undefined;
  const t = value as Record<string, unknown>;
  if (typeof t.id !== 'string' || typeof t.name !== 'string' || typeof t.saved !== 'string') return undefined;
  if (t.doc === null || typeof t.doc !== 'object' || Array.isArray(t.doc)) return undefined;
  const doc = t.doc as Record<string, unknown>;
  if (typeof doc.method !== 'string' || typeof doc.url !== 'string') return undefined;
  if (t.nodeId !== null && t.nodeId !== undefined && typeof t.nodeId !== 'string') return undefined;
  const tab: Tab = {
    id: t.id,
    nodeId: typeof t.nodeId === 'string' ? t.nodeId : null,
    name: t.name,
    doc: t.doc as RequestData,
    saved: canonicalText(t.saved),
  };
  if (t.pinned === true) tab.pinned = true;
  return tab;
}

/** The stored record as far as it is readable; anything else counts as no record. */
export function readRecord(value: unknown): ProjectTabs {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return { tabs: [], activeId: null, recent: [] };
  const r = value as Record<string, unknown>;
  const seen = new Set<string>();
  const tabs: Tab[] = [];
  for (const item of Array.isArray(r.tabs) ? r.tabs : []) {
    const tab = readTab(item);
    if (tab && !seen.has(tab.id)) {
      seen.add(tab.id);
      tabs.push(tab);
    }
  }
  const recent = (Array.isArray(r.recent) ? r.recent : []).filter((x): x is string => typeof x === 'string');
  return { tabs, activeId: typeof r.activeId === 'string' ? r.activeId : null, recent: recent.slice(0, RECENT_LIMIT) };
}

/** Stored tabs against the current nodes: drafts and dirty tabs stay, clean tabs follow their request. */
export function reconcileStored(stored: ProjectTabs, requestNode: RequestLookup): ProjectTabs {
  const tabs: Tab[] = [];
  for (const tab of stored.tabs) {
    const node = requestNode(tab.nodeId);
    const dirty = isTabDirty(tab);
    if (tab.nodeId !== null && !node && !dirty) continue;
    if (tab.nodeId !== null && !node) tabs.push({ ...tab, nodeId: null });
    else if (node && !dirty) tabs.push(followingNode(tab, node));
    else tabs.push(tab);
  }
  const activeId = tabs.some((t) => t.id === stored.activeId) ? stored.activeId : (tabs[0]?.id ?? null);
  return { tabs, activeId, recent: stored.recent };
}

/**
 * Combines the stored tabs with tabs opened before they arrived: the stored
 * tabs first, then the new ones; a request open in both keeps one tab, the
 * one with edits (a stored tab with edits that would clash becomes a draft).
 */
export function mergeRecords(stored: ProjectTabs, meantime: ProjectTabs): ProjectTabs {
  const fresh = new Map<string, Tab>();
  for (const t of meantime.tabs) if (t.nodeId !== null) fresh.set(t.nodeId, t);
  const tabs: Tab[] = [];
  const dropFresh = new Set<string>();
  for (const tab of stored.tabs) {
    const other = tab.nodeId !== null ? fresh.get(tab.nodeId) : undefined;
    if (!other) tabs.push(tab);
    else if (!isTabDirty(tab)) continue;
    else if (!isTabDirty(other)) {
      tabs.push(tab);
      dropFresh.add(other.id);
    } else tabs.push({ ...tab, nodeId: null });
  }
  const ids = new Set(tabs.map((t) => t.id));
  for (const t of meantime.tabs) if (!dropFresh.has(t.id) && !ids.has(t.id)) tabs.push(t);
  let activeId = meantime.activeId;
  if (dropFresh.has(activeId ?? '')) {
    const replaced = meantime.tabs.find((t) => t.id === activeId);
    activeId = tabs.find((t) => t.nodeId !== null && t.nodeId === replaced?.nodeId)?.id ?? null;
  }
  if (!tabs.some((t) => t.id === activeId)) activeId = tabs[0]?.id ?? null;
  const recent = [...meantime.recent, ...stored.recent.filter((id) => !meantime.recent.includes(id))].slice(
    0,
    RECENT_LIMIT,
  );
  return { tabs, activeId, recent };
}

/**
 * The record after its requests changed: clean tabs follow their request,
 * dirty ones keep their edits but take a new name, and tabs of deleted
 * requests close when clean or become drafts. `record` is null when nothing
 * changed; `closed` lists the tabs that closed.
 */
export function followNodes(pt: ProjectTabs, requestNode: RequestLookup): { record: ProjectTabs | null; closed: string[] } {
  const closed: string[] = [];
  let changed = false;
  const tabs: Tab[] = [];
  for (const tab of pt.tabs) {
    if (tab.nodeId === null) {
      tabs.push(tab);
      continue;
    }
    const node = requestNode(tab.nodeId);
    const dirty = isTabDirty(tab);
    if (!node) {
      changed = true;
      if (dirty) tabs.push({ ...tab, nodeId: null });
      else closed.push(tab.id);
      continue;
    }
    if (dirty) {
      if (node.name !== tab.name) {
        changed = true;
        tabs.push({ ...tab, name: node.name });
      } else tabs.push(tab);
      continue;
    }
    if (docText(node.data) !== tab.saved || node.name !== tab.name) {
      changed = true;
      tabs.push(followingNode(tab, node));
    } else tabs.push(tab);
  }
  return { record: changed ? finishRecord(pt, tabs) : null, closed };
}
