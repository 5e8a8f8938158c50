// The window's one keydown listener for the global shortcuts. It reads the
// stores at each key press, so it always acts on the open project and its
// active tab of that moment.
import { useEffect } from 'react';
import { isMac, toast } from '../kit';
import { neighbours } from '../neighbours';
import { openPalette } from '../palette/paletteStore';
import { setPref } from '../prefs';
import { activateTab, activeTabOf, closeTabAsking, redoTab, saveTab, tabsStore, undoTab } from '../tabs';
import { workspaceStore } from '../workspace';
import { newRequest, toggleSidebar, toggleSplit } from './actions';
import { isTextFieldTarget, matchShortcut, neighbourIndex } from './shortcuts';
import type { ShortcutAction } from './shortcuts';

function run(action: ShortcutAction, projectId: string): void {
  const tab = activeTabOf(projectId);
  switch (action.kind) {
    case 'palette':
      return openPalette(action.mode);
    case 'newRequest':
      return newRequest();
    case 'import':
      return neighbours.openImportDialog?.('file');
    case 'toggleSidebar':
      return toggleSidebar();
    case 'toggleSplit':
      return toggleSplit();
    case 'view':
      return setPref('view', action.view);
  }
  if (!tab) return;
  switch (action.kind) {
    case 'send':
      void neighbours.sendTab?.(tab.id);
      return;
    case 'cancel':
      void neighbours.cancelTab?.(tab.id);
      return;
    case 'save':
      saveTab(tab.id).catch((err: unknown) =>
        toast(`Couldn't save the request — ${err instanceof Error ? err.message : String(err)}`, 'error'),
      );
      return;
    case 'close':
      void closeTabAsking(tab);
      return;
    case 'copyCurl':
      void neighbours.copyRequestAsCurl?.(tab.doc, tab.nodeId);
      return;
    case 'undo':
      return undoTab(tab.id);
    case 'redo':
      return redoTab(tab.id);
    case 'nextTab':
    case 'previousTab': {
      const tabs = tabsStore.getState().byProject[projectId]?.tabs ?? [];
      const index = tabs.findIndex((t) => t.id === tab.id);
      const next = tabs[neighbourIndex(index, tabs.length, action.kind === 'nextTab' ? 1 : -1)];
      if (next) activateTab(next.id);
      return;
    }
    case 'focusUrl':
      document.querySelector<HTMLElement>('[data-url-input]')?.focus();
      return;
  }
}

export function onShortcutKey(e: KeyboardEvent): void {
  const projectId = workspaceStore.getState().projectId;
  if (projectId === null) return;
  const action = matchShortcut(e, {
    mac: isMac,
    activeTab: activeTabOf(projectId) !== undefined,
    inTextField: isTextFieldTarget(e.target),
  });
  if (!action) return;
  e.preventDefault();
  run(action, projectId);
}

export function useShortcuts(): void {
  useEffect(() => {
    window.addEventListener('keydown', onShortcutKey);
    return () => window.removeEventListener('keydown', onShortcutKey);
  }, []);
}
