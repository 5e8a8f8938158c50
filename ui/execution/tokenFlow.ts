// The project's token flow: when a response status says the credentials
// expired, a saved login (or refresh) request runs once and values from its
// response become secret environment variables before the retry.
import type { TokenFlow } from '../shell/documents';
import { headerValue, jsonPathText } from './jsonPath';
import type { VariableScope } from './scope';
import type { HeaderPair } from './wire';

export const DEFAULT_REFRESH_STATUSES: readonly number[] = Object.freeze([401]);

/** What running the saved request gave: its status, headers and body text, or status 0 and an error. */
export interface TokenFlowResponse {
  status: number;
  headers: HeaderPair[];
  body: string;
  error?: string;
}

export interface TokenFlowRun {
  scope: VariableScope;
  /** Runs the saved request with this id once, without a token flow of its own. */
  runSaved: (requestId: string) => Promise<TokenFlowResponse>;
}

export type TokenFlowResult = { ok: true; extracted: string[] } | { ok: false; error: string; extracted: string[] };

/** True when the flow is on, this send is not already the retry, and the status is one it refreshes on. */
export function tokenFlowApplies(flow: TokenFlow | undefined | null, status: number, alreadyRetried: boolean): boolean {
  if (!flow || flow.enabled !== true || alreadyRetried) return false;
  return (flow.refreshOnStatus ?? DEFAULT_REFRESH_STATUSES).includes(status);
}

export async function runTokenFlow(flow: TokenFlow, run: TokenFlowRun): Promise<TokenFlowResult> {
  const requestId = flow.refreshRequestId || flow.loginRequestId;
  if (!requestId) return { ok: false, error: 'Token flow has no login request', extracted: [] };
  const response = await run.runSaved(requestId);
  if (response.error !== undefined || response.status === 0) {
    return { ok: false, error: response.error || 'Token request failed', extracted: [] };
  }
  if (response.status < 200 || response.status > 299) {
    return { ok: false, error: `Token request returned ${response.status}`, extracted: [] };
  }
  const extracted: string[] = [];
  for (const rule of flow.extract ?? []) {
    const value =
      rule.from === 'header' ? headerValue(response.headers ?? [], rule.path) : jsonPathText(response.body ?? '', rule.path);
    if (value === undefined) return { ok: false, error: `Token flow: nothing at ${rule.from} "${rule.path}"`, extracted };
    run.scope.set('environment', rule.to, value, { secret: true });
    extracted.push(rule.to);
  }
  return { ok: true, extracted };
}
