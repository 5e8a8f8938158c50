// A page holding the live console with its composer, and the runner page, over
// the real stores and the real engine, for the views the application frame
// does not place yet. The test drives it through `window.velkinViews`.
import { createElement as h, type ReactElement } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import '../../../styles.css';
import { LiveConsole, MessageComposer, RunnerPage, selectRunTarget, startLiveConsole, toggleLiveConnection } from '../../../editor';
import { AskHost, Button, ToastHost, TooltipProvider } from '../../../shell/kit';
import { closeTab, editTabDoc, loadTabs, openRequestTab, tabsStore, useActiveTab } from '../../../shell/tabs';
import { loadWorkspace, workspaceStore } from '../../../shell/workspace';

let root: Root | null = null;

function show(element: ReactElement): void {
  root ??= createRoot(document.getElementById('root')!);
  root.render(h(TooltipProvider, null, element, h(AskHost), h(ToastHost)));
}

function LiveTab() {
  const tab = useActiveTab();
  if (!tab) return h('p', null, 'No tab');
  return h(
    'div',
    { style: { display: 'flex', flexDirection: 'column', height: '100%' } },
    h(Button, { onClick: () => void toggleLiveConnection(tab) }, 'Connect or disconnect'),
    h(Button, { onClick: () => closeTab(tab.id) }, 'Close tab'),
    tab.doc.protocol === 'ws' ? h(MessageComposer, { tab, edit: (change) => editTabDoc(tab.id, change) }) : null,
    h('div', { style: { flex: 1, minHeight: 0 } }, h(LiveConsole, { tabId: tab.id })),
  );
}

const velkinViews = {
  async boot(): Promise<void> {
    await loadWorkspace();
    const projectId = workspaceStore.getState().projectId;
    if (projectId) await loadTabs(projectId);
    startLiveConsole();
  },
  /** Opens the saved request in a tab and shows its console; answers the tab id. */
  live(nodeId: string): string {
    openRequestTab(nodeId);
    show(h(LiveTab));
    const projectId = workspaceStore.getState().projectId!;
    return tabsStore.getState().byProject[projectId]!.activeId!;
  },
  runner(targetId: string): void {
    selectRunTarget(targetId);
    show(h(RunnerPage));
  },
};

declare global {
  interface Window {
    velkinViews: typeof velkinViews;
  }
}

window.velkinViews = velkinViews;
