// Browser captures (HAR) as a project to replay: static assets, preflights
// and non-HTTP entries dropped, repeated calls merged, credentials replaced by
// empty secret variables and every captured secret masked wherever else it
// occurs, so no token, password or session value of the capture is stored.
import {
  defaultCollectionData,
  defaultFolderData,
  defaultProjectData,
  defaultRequestData,
  newId as randomId,
} from '../shell/documents';
import type {
  Bundle,
  Environment,
  FolderNode,
  MultipartRow,
  Node,
  RequestBody,
  RequestData,
  VariableRow,
} from '../shell/documents';
// The worker imports this file: take only the pure modules, never the barrel.
import { MASK, maskRows, secretMasker, sensitiveHeaderName } from '../execution/mask';
import type { SecretMasker } from '../execution/mask';
import { parseQuery, safeDecode, splitUrl } from '../execution/url';
import { isRecord, listOf, makeIssueSink, stripBom, textOf } from './read';
import type { ImportIssue, IssueSink, UnknownRecord } from './read';
import type { IdSource } from './workspace';

export interface HarOptions {
  /** The largest accepted text, in characters. */
  maxBytes?: number;
  maxEntries?: number;
  /** The project and collection name. */
  name?: string;
  newId?: IdSource;
}

export const HAR_MAX_BYTES = 52_428_800;
export const HAR_MAX_ENTRIES = 5_000;
const MAX_BODY_CHARS = 262_144;
const FOLDER_SPLIT = 15;
/** Cookie values under names that do not look secret are collected only from this length on. */
const PLAIN_COOKIE_MIN = 8;

const NEVER_IMPORTED = new Set([
  'host', 'content-length', 'connection', 'keep-alive', 'proxy-connection', 'transfer-encoding', 'upgrade', 'te',
  'trailer', 'accept-encoding', 'priority', 'pragma',
]);
const NEVER_KEPT = new Set(['set-cookie', 'content-encoding', 'content-length', 'transfer-encoding', 'connection', 'keep-alive']);
const STATIC_TYPES = new Set(['image', 'font', 'stylesheet', 'script', 'media', 'manifest']);
const STATIC_EXTENSIONS = /\.(avif|bmp|css|eot|gif|ico|jpg|jpeg|js|mjs|map|mp3|mp4|ogg|otf|png|svg|ttf|wav|webm|webp|woff|woff2)$/i;
const TOKEN_LIKE = /eyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*/g;
const REFERENCE = /\{\{[^{}]*\}\}/g;

/** A variable name made from a header, parameter or field name. */
export function harVariableName(name: string): string {
  const v = name.toLowerCase().replace(/[^a-z0-9]+/g, '_').replace(/^_+|_+$/g, '');
  return v === '' ? 'value' : v;
}

/** Query parameters and form or multipart fields whose values are secret. */
export function sensitiveParamName(name: string): boolean {
  return (
    /(^|[_-])(key|code|session|session_id|sessionid|signature)$/i.test(name) ||
    /(password|passwd|token|secret|api_key|apikey)$/i.test(name)
  );
}

/** Members of a JSON body whose values are secret. */
export function sensitiveJsonKey(name: string): boolean {
  return /(password|passwd|token|secret|api_key|apikey)$/i.test(name);
}

function neverImported(name: string): boolean {
  const n = name.toLowerCase();
  return (
    n === '' ||
    n.startsWith(':') ||
    NEVER_IMPORTED.has(n) ||
    n.startsWith('sec-ch-') ||
    n.startsWith('sec-fetch-') ||
    n.startsWith('sec-gpc')
  );
}

function neverKept(name: string): boolean {
  const n = name.toLowerCase();
  return n === '' || n.startsWith(':') || NEVER_KEPT.has(n);
}

function isTextType(mime: string): boolean {
  const m = mime.toLowerCase();
  return m.startsWith('text/') || /json|xml|javascript|x-www-form-urlencoded/.test(m);
}

