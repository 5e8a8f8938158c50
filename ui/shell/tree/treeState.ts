// The open project's tree state: which collections and folders are open and
// which requests are favourites. Kept in the key-value row "tree:" + project
// id and written back at once on every change, but only while the state
// belongs to the open project.
import { create } from 'zustand';
import { callBackend } from '../bridge';
import type { TreeState } from '../documents';
import { workspaceStore } from '../workspace/state';

interface TreeStateStore extends TreeState {
  /** The project the state was loaded for; null while loading or after a failed load. */
  owner: string | null;
}

export const treeStateStore = create<TreeStateStore>()(() => ({ owner: null, expanded: {}, favorites: [] }));

const treeKey = (projectId: string) => `tree:${projectId}`;

/** The stored value as far as it is readable. */
export function readTreeState(value: unknown): TreeState {
  const out: TreeState = { expanded: {}, favorites: [] };
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return out;
  const v = value as { expanded?: unknown; favorites?: unknown };
  if (v.expanded !== null && typeof v.expanded === 'object' && !Array.isArray(v.expanded)) {
    for (const [id, open] of Object.entries(v.expanded as Record<string, unknown>)) {
      if (typeof open === 'boolean') out.expanded[id] = open;
    }
  }
  if (Array.isArray(v.favorites)) {
    const seen = new Set<string>();
    for (const id of v.favorites) {
      if (typeof id === 'string' && !seen.has(id)) {
        seen.add(id);
        out.favorites.push(id);
      }
    }
  }
  return out;
}

function write(): void {
  const { owner, expanded, favorites } = treeStateStore.getState();
  if (owner === null || owner !== workspaceStore.getState().projectId) return;
  callBackend('kv.set', { key: treeKey(owner), value: { expanded, favorites } }).catch(() => {
    // the next change writes the whole state again
  });
}

let loadNumber = 0;

async function load(projectId: string | null): Promise<void> {
  const number = ++loadNumber;
  treeStateStore.setState({ owner: null, expanded: {}, favorites: [] });
  if (projectId === null) return;
  let value: unknown;
  try {
    value = await callBackend('kv.get', { key: treeKey(projectId) });
  } catch {
    // Shown fully collapsed; changes stay on screen only.
    return;
  }
  if (number !== loadNumber || workspaceStore.getState().projectId !== projectId) return;
  treeStateStore.setState({ owner: projectId, ...readTreeState(value) });
  write();
}

let started = false;

/** Follows the open project from now on (once per page). */
export function startTreeState(): void {
  if (started) return;
  started = true;
  void load(workspaceStore.getState().projectId);
  workspaceStore.subscribe((state, previous) => {
    if (state.projectId !== previous.projectId) void load(state.projectId);
  });
}

/** Sets one entry of `expanded`: to the value, or to the opposite of its current value. */
export function toggleExpanded(id: string, value?: boolean): void {
  const current = treeStateStore.getState().expanded;
  const next = value ?? !(current[id] === true);
  if (current[id] === next) return;
  treeStateStore.setState({ expanded: { ...current, [id]: next } });
  write();
}

/** Opens every one of the ids that is not open yet, in one change. */
export function expandAll(ids: string[]): void {
  const current = treeStateStore.getState().expanded;
  const closed = ids.filter((id) => current[id] !== true);
  if (closed.length === 0) return;
  const expanded = { ...current };
  for (const id of closed) expanded[id] = true;
  treeStateStore.setState({ expanded });
  write();
}

/** Removes the id from the favourites when present, else appends it. */
export function toggleFavorite(id: string): void {
  const { favorites } = treeStateStore.getState();
  treeStateStore.setState({
    favorites: favorites.includes(id) ? favorites.filter((f) => f !== id) : [...favorites, id],
  });
  write();
}

/** The open project's tree state with its two changes. */
export function useTreeState() {
  startTreeState();
  const expanded = treeStateStore((s) => s.expanded);
  const favorites = treeStateStore((s) => s.favorites);
  return { expanded, favorites, toggle: toggleExpanded, toggleFavorite };
}
