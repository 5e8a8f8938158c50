// Masking of what is shown or recorded of a run: secret values wherever they
// occur, and the values of names that mark a value as sensitive whatever it
// is. Every function returns new values; its inputs are never changed.
import type { AuthConfig, RequestData, VariableRow } from '../shell/documents';
import { splitUrl } from './url';
import type { HeaderPair, WireBody, WireRequest } from './wire';

/** What every masked value becomes: six bullets, whatever the value's length. */
export const MASK = '\u2022'.repeat(6);

/** Shorter secret values would match ordinary text; they are never searched for. */
export const MIN_SECRET_LENGTH = 3;

// These lists are the masking's own; they are not the engine's list of headers dropped on redirects.
const SENSITIVE_HEADER_NAMES = new Set([
  'authorization',
  'proxy-authorization',
  'cookie',
  'set-cookie',
  'x-api-key',
  'api-key',
  'apikey',
]);
const SENSITIVE_HEADER_PARTS = ['token', 'secret', 'password', 'session'];

const SENSITIVE_QUERY_KEYS = new Set([
  'token',
  'key',
  'secret',
  'password',
  'signature',
  ...[
    ['api', 'key'],
    ['access', 'token'],
    ['refresh', 'token'],
    ['client', 'secret'],
  ].flatMap(([a, b]) => ['_', '-', ''].map((joint) => `${a}${joint}${b}`)),
]);

const SENSITIVE_FIELD_LIST = [
  'password',
  'token',
  'secret',
  'refresh_token',
  'access_token',
  'client_secret',
  'api_key',
  'apikey',
] as const;
const SENSITIVE_FIELD_KEYS = new Set<string>(SENSITIVE_FIELD_LIST);

export function sensitiveHeaderName(name: string): boolean {
  const lower = name.toLowerCase();
  return SENSITIVE_HEADER_NAMES.has(lower) || SENSITIVE_HEADER_PARTS.some((part) => lower.includes(part));
}

export function sensitiveQueryKey(key: string): boolean {
  return SENSITIVE_QUERY_KEYS.has(key.toLowerCase());
}

export function sensitiveFieldKey(key: string): boolean {
  return SENSITIVE_FIELD_KEYS.has(key.toLowerCase());
}

/**
 * The texts searched for: every secret of the minimum length, and its
 * URI-component form where that differs (a secret put into a query or a path
 * reaches the wire encoded), longest first.
 */
function searchTexts(secrets: readonly string[]): string[] {
  const texts = new Set<string>();
  for (const secret of secrets) {
    if (typeof secret !== 'string' || secret.length < MIN_SECRET_LENGTH) continue;
    texts.add(secret);
    try {
      texts.add(encodeURIComponent(secret));
    } catch {
      // A lone surrogate has no encoded form; the plain text is still searched.
    }
  }
  return [...texts].sort((a, b) => b.length - a.length);
}

/** The text with every occurrence of every secret replaced by the mask, longest secret first. */
export function maskSecrets(text: string, secrets: readonly string[]): string {
  if (typeof text !== 'string' || text === '') return text;
  let out = text;
  for (const secret of searchTexts(secrets)) {
    out = out.replaceAll(secret, MASK);
  }
  return out;
}

export function maskUrl(url: string, secrets: readonly string[]): string {
  const { base, query, hash } = splitUrl(url);
  let rebuilt = base;
  if (query !== null) {
    const pieces = query.split('&').map((piece) => {
      const eq = piece.indexOf('=');
      return eq >= 0 && sensitiveQueryKey(piece.slice(0, eq)) ? `${piece.slice(0, eq)}=${MASK}` : piece;
    });
    rebuilt += `?${pieces.join('&')}`;
  }
  return maskSecrets(rebuilt + hash, secrets);
}

export function maskHeaderPairs(pairs: readonly HeaderPair[], secrets: readonly string[]): HeaderPair[] {
  return pairs.map(([name, value]) => [name, sensitiveHeaderName(name) ? MASK : maskSecrets(value, secrets)]);
}

export function maskRows<R extends { key: string; value: string }>(rows: readonly R[], secrets: readonly string[]): R[] {
  return maskRowsNamed(rows, secrets, sensitiveHeaderName);
}

function maskRowsNamed<R extends { key: string; value: string }>(
  rows: readonly R[],
  secrets: readonly string[],
  sensitive: (key: string) => boolean,
): R[] {
  return rows.map((row) => ({ ...row, value: sensitive(row.key) ? MASK : maskSecrets(row.value, secrets) }));
}