function isStatic(entry: UnknownRecord, url: URL): boolean {
  const resourceType = textOf(entry._resourceType);
  if (resourceType !== '') return STATIC_TYPES.has(resourceType.toLowerCase());
  const response = isRecord(entry.response) ? entry.response : {};
  const content = isRecord(response.content) ? response.content : {};
  const mime = textOf(content.mimeType).toLowerCase();
  if (/^(image|font|audio|video)\//.test(mime) || mime === 'text/css' || mime.includes('javascript')) return true;
  return STATIC_EXTENSIONS.test(url.pathname);
}

interface Secrets {
  values: Set<string>;
  vars: Map<string, VariableRow>;
  bearer: boolean;
}

function collect(secrets: Secrets, value: string): void {
  if (value !== '') secrets.values.add(value);
}

function secretVar(secrets: Secrets, key: string): string {
  if (!secrets.vars.has(key)) secrets.vars.set(key, { key, value: '', enabled: true, secret: true });
  return `{{${key}}}`;
}

interface Example {
  status: number;
  statusText: string;
  headers: VariableRow[];
  body: string;
}

interface Captured {
  name: string;
  origin: string;
  host: string;
  path: string;
  data: RequestData;
  hasBearer: boolean;
  dedupeKey: string;
  examples: Example[];
}

function bodyOf(postData: unknown, path: string, secrets: Secrets, sink: IssueSink, headers: VariableRow[]): RequestBody {
  if (!isRecord(postData)) return { mode: 'none' };
  const hasText = typeof postData.text === 'string';
  const params = Array.isArray(postData.params) ? postData.params.filter(isRecord) : undefined;
  if (!hasText && !params) return { mode: 'none' };
  const text = textOf(postData.text);
  const type = textOf(postData.mimeType).split(';')[0]!.trim().toLowerCase();
  const replaceSensitive = (key: string, value: string): string => {
    if (!sensitiveParamName(key) || value === '') return value;
    collect(secrets, value);
    return secretVar(secrets, harVariableName(key));
  };
  if (type === 'multipart/form-data' && params) {
    const parts: MultipartRow[] = params.map((p) => {
      const key = textOf(p.name);
      if (typeof p.fileName === 'string') {
        sink.add(path, `file part "${key}" has no path; choose the file again`, 'lossy');
        return { id: '', key, value: '', kind: 'file', enabled: true };
      }
      return { id: '', key, value: replaceSensitive(key, textOf(p.value)), kind: 'text', enabled: true };
    });
    for (let i = headers.length - 1; i >= 0; i--) if (headers[i]!.key.toLowerCase() === 'content-type') headers.splice(i, 1);
    return { mode: 'multipart', multipart: parts };
  }
  if (type === 'application/x-www-form-urlencoded') {
    const rows = params
      ? params.map((p) => ({ key: textOf(p.name), value: textOf(p.value), enabled: true }))
      : parseQuery(text).map((r) => ({ key: r.key, value: r.value, enabled: true }));
    return { mode: 'form', form: rows.map((r) => ({ ...r, value: replaceSensitive(r.key, r.value) })) };
  }
  if (type.includes('json')) {
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch {
      return { mode: 'json', raw: text };
    }
    const walk = (value: unknown): void => {
      if (Array.isArray(value)) value.forEach(walk);
      else if (isRecord(value)) {
        for (const key of Object.keys(value)) {
          const v = value[key];
          if (typeof v === 'string' && sensitiveJsonKey(key) && v !== '') {
            collect(secrets, v);
            value[key] = secretVar(secrets, harVariableName(key));
          } else walk(v);
        }
      }
    };
    walk(parsed);
    return { mode: 'json', raw: JSON.stringify(parsed, null, 2) };
  }
  if (type.includes('xml')) return { mode: 'xml', raw: text };
  return { mode: 'text', raw: text };
}

function decodeBase64Utf8(text: string): string | undefined {
  try {
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes);
  } catch {
    return undefined;
  }
}

function exampleOf(response: unknown, path: string, sink: IssueSink): Example | undefined {
  if (!isRecord(response)) return undefined;
  const status = typeof response.status === 'number' ? response.status : Number(textOf(response.status));
  if (!Number.isFinite(status) || status <= 0) return undefined;
  const headers = listOf(response.headers)
    .filter(isRecord)
    .map((h) => ({ key: textOf(h.name), value: textOf(h.value), enabled: true }))
    .filter((h) => !neverKept(h.key));
  const content = isRecord(response.content) ? response.content : {};
  let body = '';
  if (isTextType(textOf(content.mimeType)) && typeof content.text === 'string') {
    body = content.text;
    if (content.encoding === 'base64') {
      const decoded = decodeBase64Utf8(body);
      if (decoded === undefined) {
        sink.add(path, 'binary response body omitted (not UTF-8 text)', 'info');
        body = '';
      } else body = decoded;
    }
    if (body.length > MAX_BODY_CHARS) {
      sink.add(path, 'response body over 256 KB omitted', 'info');
      body = '';
    }
  }
  return { status, statusText: textOf(response.statusText), headers, body };
}

