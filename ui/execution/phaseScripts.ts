// Runs every script of one phase for one request (the collection's, each
// folder's from the outermost, then the request's), each seeing what the ones
// before it changed, and applies their results to the run.
import type { RunContext, RunError, WorkingRequest } from './run';
import { runScript, type LogLine, type ScriptPhase, type ScriptResponse, type TestRecord } from './sandbox';
import { SCOPE_ORDER, type ScopeName, type VariableScope } from './scope';
import type { WireResponse } from './wire';

function scriptsOf(phase: ScriptPhase, context: RunContext): string[] {
  const sources = [
    context.collection?.data.scripts?.[phase],
    ...context.folders.map((folder) => folder.data.scripts?.[phase]),
    context.request.data.scripts?.[phase],
  ];
  return sources.filter((s): s is string => typeof s === 'string' && s.trim() !== '');
}

/** The response as a post-response script reads it. */
export function scriptResponse(response: WireResponse): ScriptResponse {
  return {
    code: response.status,
    statusText: response.statusText,
    headers: response.headers,
    body: response.bodyText ?? '',
    timeMs: response.timing.totalMs,
    size: response.bodySize,
  };
}

function scopeValues(scope: VariableScope): Record<ScopeName, Record<string, string>> {
  const values = {} as Record<ScopeName, Record<string, string>>;
  for (const name of SCOPE_ORDER) values[name] = scope.values(name);
  return values;
}

/**
 * Runs the phase's scripts in order, appending their logs and tests and
 * applying their changes. Before sending, a script's request replaces the
 * working request. Answers the first script error, after which no later
 * script runs; rejects only when the sandbox itself fails.
 */
export async function runPhaseScripts(
  phase: ScriptPhase,
  context: RunContext,
  scope: VariableScope,
  working: WorkingRequest,
  response: WireResponse | undefined,
  logs: LogLine[],
  tests: TestRecord[],
): Promise<RunError | undefined> {
  for (const source of scriptsOf(phase, context)) {
    const result = await runScript({
      phase,
      source,
      vars: scopeValues(scope),
      request: { method: working.method, url: working.url, headers: working.headers, body: working.body },
      response: phase === 'post' && response ? scriptResponse(response) : undefined,
      info: {
        requestName: context.request.name,
        requestId: context.request.id,
        ...(context.iteration !== undefined ? { iteration: context.iteration } : {}),
      },
    });
    logs.push(...result.logs);
    tests.push(...result.tests);
    for (const change of result.changes) {
      if (change.value === null) scope.unset(change.scope, change.key);
      else scope.set(change.scope, change.key, change.value);
    }
    if (phase === 'pre') {
      working.method = result.request.method;
      working.url = result.request.url;
      working.headers = result.request.headers;
      working.body = result.request.body;
      working.bodyChanged = working.bodyChanged || result.request.bodyChanged;
    }
    if (!result.ok) {
      const error = result.error;
      const record: RunError = { kind: 'script', message: error?.message || 'Script failed', phase };
      if (error?.line !== undefined) record.line = error.line;
      return record;
    }
  }
  return undefined;
}
