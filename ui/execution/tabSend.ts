// Send and Cancel of an editor tab: one run per tab at a time, its outcome in
// the tab's exec state, its variable changes saved and its history written.
import { callBackend } from '../shell/bridge';
import { toast } from '../shell/kit';
import { onTabsClosed, setTabExec, tabExec, tabsStore, type ExecState, type Tab } from '../shell/tabs';
import { workspaceStore } from '../shell/workspace';
import { addHistory } from './history';
import { maskUrl } from './mask';
import { persistVariableChanges } from './persist';
import { buildRunContext, contextSecrets, pipelineServices, sendWithTokenFlow } from './pipeline';
import type { RunContext, RunResult } from './run';

export const CONFIRMATION_DECLINED = { kind: 'aborted', message: 'Not sent — you cancelled the confirmation.' };

/** What a new Send clears, the target of Cancel included. */
const PREVIOUS_OUTCOME = ['execId', 'sentUrl', 'sentHeaders', 'response', 'error', 'tests', 'logs', 'missing'];

/** The abort controller of each tab's run in progress. */
const runs = new Map<string, AbortController>();

function openTab(tabId: string): Tab | undefined {
  const projectId = workspaceStore.getState().projectId;
  if (projectId === null) return undefined;
  return tabsStore.getState().byProject[projectId]?.tabs.find((t) => t.id === tabId);
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function failedResult(message: string): RunResult {
  return {
    kind: 'error',
    error: { kind: 'other', message },
    tests: [],
    logs: [],
    variableChanges: [],
    missingVariables: [],
    durationMs: 0,
  };
}

/** Sends the tab's request; does nothing for a tab that is missing or already sending. */
export async function sendTab(tabId: string): Promise<void> {
  const tab = openTab(tabId);
  if (!tab || tabExec(tabId).running) return;
  const controller = new AbortController();
  runs.get(tabId)?.abort();
  runs.set(tabId, controller);
  try {
    setTabExec(tabId, (current) => {
      const next: ExecState = { ...current, running: true, startedAt: Date.now() };
      for (const key of PREVIOUS_OUTCOME) delete next[key];
      return next;
    });
    const { projectId, envId } = workspaceStore.getState();
    let context: RunContext;
    try {
      context = buildRunContext(tab.nodeId, tab.doc, tab.name, { signal: controller.signal });
    } catch (err) {
      setTabExec(tabId, { running: false, error: { kind: 'invalid_request', message: messageOf(err) } });
      return;
    }
    const secrets = contextSecrets(context);
    let result: RunResult;
    try {
      const services = pipelineServices({
        signal: controller.signal,
        onSend: (wire) => setTabExec(tabId, { execId: wire.id, sentUrl: maskUrl(wire.url, secrets) }),
      });
      result = await sendWithTokenFlow(context, services);
    } catch (err) {
      result = failedResult(messageOf(err));
    }
    const error = result.error
      ? { kind: result.error.kind, message: result.error.message }
      : result.kind === 'aborted'
        ? { ...CONFIRMATION_DECLINED }
        : undefined;
    setTabExec(tabId, (current) => {
      const next: ExecState = {
        ...current,
        running: false,
        response: result.response,
        error,
        tests: result.tests,
        logs: result.logs,
        missing: result.missingVariables,
        sentUrl: result.wire?.url,
        sentHeaders: result.wire?.headers,
      };
      for (const key of Object.keys(next)) if (next[key] === undefined) delete next[key];
      return next;
    });
    try {
      await persistVariableChanges(result.variableChanges, tab.nodeId, { projectId, envId });
    } catch (err) {
      toast(`Couldn't save variables: ${messageOf(err)}`, 'error');
    }
    await addHistory(result, context);
  } finally {
    if (runs.get(tabId) === controller) runs.delete(tabId);
  }
}

function stop(tabId: string): void {
  runs.get(tabId)?.abort();
  const execId = tabExec(tabId).execId;
  if (typeof execId === 'string' && execId !== '') {
    callBackend('http.cancel', { id: execId }).catch(() => {
      // nothing left to cancel
    });
  }
}

/** Cancels the tab's run: whatever step it is at, nothing more is sent. */
export function cancelTab(tabId: string): void {
  stop(tabId);
}

// A tab that closes while sending takes its run with it.
onTabsClosed((tabId) => {
  if (tabExec(tabId).running) stop(tabId);
});