function capture(entry: UnknownRecord, url: URL, secrets: Secrets, sink: IssueSink): Captured {
  const request = isRecord(entry.request) ? entry.request : {};
  const method = (textOf(request.method) || 'GET').toUpperCase();
  const path = url.pathname || '/';
  const issuePath = `${method} ${path}`;
  if (url.username !== '' || url.password !== '') {
    for (const v of [url.username, url.password]) {
      collect(secrets, v);
      collect(secrets, safeDecode(v));
    }
    sink.add(issuePath, 'URL credentials were dropped', 'unsupported');
  }
  let hasBearer = false;
  const headers: VariableRow[] = [];
  for (const h of listOf(request.headers)) {
    if (!isRecord(h)) continue;
    const name = textOf(h.name);
    const value = textOf(h.value);
    if (neverImported(name)) continue;
    const lower = name.toLowerCase();
    if (lower === 'cookie') {
      const names: string[] = [];
      for (const piece of value.split(';')) {
        const eq = piece.indexOf('=');
        const cookieName = (eq < 0 ? piece : piece.slice(0, eq)).trim();
        const cookieValue = eq < 0 ? '' : piece.slice(eq + 1).trim();
        if (cookieName !== '') names.push(cookieName);
        const secretName = sensitiveParamName(cookieName) || sensitiveHeaderName(cookieName);
        if (secretName || cookieValue.length >= PLAIN_COOKIE_MIN) collect(secrets, cookieValue);
      }
      if (names.length > 0) {
        sink.add(issuePath, `Cookie header dropped (${names.join(', ')}); cookies are never imported`, 'unsupported');
      }
      continue;
    }
    if (lower === 'authorization' && /^bearer\s/i.test(value)) {
      hasBearer = true;
      collect(secrets, value.replace(/^bearer\s+/i, '').trim());
      secretVar(secrets, 'access_token');
      continue;
    }
    if (lower === 'authorization' || sensitiveHeaderName(name)) {
      collect(secrets, value);
      headers.push({ key: name, value: secretVar(secrets, harVariableName(name)), enabled: true });
      continue;
    }
    headers.push({ key: name, value, enabled: true });
  }
  const rawUrl = textOf(request.url);
  const params: VariableRow[] = parseQuery(splitUrl(rawUrl).query).map((row) => {
    if (!sensitiveParamName(row.key) || row.value === '') return { key: row.key, value: row.value, enabled: true };
    collect(secrets, row.value);
    collect(secrets, safeDecode(row.value));
    return { key: row.key, value: secretVar(secrets, harVariableName(row.key)), enabled: true };
  });
  const body = bodyOf(request.postData, issuePath, secrets, sink, headers);
  const postData = isRecord(request.postData) ? request.postData : undefined;
  const postKey =
    postData === undefined
      ? '[]'
      : typeof postData.text === 'string'
        ? postData.text
        : JSON.stringify(Array.isArray(postData.params) ? postData.params : []);
  const queryKeys = params.map((p) => p.key).sort().join('&');
  const example = exampleOf(entry.response, issuePath, sink);
  return {
    name: issuePath,
    origin: url.origin,
    host: url.host,
    path,
    data: defaultRequestData({ method, params, headers, body, auth: { type: 'inherit' } }),
    hasBearer,
    dedupeKey: `${method} ${url.origin}${path}|${queryKeys}|${postKey}`,
    examples: example ? [example] : [],
  };
}

/** Masks token-like texts and collected secrets, never inside a {{…}} reference. */
function maskText(text: string, maskSecrets: SecretMasker): string {
  if (text === '') return text;
  let out = '';
  let last = 0;
  const masked = (piece: string) => maskSecrets(piece.replace(TOKEN_LIKE, MASK));
  for (const m of text.matchAll(REFERENCE)) {
    const at = m.index ?? 0;
    out += masked(text.slice(last, at)) + m[0];
    last = at + m[0].length;
  }
  return out + masked(text.slice(last));
}

