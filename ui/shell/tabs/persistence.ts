// Ties the tabs to the page's life: each opened project's stored tabs are
// loaded, and pending saves are written when the page is about to unload.
import { workspaceStore } from '../workspace/state';
import { flushTabSaves, loadTabs } from './tabsStore';

let stop: (() => void) | null = null;

function load(projectId: string | null): void {
  if (projectId === null) return;
  loadTabs(projectId).catch((err: unknown) => {
    // The project stays without stored tabs until it is opened again.
    console.error('could not load the tabs of the project', err);
  });
}

/** Starts loading tabs on every project change and flushing saves on unload; answers the stop function. */
export function startTabPersistence(): () => void {
  if (stop) return stop;
  load(workspaceStore.getState().projectId);
  const unsubscribe = workspaceStore.subscribe((state, previous) => {
    if (state.projectId !== previous.projectId) load(state.projectId);
  });
  const onUnload = () => flushTabSaves();
  window.addEventListener('pagehide', onUnload);
  window.addEventListener('beforeunload', onUnload);
  stop = () => {
    unsubscribe();
    window.removeEventListener('pagehide', onUnload);
    window.removeEventListener('beforeunload', onUnload);
    stop = null;
  };
  return stop;
}
