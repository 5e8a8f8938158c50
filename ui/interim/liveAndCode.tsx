// Stand-ins for the live connection console and code generation until they
// exist: the request editor calls them under their own names.
import { Dialog, EmptyState, toast } from '../shell/kit';
import type { RequestData } from '../shell/documents';
import type { Tab } from '../shell/tabs';

export type LiveStatus = 'idle' | 'connecting' | 'open' | 'closed' | 'error';

export function useLiveConnection(_tabId: string): { status: LiveStatus } {
  return { status: 'idle' };
}

export function toggleLiveConnection(tab: Tab): void {
  toast(`${tab.doc.protocol === 'ws' ? 'WebSocket' : 'Server-sent event'} connections aren't available in this build yet`, 'info');
}

export function LiveConsole(_props: { tabId: string }) {
  return <EmptyState title="Not connected">Live connections aren't available in this build yet.</EmptyState>;
}

export function MessagesSection(_props: { tabId: string }) {
  return <EmptyState title="No saved messages">Saved WebSocket messages aren't available in this build yet.</EmptyState>;
}

export type CodeTarget = 'fetch' | 'axios';

export async function copyAsCode(_doc: RequestData, _nodeId: string | null, target: CodeTarget): Promise<void> {
  toast(`Copy as ${target} isn't available in this build yet`, 'info');
}

export function GenerateCodeDialog({ open, onOpenChange }: { open: boolean; onOpenChange: (open: boolean) => void; doc: RequestData; nodeId: string | null }) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange} title="Generate code">
      Code generation isn't available in this build yet.
    </Dialog>
  );
}