function maskValues<R extends { value: string }>(rows: readonly R[], maskSecrets: SecretMasker): R[] {
  return rows.map((row) => ({ ...row, value: maskText(row.value, maskSecrets) }));
}

/** Throws when a capture's text is longer than the limit (in characters). */
export function checkHarSize(text: string, maxBytes: number = HAR_MAX_BYTES): void {
  if (text.length > maxBytes) {
    const mb = (n: number) => (n / 1_048_576).toFixed(1);
    throw new Error(`This HAR file is ${mb(text.length)} MB; the limit is ${mb(maxBytes)} MB. Export a shorter capture.`);
  }
}

function parseHar(input: unknown, maxBytes: number): unknown {
  if (typeof input !== 'string') return input;
  checkHarSize(input, maxBytes);
  try {
    return JSON.parse(stripBom(input));
  } catch {
    throw new Error('HAR import: input is not valid JSON');
  }
}

/** A HAR capture as a project of requests to replay. */
export function importHar(input: unknown, options: HarOptions = {}): { bundle: Bundle; warnings: ImportIssue[] } {
  const newId = options.newId ?? randomId;
  const maxEntries = options.maxEntries ?? HAR_MAX_ENTRIES;
  const value = parseHar(input, options.maxBytes ?? HAR_MAX_BYTES);
  if (!isRecord(value) || !isRecord(value.log) || !Array.isArray(value.log.entries)) {
    throw new Error('Not a HAR file: expected log.entries');
  }
  const log = value.log;
  const entries = log.entries as unknown[];
  const firstPage = listOf(log.pages).find(isRecord);
  const title = firstPage ? textOf(firstPage.title) : '';
  if (entries.length > maxEntries) {
    throw new Error(`This HAR has ${entries.length} entries; the limit is ${maxEntries}. Filter the capture and try again.`);
  }
  const sink = makeIssueSink();
  const secrets: Secrets = { values: new Set(), vars: new Map(), bearer: false };
  let other = 0;
  let preflight = 0;
  let statics = 0;
  let duplicates = 0;
  const merged = new Map<string, Captured>();
  for (const entry of entries) {
    if (!isRecord(entry)) {
      other++;
      continue;
    }
    const request = isRecord(entry.request) ? entry.request : {};
    const rawUrl = textOf(request.url);
    let url: URL | undefined;
    if (/^https?:\/\//i.test(rawUrl)) {
      try {
        url = new URL(rawUrl);
      } catch {
        url = undefined;
      }
    }
    if (!url) {
      other++;
      continue;
    }
    if ((textOf(request.method) || 'GET').toUpperCase() === 'OPTIONS') {
      preflight++;
      continue;
    }
    if (isStatic(entry, url)) {
      statics++;
      continue;
    }
    const captured = capture(entry, url, secrets, sink);
    const first = merged.get(captured.dedupeKey);
    if (!first) {
      merged.set(captured.dedupeKey, captured);
      continue;
    }
    duplicates++;
    first.hasBearer ||= captured.hasBearer;
    for (const example of captured.examples) {
      if (!first.examples.some((e) => e.status === example.status)) first.examples.push(example);
    }
  }
  const requests = [...merged.values()];
  secrets.bearer = requests.some((r) => r.hasBearer);

  // One base-URL variable per origin; the host keeps its port.
  const baseVars = new Map<string, string>();
  const origins = [...new Set(requests.map((r) => r.origin))];
  const taken = new Set<string>();
  for (const origin of origins) {
    let key = 'base_url';
    if (origins.length > 1) {
      const stem = harVariableName(new URL(origin).host);
      key = `${stem}_url`;
      for (let n = 2; taken.has(key); n++) key = `${stem}_${n}_url`;
    }
    taken.add(key);
    baseVars.set(origin, key);
  }

  const name = options.name || title || 'HAR import';
  const projectId = newId();
  const collectionId = newId();
  const nodes: Node[] = [
    {
      id: collectionId,
      projectId,
      parentId: null,
      kind: 'collection',
      name,
      sort: 0,
      data: {
        ...defaultCollectionData(),
        auth: secrets.bearer ? { type: 'bearer', token: '{{access_token}}' } : { type: 'none' },
      },
    },
  ];
  const sortOf = new Map<string, number>();
  const nextSort = (parentId: string) => {
    const n = sortOf.get(parentId) ?? 0;
    sortOf.set(parentId, n + 1);
    return n;
  };
  const folder = (parentId: string, folderName: string): string => {
    const node: FolderNode = {
      id: newId(),
      projectId,
      parentId,
      kind: 'folder',
      name: folderName,
      sort: nextSort(parentId),
      data: defaultFolderData(),
    };
    nodes.push(node);
    return node.id;
  };
  // Prepared once: the collected values are searched for in every text of the capture.
  const collected = secretMasker([...secrets.values]);
  const write = (r: Captured, parentId: string) => {
    const body: RequestBody = { ...r.data.body };
    if (body.raw !== undefined) body.raw = maskText(body.raw, collected);
    if (body.form) body.form = maskValues(body.form, collected);
    if (body.multipart) body.multipart = maskValues(body.multipart, collected).map((p) => ({ ...p, id: newId() }));
    const data: RequestData = {
      ...r.data,
      url: `{{${baseVars.get(r.origin)}}}${r.path}`,
      headers: maskValues(r.data.headers, collected),
      params: maskValues(r.data.params, collected),
      body,
      auth: secrets.bearer && !r.hasBearer ? { type: 'none' } : { type: 'inherit' },
    };
    if (r.examples.length > 0) {
      data.examples = r.examples.map((e) => ({
        id: newId(),
        name: e.statusText === '' ? String(e.status) : `${e.status} ${e.statusText}`,
        status: e.status,
        headers: maskValues(maskRows(e.headers, collected), collected),
        body: maskText(e.body, collected),
      }));
    }
    nodes.push({ id: newId(), projectId, parentId, kind: 'request', name: r.name, sort: nextSort(parentId), data });
  };
  const byHost = new Map<string, Captured[]>();
  for (const r of requests) {
    const list = byHost.get(r.host) ?? [];
    list.push(r);
    byHost.set(r.host, list);
  }
  for (const [host, list] of byHost) {
    const hostFolder = folder(collectionId, host);
    if (list.length <= FOLDER_SPLIT) {
      for (const r of list) write(r, hostFolder);
      continue;
    }
    const bySegment = new Map<string, Captured[]>();
    for (const r of list) {
      const segment = r.path.split('/').find((s) => s !== '') ?? '(root)';
      const group = bySegment.get(segment) ?? [];
      group.push(r);
      bySegment.set(segment, group);
    }
    for (const [segment, group] of bySegment) {
      const sub = folder(hostFolder, segment);
      for (const r of group) write(r, sub);
    }
  }

  const environment: Environment = {
    id: newId(),
    projectId,
    name: 'HAR',
    kind: 'other',
    variables: [
      ...origins.map((origin) => ({ key: baseVars.get(origin)!, value: origin, enabled: true })),
      ...secrets.vars.values(),
    ],
    sort: 0,
  };
  const at = 'log.entries';
  if (statics > 0) sink.add(at, `skipped ${statics} static asset request(s)`, 'info');
  if (preflight > 0) sink.add(at, `skipped ${preflight} CORS preflight (OPTIONS) request(s)`, 'info');
  if (other > 0) sink.add(at, `skipped ${other} non-HTTP or invalid entries (data:, blob:, ws:)`, 'info');
  if (duplicates > 0) {
    sink.add(at, `merged ${duplicates} duplicate request(s); their response statuses are kept as examples`, 'info');
  }
  if (baseVars.size > 1) {
    sink.add(at, `split into ${baseVars.size} base URL variables: ${[...baseVars.values()].join(', ')}`, 'info');
  }
  if (secrets.vars.size > 0) {
    sink.add(
      at,
      `created empty secret variable(s): ${[...secrets.vars.keys()].join(', ')}. Fill them in the "HAR" environment.`,
      'lossy',
    );
  }
  return {
    bundle: {
      project: { id: projectId, name, sort: 0, data: defaultProjectData() },
      environments: [environment],
      nodes,
    },
    warnings: sink.list,
  };
}
