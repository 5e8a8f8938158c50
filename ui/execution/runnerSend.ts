// One send for the collection runner: the saved request with the runner's
// runtime values and data row laid over the project's, its variable changes
// saved (runtime ones stay with the runner) and its history write started.
// The answer does not wait for that write to commit: the runner goes on with
// its next step and waits for every write it started before it ends.
import { toast } from '../shell/kit';
import { workspaceStore } from '../shell/workspace';
import { addHistory } from './history';
import { persistVariableChanges } from './persist';
import { buildRunContext, pipelineServices, sendWithTokenFlow, type ConfirmMutation } from './pipeline';
import type { RunError, RunResult } from './run';
import type { LogLine, TestRecord } from './sandbox';
import type { VariableChange } from './scope';
import type { WireResponse } from './wire';

export interface RunnerSendOptions {
  /** The runner's own runtime values. */
  runtime?: Record<string, string>;
  /** The data row of this iteration; wins over everything else. */
  data?: Record<string, string>;
  signal?: AbortSignal;
  iteration?: number;
  confirmMutation?: ConfirmMutation;
}

export interface RunnerSendResult {
  response?: WireResponse;
  error?: RunError;
  tests: TestRecord[];
  logs: LogLine[];
  durationMs: number;
  /** Masked. */
  wire?: { method: string; url: string };
  variableChanges: VariableChange[];
  kind: RunResult['kind'];
  result: RunResult;
  /** Settles once the step's history entry is written, or at once when none is; never rejects. */
  historyWritten: Promise<void>;
}

/** Sends one saved request for the runner; throws "Not a request" for any other node. */
export async function sendForRunner(nodeId: string, options: RunnerSendOptions = {}): Promise<RunnerSendResult> {
  const state = workspaceStore.getState();
  const node = state.nodes[nodeId];
  if (!node || node.kind !== 'request') throw new Error('Not a request');
  const { projectId, envId } = state;
  const context = buildRunContext(nodeId, node.data, node.name, {
    runtime: { ...options.runtime, ...options.data },
    ...(options.iteration !== undefined ? { iteration: options.iteration } : {}),
    ...(options.signal ? { signal: options.signal } : {}),
  });
  const services = pipelineServices({
    ...(options.signal ? { signal: options.signal } : {}),
    ...(options.confirmMutation ? { confirmMutation: options.confirmMutation } : {}),
  });
  const result = await sendWithTokenFlow(context, services);
  try {
    await persistVariableChanges(
      result.variableChanges.filter((change) => change.scope !== 'runtime'),
      nodeId,
      { projectId, envId },
    );
  } catch (err) {
    toast(`Couldn't save variables: ${err instanceof Error ? err.message : String(err)}`, 'error');
  }
  // Issued now, so the entries reach the engine in the order the steps ended.
  const historyWritten = addHistory(result, context);
  const answer: RunnerSendResult = {
    tests: result.tests,
    logs: result.logs,
    durationMs: result.durationMs,
    variableChanges: result.variableChanges,
    kind: result.kind,
    result,
    historyWritten,
  };
  if (result.response) answer.response = result.response;
  if (result.error) answer.error = result.error;
  if (result.wire) answer.wire = { method: result.wire.method, url: result.wire.url };
  return answer;
}
