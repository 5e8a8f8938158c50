// What each kind of auth record writes into the outgoing request, the warning
// it logs when a field cannot be used, and the wire request built from it.
import type { AuthConfig, VariableRow } from '../shell/documents';
import { base64Utf8 } from './encoding';
import { oauth2Token } from './oauth2';
import { unresolvedVariables, type VariableScope } from './scope';
import { encodeOnce, splitUrl } from './url';
import type { HeaderPair, SendFn, WireSettings } from './wire';

/** What applying auth may use of the run around it. */
export interface AuthContext {
  scope: VariableScope;
  /** Receives the warning of an item left out. */
  warn: (message: string) => void;
  send: SendFn;
  /** The clock in milliseconds since the epoch. */
  now: () => number;
  projectId: string;
  /** The settings of token requests. */
  defaults: WireSettings;
}

export interface AuthTarget {
  url: string;
  headers: HeaderPair[];
}

/** The pairs without any of that name (in any case), with the new pair at the end. */
export function setHeader(pairs: readonly HeaderPair[], name: string, value: string): HeaderPair[] {
  const lower = name.toLowerCase();
  return [...pairs.filter(([n]) => n.toLowerCase() !== lower), [name, value]];
}

/** The URL with one more query parameter, both parts encoded once, before the hash. */
export function appendQueryParam(url: string, key: string, value: string): string {
  const { base, query, hash } = splitUrl(url);
  const pair = `${encodeOnce(key)}=${encodeOnce(value)}`;
  const joined = query === null ? pair : query === '' ? pair : `${query}&${pair}`;
  return `${base}?${joined}${hash}`;
}

/** The warning for a field left out, every name in double braces. */
export function notSentWarning(label: string, names: readonly string[]): string {
  return `${label} not sent: ${names.map((n) => `{{${n}}}`).join(', ')} is undefined or empty`;
}

/** True when the field can be used; otherwise warns and answers false. */
function usable(label: string, field: string | undefined, ctx: AuthContext): boolean {
  const names = unresolvedVariables(field ?? '', ctx.scope);
  if (names.length === 0) return true;
  ctx.warn(notSentWarning(label, names));
  return false;
}

function enabledRows(rows: readonly VariableRow[] | undefined): VariableRow[] {
  return (rows ?? []).filter((r) => r && r.enabled && typeof r.key === 'string' && r.key !== '');
}

function prefixed(prefix: string | undefined, token: string, ctx: AuthContext): string {
  const head = prefix === undefined || prefix === null ? 'Bearer' : ctx.scope.resolve(prefix).value.trim();
  return head === '' ? token : `${head} ${token}`;
}

/** The request with the auth record's credentials written in; the input is not changed. */
export async function applyAuth(request: AuthTarget, auth: AuthConfig, ctx: AuthContext): Promise<AuthTarget> {
  const resolve = (text: string | undefined) => ctx.scope.resolve(text ?? '').value;
  let { url, headers } = request;
  headers = [...headers];
  switch (auth.type) {
    case 'apikey':
      if (usable(`API key ${auth.key ?? ''}`, auth.value, ctx)) {
        if (auth.in === 'query') url = appendQueryParam(url, resolve(auth.key), resolve(auth.value));
        else headers = setHeader(headers, resolve(auth.key), resolve(auth.value));
      }
      break;
    case 'bearer':
      if (usable('Authorization (bearer)', auth.token, ctx)) {
        headers = setHeader(headers, 'Authorization', prefixed(auth.prefix, resolve(auth.token), ctx));
      }
      break;
    case 'basic':
      if (usable('Authorization (basic)', auth.username, ctx)) {
        const credentials = `${resolve(auth.username)}:${resolve(auth.password)}`;
        headers = setHeader(headers, 'Authorization', `Basic ${base64Utf8(credentials)}`);
      }
      break;
    case 'headers':
      for (const row of enabledRows(auth.headers)) {
        if (usable(`Header ${row.key}`, row.value, ctx)) headers = setHeader(headers, resolve(row.key), resolve(row.value));
      }
      break;
    case 'cookie': {
      const pairs = enabledRows(auth.cookies)
        .filter((row) => usable(`Cookie ${row.key}`, row.value, ctx))
        .map((row) => `${resolve(row.key)}=${resolve(row.value)}`);
      if (pairs.length > 0) {
        const existing = headers.find(([n]) => n.toLowerCase() === 'cookie');
        headers = setHeader(headers, 'Cookie', [...(existing ? [existing[1]] : []), ...pairs].join('; '));
      }
      break;
    }
    case 'oauth2': {
      const token = await oauth2Token(auth, ctx);
      headers = setHeader(headers, 'Authorization', prefixed(auth.headerPrefix, token, ctx));
      break;
    }
    default:
      break;
  }
  return { url, headers };
}
