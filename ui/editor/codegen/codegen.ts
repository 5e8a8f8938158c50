// Code that sends a request from outside the application: a curl command
// line, a fetch call or an axios call. The request is taken as it would be
// sent before its scripts run (headers merged along its folders, collection
// and project, the effective auth applied, references resolved), without its
// per-request settings or the cookie jar.
import {
  editorVariableScope,
  effectiveHeadersAndAuth,
  encodeOnce,
  fillPathParams,
  parseQuery,
  pathParamNames,
  resolveMaskedPreview,
  type HeaderPair,
  type VariableScope,
} from '../../execution';
import type { RequestData, VariableRow } from '../../shell/documents';
import { copyText } from '../../shell/bridge';
import { toast } from '../../shell/kit';
import { exportCurl } from '../../transfer/curl';
import { workspaceStore } from '../../shell/workspace';

export type CodeTarget = 'curl' | 'fetch' | 'axios';

/** The targets in the order the dialog offers them. */
export const CODE_TARGETS: readonly { id: CodeTarget; label: string }[] = Object.freeze([
  { id: 'curl', label: 'cURL' },
  { id: 'fetch', label: 'fetch' },
  { id: 'axios', label: 'axios' },
]);

export function codeTargetLabel(target: string): string {
  return CODE_TARGETS.find((t) => t.id === target)?.label ?? target;
}

export type Resolver = (text: string) => string;

export type CodegenBody =
  | { kind: 'none' }
  | { kind: 'string'; text: string }
  | { kind: 'value'; value: unknown }
  | { kind: 'form'; fields: HeaderPair[] }
  | { kind: 'multipart'; parts: ({ name: string; text: string } | { name: string; file: string })[] }
  | { kind: 'binary'; file: string };

export interface CodegenRequest {
  method: string;
  /** Resolved, path variables filled, query rebuilt, fragment dropped. */
  url: string;
  headers: HeaderPair[];
  body: CodegenBody;
  /** Texts written as comments before the code. */
  notes: string[];
}

export const OAUTH2_NOTE = 'OAuth2 auth is not exported; attach the access token manually';
/** fetch refuses a body with these methods, so its snippet goes without one and says why. */
export const FETCH_BODY_NOTE = 'fetch does not send a body with GET or HEAD';

const DEFAULT_TYPES: Partial<Record<string, string>> = {
  json: 'application/json',
  text: 'text/plain',
  xml: 'application/xml',
  graphql: 'application/json',
  binary: 'application/octet-stream',
};

const keyed = (rows: readonly VariableRow[] | undefined) => (rows ?? []).filter((r) => r && r.enabled && r.key);

/** Removes every header of the name (any case) and appends the new pair. */
function setHeader(headers: HeaderPair[], name: string, value: string): HeaderPair[] {
  const lower = name.toLowerCase();
  return [...headers.filter(([n]) => n.toLowerCase() !== lower), [name, value]];
}

/** The part after the last "/" or "\". */
function baseName(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1);
}

