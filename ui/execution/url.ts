// The small URL functions the send path, the request editor and the importers
// share: splitting, query rows, path parameters and the scheme test. Nothing
// here decodes or re-encodes more than it says.
import type { VariableRow } from '../shell/documents';
import { tokenPattern } from '../shell/editors/tokens';

export interface UrlParts {
  /** Everything before the first "?" of the part before the hash. */
  base: string;
  /** The text after that "?"; null when there is none ("" when the "?" ends it). */
  query: string | null;
  /** Everything from the first "#", that character included; "" when there is none. */
  hash: string;
}

/** A query row as parsed from a URL; nothing is decoded. */
export interface QueryRow {
  key: string;
  value: string;
  enabled: boolean;
  id?: string;
  description?: string;
}

export function splitUrl(url: string): UrlParts {
  const hashAt = url.indexOf('#');
  const rest = hashAt < 0 ? url : url.slice(0, hashAt);
  const hash = hashAt < 0 ? '' : url.slice(hashAt);
  const queryAt = rest.indexOf('?');
  if (queryAt < 0) return { base: rest, query: null, hash };
  return { base: rest.slice(0, queryAt), query: rest.slice(queryAt + 1), hash };
}

/** Percent-decoding, or the text unchanged when it is not valid percent-encoding. */
export function safeDecode(text: string): string {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

/** URI-component encoding of the decoded text, so text already encoded is not encoded twice. */
export function encodeOnce(text: string): string {
  return encodeURIComponent(safeDecode(text));
}

export function parseQuery(query: string | null | undefined): QueryRow[] {
  if (!query) return [];
  const rows: QueryRow[] = [];
  for (const piece of query.split('&')) {
    if (piece === '') continue;
    const eq = piece.indexOf('=');
    const key = eq < 0 ? piece : piece.slice(0, eq);
    if (key === '') continue;
    rows.push({ key, value: eq < 0 ? '' : piece.slice(eq + 1), enabled: true });
  }
  return rows;
}

function isQueryRow(row: { key: string; enabled: boolean }): boolean {
  return row.enabled && typeof row.key === 'string' && row.key !== '';
}

/** The enabled keyed rows, each encoded once, joined by "&". */
export function serializeQuery(rows: readonly { key: string; value: string; enabled: boolean }[]): string {
  return rows
    .filter(isQueryRow)
    .map((row) => `${encodeOnce(row.key)}=${encodeOnce(row.value ?? '')}`)
    .join('&');
}

/** The URL with its query replaced by the enabled keyed rows, written as they are. */
export function withQueryRows(url: string, rows: readonly { key: string; value: string; enabled: boolean }[]): string {
  const { base, hash } = splitUrl(url);
  const pairs = rows.filter(isQueryRow).map((row) => (row.value ? `${row.key}=${row.value}` : row.key));
  return pairs.length > 0 ? `${base}?${pairs.join('&')}${hash}` : `${base}${hash}`;
}

/**
 * The rows of the URL's query. A parsed row keeps the id, enabled flag and
 * description of the existing row at its position when that row has the same
 * key; disabled rows whose key the URL no longer holds are kept at the end.
 */
export function queryRowsFromUrl(url: string, rows: readonly VariableRow[]): VariableRow[] {
  const parsed: VariableRow[] = parseQuery(splitUrl(url).query).map((row, i) => {
    const old = rows[i];
    if (!old || old.key !== row.key) return row;
    const kept: VariableRow = { ...row, enabled: old.enabled };
    if (old.id !== undefined) kept.id = old.id;
    if (old.description !== undefined) kept.description = old.description;
    return kept;
  });
  const keys = new Set(parsed.map((row) => row.key));
  for (const row of rows) {
    if (!row.enabled && !keys.has(row.key)) parsed.push(row);
  }
  return parsed;
}

const COLON_PARAM = /\/:([A-Za-z_][A-Za-z0-9_-]*)/g;
const BRACE_PARAM = /\{([A-Za-z_][A-Za-z0-9_-]*)\}/g;

/** The pieces of a text outside `{{name}}` references, with the references kept whole between them. */
function outsideReferences(text: string, edit: (plain: string) => string): string {
  let out = '';
  let last = 0;
  for (const m of text.matchAll(tokenPattern())) {
    const at = m.index ?? 0;
    out += edit(text.slice(last, at)) + m[0];
    last = at + m[0].length;
  }
  return out + edit(text.slice(last));
}

/** The path parameters of the base: ":name" after a "/" first, then "{name}" outside references. */
export function pathParamNames(url: string): string[] {
  const colon: string[] = [];
  const brace: string[] = [];
  outsideReferences(splitUrl(url).base, (plain) => {
    for (const m of plain.matchAll(COLON_PARAM)) colon.push(m[1] as string);
    for (const m of plain.matchAll(BRACE_PARAM)) brace.push(m[1] as string);
    return plain;
  });
  return [...new Set([...colon, ...brace])];
}

/** The URL with every path placeholder that has a value replaced by the value, URI-component encoded. */
export function fillPathParams(url: string, values: Readonly<Record<string, string>>): string {
  const { base, query, hash } = splitUrl(url);
  const fill = (placeholder: string, name: string, lead: string) =>
    Object.hasOwn(values, name) ? lead + encodeURIComponent(values[name] ?? '') : placeholder;
  const filled = outsideReferences(base, (plain) =>
    plain
      .replace(COLON_PARAM, (whole, name: string) => fill(whole, name, '/'))
      .replace(BRACE_PARAM, (whole, name: string) => fill(whole, name, '')),
  );
  return `${filled}${query === null ? '' : `?${query}`}${hash}`;
}

/** True when the text begins with a scheme and "://". */
export function hasScheme(text: string): boolean {
  return /^[A-Za-z][A-Za-z0-9+.-]*:\/\//.test(text);
}
