// Masking of what is shown or recorded of a run: secret values wherever they
// occur, and the values of names that mark a value as sensitive whatever it
// is. Every function returns new values; its inputs are never changed.
import type { AuthConfig, RequestData, VariableRow } from '../shell/documents';
import { base64Url } from './encoding';
import { randomBytes } from './random';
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

/** `maskSecrets` over one list of secrets, prepared once for many texts. */
export type SecretMasker = (text: string) => string;

/** Prepares `maskSecrets` for one list of secrets: the same results, without preparing the search for every text. */
export function secretMasker(secrets: readonly string[]): SecretMasker {
  const texts = searchTexts(secrets);
  let mask: (text: string) => string;
  if (texts.length === 0) mask = (text) => text;
  // A secret holding a bullet could match across a mask already written: replace in turn.
  else if (texts.some((t) => t.includes('\u2022'))) mask = (text) => texts.reduce((out, t) => out.replaceAll(t, MASK), text);
  else {
    const alternatives = texts.map(escapeRegExp).join('|');
    // When no two occurrences can overlap, every occurrence is masked either way and one native replace does it.
    if (overlapFree(texts)) {
      const pattern = new RegExp(alternatives, 'g');
      mask = (text) => text.replace(pattern, MASK);
    } else mask = overlappingMasker(texts, alternatives);
  }
  return (text) => (typeof text !== 'string' || text === '' ? text : mask(text));
}

/** The text with every occurrence of every secret replaced by the mask, longest secret first. */
export function maskSecrets(text: string, secrets: readonly string[]): string {
  if (typeof text !== 'string' || text === '') return text;
  return secretMasker(secrets)(text);
}

/** The prefix function of a text: for each length, the length of its longest proper border. */
function borders(text: string): Int32Array {
  const out = new Int32Array(text.length);
  for (let i = 1, k = 0; i < text.length; i++) {
    while (k > 0 && text[i] !== text[k]) k = out[k - 1] ?? 0;
    if (text[i] === text[k]) k++;
    out[i] = k;
  }
  return out;
}

/**
 * True when an occurrence of `b` can overlap one of `a` in some text: `b`
 * occurs inside `a` (another text), or a proper suffix of `a` begins `b`.
 */
function canOverlap(a: string, b: string, bBorders: Int32Array): boolean {
  let q = 0;
  for (let i = 0; i < a.length; i++) {
    while (q > 0 && a[i] !== b[q]) q = bBorders[q - 1] ?? 0;
    if (a[i] === b[q]) q++;
    if (q === b.length) {
      if (a !== b) return true;
      q = bBorders[q - 1] ?? 0;
    }
  }
  return q > 0;
}

function overlapFree(texts: readonly string[]): boolean {
  const table = texts.map(borders);
  return texts.every((a) => texts.every((b, j) => !canOverlap(a, b, table[j] as Int32Array)));
}

export function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * The same result as replacing each text in turn, longest first, for texts
 * whose occurrences can overlap, found in one scan: every position where some
 * text starts gives its longest text, and with it every shorter text that is
 * a prefix of that one. Each text then claims its occurrences from left to
 * right, skipping those that overlap a span already claimed, exactly as the
 * replacement in turn would.
 */
function overlappingMasker(texts: readonly string[], alternatives: string): (text: string) => string {
  const indexOf = new Map(texts.map((t, i) => [t, i]));
  const prefixes = texts.map((t, i) => texts.flatMap((p, j) => (j !== i && p.length < t.length && t.startsWith(p) ? [j] : [])));
  const starts = new RegExp(`(?=(${alternatives}))`, 'g');
  return (text) => maskOverlapping(text, texts, indexOf, prefixes, starts);
}