function base64Utf8(text: string): string {
  const bytes = new TextEncoder().encode(text);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

function parsed(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

function bodyOf(doc: RequestData, R: Resolver): CodegenBody {
  const body = doc.body ?? { mode: 'none' };
  switch (body.mode) {
    case 'json':
    case 'text':
    case 'xml': {
      const text = R(body.raw ?? '');
      if (text.trim() === '') return { kind: 'none' };
      if (body.mode === 'json') {
        const value = parsed(text);
        if (value.ok) return { kind: 'value', value: value.value };
      }
      return { kind: 'string', text };
    }
    case 'graphql': {
      const g = body.graphql ?? { query: '', variables: '' };
      let variables: unknown = {};
      if ((g.variables ?? '').trim() !== '') {
        const text = R(g.variables);
        const value = parsed(text);
        variables = value.ok ? value.value : text;
      }
      const value: Record<string, unknown> = { query: R(g.query ?? ''), variables };
      if (g.operationName) value.operationName = g.operationName;
      return { kind: 'value', value };
    }
    case 'form':
      return { kind: 'form', fields: keyed(body.form).map((r) => [R(r.key), R(r.value)]) };
    case 'multipart':
      return {
        kind: 'multipart',
        parts: (body.multipart ?? [])
          .filter((p) => p && p.enabled && p.key)
          .map((p) => (p.kind === 'file' ? { name: R(p.key), file: baseName(R(p.value)) } : { name: R(p.key), text: R(p.value) })),
      };
    case 'binary':
      return { kind: 'binary', file: baseName(R(body.binaryPath ?? '')) };
    default:
      return { kind: 'none' };
  }
}

/** The request a snippet sends, from the effective request `E` and the resolver `R`. */
export function buildCodegenRequest(E: RequestData, R: Resolver): CodegenRequest {
  let headers: HeaderPair[] = keyed(E.headers).map((r) => [R(r.key), R(r.value)]);
  const notes: string[] = [];
  const mode = E.body?.mode ?? 'none';
  const defaultType = DEFAULT_TYPES[mode];
  if (defaultType && !headers.some(([n]) => n.toLowerCase() === 'content-type')) headers.push(['Content-Type', defaultType]);

  let queryPair: [string, string] | undefined;
  const auth = E.auth ?? { type: 'none' };
  switch (auth.type) {
    case 'apikey': {
      const name = R(auth.key ?? '');
      const value = R(auth.value ?? '');
      if (auth.in === 'query') queryPair = [name, value];
      else headers = setHeader(headers, name, value);
      break;
    }
    case 'bearer': {
      const prefix = (auth.prefix ?? 'Bearer').trim();
      const token = R(auth.token ?? '');
      headers = setHeader(headers, 'Authorization', prefix === '' ? token : `${prefix} ${token}`);
      break;
    }
    case 'basic':
      headers = setHeader(headers, 'Authorization', `Basic ${base64Utf8(`${R(auth.username ?? '')}:${R(auth.password ?? '')}`)}`);
      break;
    case 'headers':
      for (const r of keyed(auth.headers)) headers = setHeader(headers, R(r.key), R(r.value));
      break;
    case 'cookie': {
      const pairs = keyed(auth.cookies).map((r) => `${R(r.key)}=${R(r.value)}`);
      if (pairs.length > 0) {
        const existing = headers.find(([n]) => n.toLowerCase() === 'cookie');
        headers = setHeader(headers, 'Cookie', [...(existing ? [existing[1]] : []), ...pairs].join('; '));
      }
      break;
    }
    case 'oauth2':
      notes.push(OAUTH2_NOTE);
      break;
    default:
      break;
  }

  const raw = E.url ?? '';
  const hashAt = raw.indexOf('#');
  const noHash = hashAt < 0 ? raw : raw.slice(0, hashAt);
  const queryAt = noHash.indexOf('?');
  const base = queryAt < 0 ? noHash : noHash.slice(0, queryAt);
  const queryText = queryAt < 0 ? '' : noHash.slice(queryAt + 1);
  const values: Record<string, string> = {};
  for (const name of pathParamNames(base)) {
    const row = (E.pathParams ?? []).find((r) => r && r.enabled && r.key === name);
    if (row) values[name] = R(row.value);
  }
  const url = R(fillPathParams(base, values));
  const rows: [string, string][] =
    (E.params ?? []).length > 0
      ? keyed(E.params).map((r) => [R(r.key), R(r.value)])
      : parseQuery(queryText).map((r) => [R(r.key), R(r.value)]);
  if (queryPair) rows.push(queryPair);
  const query = rows.map(([k, v]) => `${encodeOnce(k)}=${encodeOnce(v)}`).join('&');

  return { method: E.method ?? 'GET', url: query === '' ? url : `${url}?${query}`, headers, body: bodyOf(E, R), notes };
}

// ---- writing JavaScript --------------------------------------------------------------

const escapeSeparators = (json: string) => json.replace(/\u2028/g, '\\u2028').replace(/\u2029/g, '\\u2029');

/** A string or value as a JavaScript literal. */
export function literal(value: unknown): string {
  return escapeSeparators(JSON.stringify(value) ?? 'undefined');
}

/** A value as a literal indented by two spaces. */
export function prettyLiteral(value: unknown): string {
  return escapeSeparators(JSON.stringify(value, null, 2) ?? 'undefined');
}

/** A text that fits on one comment line. */
export function commentText(text: string): string {
  return text.replace(/[\r\n\u2028\u2029]+/g, ' ');
}

function headersObject(headers: readonly HeaderPair[]): string {
  return `{\n${headers.map(([name, value]) => `  ${literal(name)}: ${literal(value)}`).join(',\n')}\n}`;
}

/** "  name: value," with every line of the value after the first indented by two more blanks. */
function option(name: string, value: string): string {
  return `  ${name}: ${value.split('\n').join('\n  ')},`;
}

type Flavour = 'fetch' | 'axios';

function bodyCode(body: CodegenBody, flavour: Flavour): { setup: string[]; expression?: string } {
  switch (body.kind) {
    case 'string':
      return { setup: [], expression: literal(body.text) };
    case 'value':
      return { setup: [], expression: flavour === 'fetch' ? `JSON.stringify(${prettyLiteral(body.value)})` : prettyLiteral(body.value) };
    case 'form':
      return { setup: [], expression: `new URLSearchParams(${prettyLiteral(body.fields)})` };
    case 'multipart': {
      const setup = ['const form = new FormData();'];
      for (const part of body.parts) {
        if ('file' in part) {
          setup.push(`// TODO: attach "${commentText(part.file)}" here; the generator does not read files`);
          setup.push(`form.append(${literal(part.name)}, new Blob([]), ${literal(part.file)});`);
        } else setup.push(`form.append(${literal(part.name)}, ${literal(part.text)});`);
      }
      return { setup, expression: 'form' };
    }
    case 'binary':
      return { setup: [`// TODO: attach "${commentText(body.file)}" here; the generator does not read files`] };
    default:
      return { setup: [] };
  }
}

function prefix(notes: readonly string[], setup: readonly string[]): string[] {
  const lines = [...notes.map((n) => `// ${commentText(n)}`), ...setup];
  return lines.length > 0 ? [...lines, ''] : [];
}

export function fetchCode(request: CodegenRequest): string {
  const notes = [...request.notes];
  let body = request.body;
  const method = request.method.toUpperCase();
  if (body.kind !== 'none' && (method === 'GET' || method === 'HEAD')) {
    notes.push(FETCH_BODY_NOTE);
    body = { kind: 'none' };
  }
  const { setup, expression } = bodyCode(body, 'fetch');
  const lines = [...prefix(notes, setup), `const response = await fetch(${literal(request.url)}, {`, option('method', literal(request.method))];
  if (request.headers.length > 0) lines.push(option('headers', headersObject(request.headers)));
  if (expression !== undefined) lines.push(option('body', expression));
  lines.push('});', 'console.log(await response.text());');
  return lines.join('\n');
}

export function axiosCode(request: CodegenRequest): string {
  const { setup, expression } = bodyCode(request.body, 'axios');
  const lines = [
    'import axios from "axios";',
    '',
    ...prefix(request.notes, setup),
    'const response = await axios.request({',
    option('method', literal(request.method)),
    option('url', literal(request.url)),
  ];
  if (request.headers.length > 0) lines.push(option('headers', headersObject(request.headers)));
  if (expression !== undefined) lines.push(option('data', expression));
  lines.push('});', 'console.log(response.data);');
  return lines.join('\n');
}

/** The code of the target for an effective request (headers and auth already merged) and a resolver. */
export function generateCode(target: string, doc: RequestData, resolver: Resolver): string {
  switch (target) {
    case 'curl':
      return exportCurl(doc, resolver);
    case 'fetch':
      return fetchCode(buildCodegenRequest(doc, resolver));
    case 'axios':
      return axiosCode(buildCodegenRequest(doc, resolver));
    default:
      return '';
  }
}

/** The code of the target for a tab's document: real values, or secrets masked for showing. */
export function codeFor(target: string, doc: RequestData, nodeId: string | null, scope: VariableScope, masked = false): string {
  const effective = effectiveHeadersAndAuth(workspaceStore.getState(), nodeId, doc);
  const resolver: Resolver = masked ? (text) => resolveMaskedPreview(scope, text).value : (text) => scope.resolve(text).value;
  return generateCode(target, effective, resolver);
}

/** Copies the code of the target with real values. The code itself never goes into a message. */
export async function copyAsCode(target: CodeTarget, doc: RequestData, nodeId: string | null): Promise<void> {
  const label = codeTargetLabel(target);
  try {
    const scope = editorVariableScope(workspaceStore.getState(), nodeId);
    await copyText(codeFor(target, doc, nodeId, scope));
    toast(`Copied as ${label}`, 'ok');
  } catch (err) {
    toast(`Couldn't copy as ${label} — ${err instanceof Error ? err.message : String(err)}`, 'error');
  }
}
