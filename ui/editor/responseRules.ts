// The response viewer's rules that need no screen: body modes, failure titles
// and hints, counted labels, the timeline's bars and examples.
import type { SavedExample } from '../shell/documents';
import { newId } from '../shell/documents';
import type { WireResponse } from '../execution';
import type { BodyKind } from './format';

export type BodyMode = 'pretty' | 'raw' | 'preview';

export const BODY_MODE_LABELS: Record<BodyMode, string> = { pretty: 'Pretty', raw: 'Raw', preview: 'Preview' };

export function bodyModes(kind: BodyKind): BodyMode[] {
  const modes: BodyMode[] = [];
  if (kind === 'json' || kind === 'xml' || kind === 'html') modes.push('pretty');
  if (kind !== 'image' && kind !== 'binary') modes.push('raw');
  if (kind === 'html' || kind === 'image') modes.push('preview');
  return modes;
}

export function initialBodyMode(kind: BodyKind): BodyMode {
  return kind === 'html' || kind === 'image' ? 'preview' : 'pretty';
}

/** The chosen mode when the kind offers it, else the kind's first mode. */
export function shownBodyMode(kind: BodyKind, chosen: BodyMode): BodyMode | undefined {
  const modes = bodyModes(kind);
  return modes.includes(chosen) ? chosen : modes[0];
}

export const FAILURE_HINTS: Readonly<Record<string, string>> = {
  timeout: "The server didn't answer in time. Raise the timeout in the request's Settings, or check the server is up.",
  connect: 'Nothing accepted the connection. Check the host and port, and that the server is running.',
  dns: "The host name couldn't be resolved. Check base_url in the active environment.",
  tls: 'The TLS handshake failed. If this is a local server with a self-signed certificate, add its CA in Project settings.',
  cancelled: 'You cancelled this request.',
  aborted: "The request wasn't sent.",
  script: 'A script threw an error. Fix it in the Scripts tab and send again.',
  invalid_request: "The request couldn't be built. Check the URL and that all variables are defined.",
};

export function failureTitle(kind: string): string {
  return kind === 'cancelled' ? 'Request cancelled' : 'Request failed';
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

export function redirectsLabel(n: number): string {
  return plural(n, 'redirect', 'redirects');
}

export function undefinedLabel(n: number): string {
  return plural(n, 'undefined variable', 'undefined variables');
}

export interface TimelineBar {
  /** Percent of the track. */
  offset: number;
  width: number;
}

export function timelineBars(timing: { totalMs: number; ttfbMs: number; downloadMs: number }): {
  wait: TimelineBar;
  download: TimelineBar;
} {
  const total = timing.totalMs;
  const pct = (ms: number) => (total > 0 ? (ms / total) * 100 : 0);
  return {
    wait: { offset: 0, width: pct(timing.ttfbMs) },
    download: { offset: pct(timing.ttfbMs), width: pct(timing.downloadMs) },
  };
}

/** The example a response makes: named by its status, its headers as enabled rows, its text body. */
export function exampleFromResponse(response: Pick<WireResponse, 'status' | 'statusText' | 'headers' | 'bodyText'>): SavedExample {
  return {
    id: newId(),
    name: `${response.status} ${response.statusText}`,
    status: response.status,
    headers: response.headers.map(([key, value]) => ({ key, value, enabled: true })),
    body: response.bodyText ?? '',
  };
}

export function saveBodyName(kind: BodyKind): string {
  return kind === 'json' ? 'response.json' : 'response.txt';
}

export function cookieFlags(cookie: { httpOnly?: boolean; secure?: boolean }): string {
  return [cookie.httpOnly ? 'HttpOnly' : '', cookie.secure ? 'Secure' : ''].filter(Boolean).join(', ');
}

/** Whether copying needs the engine's full body: the text was cut, or the body came only as bytes. */
export function needsFullBody(response: Pick<WireResponse, 'truncated' | 'bodyText' | 'bodyBase64'>): boolean {
  return response.truncated || (response.bodyText === undefined && response.bodyBase64 !== undefined);
}