const FIELD_WORDS = SENSITIVE_FIELD_LIST.join('|');
const QUOTED_STRING = String.raw`"(?:[^"\\]|\\.)*"`;
const QUOTED_MEMBER = new RegExp(String.raw`("(?:${FIELD_WORDS})"\s*:\s*)${QUOTED_STRING}`, 'gi');
const ASSIGNED_FIELD = new RegExp(String.raw`(\b(?:${FIELD_WORDS})=)(${QUOTED_STRING}|[^&\s"'<>]+)`, 'gi');

/** Masks the sensitive members of a parsed JSON value, walking into objects and arrays. */
function maskJsonValue(root: unknown): void {
  const stack: unknown[] = [root];
  while (stack.length > 0) {
    const value = stack.pop();
    if (value === null || typeof value !== 'object') continue;
    if (Array.isArray(value)) {
      for (const item of value) stack.push(item);
      continue;
    }
    const record = value as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      const member = record[key];
      if (member !== null && typeof member === 'object') stack.push(member);
      else if (member !== null && sensitiveFieldKey(key)) record[key] = MASK;
    }
  }
}

/**
 * A body as text: JSON comes back with its sensitive members masked and
 * indented by two spaces; other text has its sensitive `"key": "value"` and
 * `key=value` values masked. Secret values are masked in both.
 */
export function maskBodyText(text: string, secrets: readonly string[]): string {
  let out: string | undefined;
  try {
    const parsed: unknown = JSON.parse(text);
    maskJsonValue(parsed);
    out = JSON.stringify(parsed, null, 2);
  } catch {
    out = undefined;
  }
  if (out === undefined) {
    out = text
      .replace(QUOTED_MEMBER, (_whole, head: string) => `${head}"${MASK}"`)
      .replace(ASSIGNED_FIELD, (_whole, head: string, value: string) =>
        value.startsWith('"') ? `${head}"${MASK}"` : `${head}${MASK}`,
      );
  }
  return maskSecrets(out, secrets);
}

function maskWireBody(body: WireBody, secrets: readonly string[]): WireBody {
  switch (body.kind) {
    case 'text':
      return { ...body, text: maskBodyText(body.text, secrets) };
    case 'form':
      return {
        ...body,
        fields: body.fields.map(([name, value]) => [
          name,
          sensitiveHeaderName(name) || sensitiveFieldKey(name) ? MASK : maskSecrets(value, secrets),
        ]),
      };
    case 'multipart':
      return {
        ...body,
        parts: body.parts.map((part) =>
          typeof part.text === 'string' ? { ...part, text: maskSecrets(part.text, secrets) } : { ...part },
        ),
      };
    default:
      return { ...body };
  }
}

export function maskWireRequest(wire: WireRequest, secrets: readonly string[]): WireRequest {
  return {
    ...wire,
    url: maskUrl(wire.url, secrets),
    headers: maskHeaderPairs(wire.headers ?? [], secrets),
    body: maskWireBody(wire.body, secrets),
  };
}

/** The auth record with its credentials masked, empty or written as references included. */
export function maskAuth(auth: AuthConfig, secrets: readonly string[]): AuthConfig {
  switch (auth.type) {
    case 'apikey':
      return { ...auth, value: MASK };
    case 'bearer':
      return { ...auth, token: MASK };
    case 'basic':
      return { ...auth, password: MASK };
    case 'oauth2':
      return auth.password === undefined ? { ...auth, clientSecret: MASK } : { ...auth, clientSecret: MASK, password: MASK };
    case 'headers':
      return { ...auth, headers: maskRows(auth.headers ?? [], secrets) };
    case 'cookie':
      return { ...auth, cookies: (auth.cookies ?? []).map((row) => ({ ...row, value: MASK })) };
    default:
      return { ...auth };
  }
}

const sensitiveParam = (key: string) => sensitiveHeaderName(key) || sensitiveQueryKey(key);
const sensitiveFormField = (key: string) => sensitiveHeaderName(key) || sensitiveFieldKey(key);

/**
 * The copy of a request document that a history entry keeps. Query rows and
 * form rows are masked under the same names as in the URL and the sent form,
 * so a value hidden there is not left in clear beside it.
 */
export function maskRequestData(doc: RequestData, secrets: readonly string[]): RequestData {
  const body = { ...doc.body };
  if (typeof body.raw === 'string') body.raw = maskBodyText(body.raw, secrets);
  if (Array.isArray(body.form)) body.form = maskRowsNamed<VariableRow>(body.form, secrets, sensitiveFormField);
  return {
    ...doc,
    url: maskUrl(doc.url ?? '', secrets),
    params: maskRowsNamed<VariableRow>(doc.params ?? [], secrets, sensitiveParam),
    headers: maskRows<VariableRow>(doc.headers ?? [], secrets),
    body,
    auth: doc.auth ? maskAuth(doc.auth, secrets) : doc.auth,
  };
}
