// The response half for one tab: the live console for WebSocket and SSE
// tabs, the response viewer otherwise. It follows the tab's protocol and send
// slot only, so editing the request never redraws it.
import { tabsStore, useTabExec } from '../shell/tabs';
import { workspaceStore } from '../shell/workspace';
import { LiveConsole } from './live/LiveConsole';
import { ResponseView } from './ResponseView';

function useTabProtocol(tabId: string): string | undefined {
  const projectId = workspaceStore((s) => s.projectId);
  return tabsStore((s) => (projectId === null ? undefined : s.byProject[projectId]?.tabs.find((t) => t.id === tabId)?.doc.protocol));
}

export function ResponsePane({ tabId }: { tabId: string }) {
  const protocol = useTabProtocol(tabId);
  const exec = useTabExec(tabId);
  if (protocol === undefined) return null;
  return (
    <section className="resp-pane" aria-label="Response">
      {protocol === 'ws' || protocol === 'sse' ? <LiveConsole tabId={tabId} /> : <ResponseView tabId={tabId} exec={exec} />}
    </section>
  );
}
