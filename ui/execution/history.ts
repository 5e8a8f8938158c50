// History entries of sent requests, masked before they are written.
import { callBackend } from '../shell/bridge';
import { newId, type HistoryEntry } from '../shell/documents';
import { prefsStore } from '../shell/prefs';
import { maskHeaderPairs, maskRequestData, maskUrl } from './mask';
import { contextSecrets } from './pipeline';
import type { RunContext, RunResult } from './run';
import { historyBus } from './historyBus';

export { historyBus } from './historyBus';

/** The history record of a run. The wire in the result is already masked. */
export function historyEntry(result: RunResult, context: RunContext, { createdAt }: { createdAt: string }): HistoryEntry {
  const secrets = contextSecrets(context);
  const doc = context.request.data;
  const entry: HistoryEntry = {
    id: newId(),
    projectId: context.projectId,
    environmentId: context.environment?.id ?? null,
    requestId: context.request.id,
    createdAt,
    method: result.wire?.method ?? doc.method,
    url: result.wire?.url ?? maskUrl(doc.url, secrets),
    durationMs: result.durationMs,
    request: maskRequestData(doc, secrets),
  };
  if (result.response) {
    entry.status = result.response.status;
    entry.size = result.response.bodySize;
    entry.responseHeaders = maskHeaderPairs(result.response.headers, secrets);
  }
  if (result.error) entry.error = result.error.message;
  return entry;
}

/** Writes the run's history entry while history is on, for runs that built and sent a request. Never fails. */
export async function addHistory(result: RunResult, context: RunContext): Promise<void> {
  if (!prefsStore.getState().historyEnabled || result.kind === 'aborted' || !result.wire) return;
  try {
    await callBackend('history.add', historyEntry(result, context, { createdAt: new Date().toISOString() }));
    historyBus.dispatchEvent(new Event('added'));
  } catch {
    // history is best effort
  }
}