function maskOverlapping(
  text: string,
  texts: readonly string[],
  indexOf: ReadonlyMap<string, number>,
  prefixes: readonly number[][],
  starts: RegExp,
): string {
  const positions: number[][] = texts.map(() => []);
  starts.lastIndex = 0;
  let found = false;
  for (let m = starts.exec(text); m !== null; m = starts.exec(text)) {
    const i = indexOf.get(m[1] as string) as number;
    positions[i]?.push(m.index);
    for (const j of prefixes[i] ?? []) positions[j]?.push(m.index);
    starts.lastIndex = m.index + 1;
    found = true;
  }
  if (!found) return text;
  const claimed = new Uint8Array(text.length);
  const spans: number[] = [];
  texts.forEach((t, i) => {
    const length = t.length;
    for (const at of positions[i] ?? []) {
      if (claimed[at] || claimed[at + length - 1] || claimed.subarray(at, at + length).includes(1)) continue;
      claimed.fill(1, at, at + length);
      spans.push(at, length);
    }
  });
  const order = Array.from({ length: spans.length / 2 }, (_, k) => k * 2).sort((a, b) => (spans[a] ?? 0) - (spans[b] ?? 0));
  const parts: string[] = [];
  let last = 0;
  for (const k of order) {
    const at = spans[k] ?? 0;
    parts.push(text.slice(last, at));
    last = at + (spans[k + 1] ?? 0);
  }
  parts.push(text.slice(last));
  return parts.join(MASK);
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

/** The rows with sensitive names masked whole and secrets masked in the others; `secrets` may be a prepared masker. */
export function maskRows<R extends { key: string; value: string }>(rows: readonly R[], secrets: readonly string[] | SecretMasker): R[] {
  return maskRowsNamed(rows, secrets, sensitiveHeaderName);
}

function maskRowsNamed<R extends { key: string; value: string }>(
  rows: readonly R[],
  secrets: readonly string[] | SecretMasker,
  sensitive: (key: string) => boolean,
): R[] {
  const mask = typeof secrets === 'function' ? secrets : secretMasker(secrets);
  return rows.map((row) => ({ ...row, value: sensitive(row.key) ? MASK : mask(row.value) }));
}

const FIELD_WORDS = SENSITIVE_FIELD_LIST.join('|');
const QUOTED_STRING = String.raw`"(?:[^"\\]|\\.)*"`;
const QUOTED_MEMBER = new RegExp(String.raw`("(?:${FIELD_WORDS})"\s*:\s*)${QUOTED_STRING}`, 'gi');
const ASSIGNED_FIELD = new RegExp(String.raw`(\b(?:${FIELD_WORDS})=)(${QUOTED_STRING}|[^&\s"'<>]+)`, 'gi');

/**
 * Writes `replacement` over the sensitive members of a parsed JSON value,
 * walking into objects and arrays. Answers false when some key or text of the
 * value equals the replacement itself.
 */
function maskJsonValue(root: unknown, replacement: string): boolean {
  // Bodies repeat a few keys many times: each distinct key is judged once.
  const judged = new Map<string, boolean>();
  const sensitive = (key: string) => {
    let yes = judged.get(key);
    if (yes === undefined) judged.set(key, (yes = sensitiveFieldKey(key)));
    return yes;
  };
  let distinct = true;
  const stack: unknown[] = [root];
  while (stack.length > 0) {
    const value = stack.pop();
    if (value === replacement) distinct = false;
    if (value === null || typeof value !== 'object') continue;
    if (Array.isArray(value)) {
      for (const item of value) stack.push(item);
      continue;
    }
    const record = value as Record<string, unknown>;
    for (const key of Object.keys(record)) {
      if (key === replacement) distinct = false;
      const member = record[key];
      if (member !== null && typeof member === 'object') stack.push(member);
      else if (member !== null && sensitive(key)) record[key] = replacement;
      else if (member === replacement) distinct = false;
    }
  }
  return distinct;
}

/**
 * The JSON value with its sensitive members masked, as text indented by two
 * spaces. The members are first written as a placeholder in plain letters and
 * the placeholder is replaced by the mask in the text: writing JSON that holds
 * non-Latin-1 text such as the mask takes the engine much longer.
 */
function maskedJsonText(text: string): string {
  const placeholder = `mask-${base64Url(randomBytes(12))}`;
  let parsed: unknown = JSON.parse(text);
  if (maskJsonValue(parsed, placeholder)) {
    return JSON.stringify(parsed, null, 2).replaceAll(`"${placeholder}"`, `"${MASK}"`);
  }
  parsed = JSON.parse(text);
  maskJsonValue(parsed, MASK);
  return JSON.stringify(parsed, null, 2);
}

/**
 * A body as text: JSON comes back with its sensitive members masked and
 * indented by two spaces; other text has its sensitive `"key": "value"` and
 * `key=value` values masked. Secret values are masked in both.
 */
export function maskBodyText(text: string, secrets: readonly string[]): string {
  let out: string | undefined;
  try {
    out = maskedJsonText(text);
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
