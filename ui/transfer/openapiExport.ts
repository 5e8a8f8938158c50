// A project's HTTP requests described as an OpenAPI 3.1.0 document: one
// operation per method and path, schemas inferred from saved examples,
// security schemes from the auth settings, servers from the URLs and the
// chosen environment. The document is deterministic, so two exports of the
// same project compare equal; what it leaves out is listed in a report.
import { effectiveAuth } from '../execution/chain';
import { makeVariableScope, referencedVariables } from '../execution/scope';
import type { AuthConfig, Bundle, Node, RequestData, RequestNode, SavedExample } from '../shell/documents';
import { canonicalJson, compareCodeUnits, orderedJsonWriter, orderedYamlWriter, Prewritten, sortKeysDeep } from './ordered';
import { isRecord, safeKeys } from './read';
import { redactedView } from './workspace';

export interface ExportOptions {
  /** The environment whose variables fill server URLs and OAuth endpoints. */
  environmentId?: string;
  /** Only requests at or below these nodes. */
  nodeIds?: string[];
  title?: string;
  version?: string;
}

export type ExportSeverity = 'unsupported' | 'incomplete' | 'info';

export interface ExportIssue {
  severity: ExportSeverity;
  /** "<METHOD> <path>", a request's name for a skipped request, or "(document)". */
  operation: string;
  message: string;
}

export interface ExportReport {
  operations: number;
  issues: ExportIssue[];
}

type Json = unknown;
type JsonRecord = Record<string, Json>;

const METHODS = new Set(['GET', 'PUT', 'POST', 'DELETE', 'OPTIONS', 'HEAD', 'PATCH', 'TRACE']);
const DOCUMENT = '(document)';
const INFERRED = 'x-velkin-inferred';

// ---- schemas from examples ------------------------------------------------------

const FORMATS: Array<[string, RegExp]> = [
  ['date-time', /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.\d+)?(Z|[+-]\d{2}:\d{2})$/i],
  ['date', /^\d{4}-\d{2}-\d{2}$/],
  ['uuid', /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i],
  ['uri', /^[A-Za-z][A-Za-z0-9+.-]*:\/\/\S+$/],
  ['email', /^[^\s@]+@[^\s@]+\.[^\s@]+$/],
];

/** Type names in code-unit order; a value's bit in a type set is its index here. */
const TYPE_NAMES = ['array', 'boolean', 'integer', 'null', 'number', 'object', 'string'] as const;
const ARRAY = 1 << 0;
const BOOLEAN = 1 << 1;
const INTEGER = 1 << 2;
const NULL = 1 << 3;
const NUMBER = 1 << 4;
const OBJECT = 1 << 5;
const STRING = 1 << 6;

function typeBit(v: unknown): number {
  if (v === null) return NULL;
  if (Array.isArray(v)) return ARRAY;
  switch (typeof v) {
    case 'number':
      return Number.isInteger(v) ? INTEGER : NUMBER;
    case 'boolean':
      return BOOLEAN;
    case 'string':
      return STRING;
    default:
      return OBJECT;
  }
}

/** The schema of one value: `schemaOf([value])`, without the bookkeeping that several values need. */
function schemaOfOne(value: unknown): JsonRecord {
  const bit = typeBit(value);
  const schema: JsonRecord = { type: TYPE_NAMES[31 - Math.clz32(bit)] };
  if (bit === OBJECT && isRecord(value)) {
    const keys = Object.keys(value).filter((k) => k !== '__proto__').sort(compareCodeUnits);
    const properties: JsonRecord = {};
    for (const key of keys) properties[key] = schemaOfOne(value[key]);
    schema.properties = properties;
    if (keys.length > 0) schema.required = keys;
  } else if (bit === ARRAY && (value as unknown[]).length > 0) {
    const items = value as unknown[];
    schema.items = items.length === 1 ? schemaOfOne(items[0]) : schemaOf(items);
  } else if (bit === STRING) {
    const format = FORMATS.find(([, re]) => re.test(value as string));
    if (format) schema.format = format[0];
  }
  return schema;
}

/** The schema of the values, read in one pass over them. */
function schemaOf(values: readonly unknown[]): JsonRecord {
  if (values.length === 1) return schemaOfOne(values[0]);
  let types = 0;
  let records = 0;
  /** The values of each record key, in order of the key's first appearance. */
  let members: Map<string, unknown[]> | undefined;
  let items: unknown[] | undefined;
  for (const v of values) {
    types |= typeBit(v);
    if (Array.isArray(v)) {
      if (v.length > 0) {
        items ??= [];
        for (const item of v) items.push(item);
      }
    } else if (isRecord(v)) {
      records++;
      members ??= new Map();
      for (const key of Object.keys(v)) {
        if (key === '__proto__') continue;
        const list = members.get(key);
        if (list) list.push(v[key]);
        else members.set(key, [v[key]]);
      }
    }
  }
  if (types & NUMBER) types &= ~INTEGER;
  const names = TYPE_NAMES.filter((_, i) => types & (1 << i));
  const schema: JsonRecord = { type: names.length === 1 ? names[0] : names };
  if (members) {
    const keys = [...members.keys()].sort(compareCodeUnits);
    const properties: JsonRecord = {};
    const required: string[] = [];
    for (const key of keys) {
      const list = members.get(key)!;
      properties[key] = list.length === 1 ? schemaOfOne(list[0]) : schemaOf(list);
      // A record lists a key once, so a key every record has has a value from each.
      if (list.length === records) required.push(key);
    }
    schema.properties = properties;
    if (required.length > 0) schema.required = required;
  }
  if (items) schema.items = items.length === 1 ? schemaOfOne(items[0]) : schemaOf(items);
  if ((types & ~NULL) === STRING) {
    const strings = values.filter((v): v is string => typeof v === 'string');
    const format = FORMATS.find(([, re]) => strings.every((s) => re.test(s)));
    if (format) schema.format = format[0];
  }
  return schema;
}

/** A JSON Schema describing the values, marked as inferred; undefined for no values. */
export function inferSchema(values: unknown[]): JsonRecord | undefined {
  if (values.length === 0) return undefined;
  return { [INFERRED]: true, ...schemaOf(values) };
}

// ---- helpers ------------------------------------------------------------------------

function hasReference(text: string): boolean {
  return referencedVariables(text).length > 0;
}

/** The value without texts that hold references; counts what it left out. */
function withoutTemplates(value: unknown, counter: { n: number }): unknown {
  if (typeof value === 'string' && hasReference(value)) {
    counter.n++;
    return undefined;
  }
  if (Array.isArray(value)) {
    const out: unknown[] = [];
    for (const v of value) {
      const w = withoutTemplates(v, counter);
      if (w !== undefined) out.push(w);
    }
    return out;
  }
  if (isRecord(value)) {
    const out: JsonRecord = {};
    for (const k of safeKeys(value)) {
      const w = withoutTemplates(value[k], counter);
      if (w !== undefined) out[k] = w;
    }
    return out;
  }
  return value;
}

/**
 * `withoutTemplates` of a value parsed from a JSON text. A text without "{{",
 * "\\u" escapes and "__proto__" holds no reference and no member to leave
 * out, so its value stands as it is, uncopied.
 */
function exampleOf(text: string, value: unknown, counter: { n: number }): unknown {
  if (!text.includes('{{') && !text.includes('\\u') && !text.includes('__proto__')) return value;
  return withoutTemplates(value, counter);
}

function parseJsonText(text: string): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false };
  }
}

/** Camel case: split at runs of other characters, first piece lower-cased first letter, others upper. */
function camelCase(text: string): string {
  const pieces = text.split(/[^A-Za-z0-9]+/).filter((p) => p !== '');
  return pieces
    .map((p, i) => (i === 0 ? p[0]!.toLowerCase() + p.slice(1) : p[0]!.toUpperCase() + p.slice(1)))
    .join('');
}

/** Scheme names from keys: runs of other characters removed, the next character upper-cased, first lower-cased. */
function schemeKeyName(key: string): string {
  const joined = key.replace(/[^A-Za-z0-9]+(.)?/g, (_m, c: string | undefined) => (c ? c.toUpperCase() : ''));
  return joined === '' ? joined : joined[0]!.toLowerCase() + joined.slice(1);
}

interface Candidate {
  key: string;
  method: string;
  path: string;
  pathNames: string[];
  server?: { key: string; variable?: string; url?: string };
  requestId: string;
  name: string;
  data: RequestData;
  chain: AuthConfig[];
  tag: string;
  tagDescription?: string;
}

interface Run {
  issues: ExportIssue[];
  resolve: (text: string) => string | undefined;
  schemes: Map<string, JsonRecord>;
  schemeNames: Map<string, string>;
}

function issue(run: Run, severity: ExportSeverity, operation: string, message: string): void {
  run.issues.push({ severity, operation, message });
}

/** The server and path of a URL. */
function serverAndPath(url: string): Pick<Candidate, 'path' | 'pathNames' | 'server'> {
  const cut = url.search(/[?#]/);
  const base = cut < 0 ? url : url.slice(0, cut);
  let rest = base;
  let server: Candidate['server'];
  const ref = /^\{\{\s*([^{}\s]+)\s*\}\}/.exec(base);
  const scheme = /^([A-Za-z][A-Za-z0-9+.-]*:\/\/[^/]*)/.exec(base);
  if (ref) {
    server = { key: `var:${ref[1]}`, variable: ref[1] };
    rest = base.slice(ref[0].length);
  } else if (scheme) {
    server = { key: `url:${scheme[1]}`, url: scheme[1] };
    rest = base.slice(scheme[1]!.length);
  }
  let path = rest === '' ? '/' : rest.startsWith('/') ? rest : `/${rest}`;
  const names: string[] = [];
  const note = (name: string) => {
    if (!names.includes(name)) names.push(name);
    return `{${name}}`;
  };
  path = path.replace(
    /\{\{\s*([^{}\s]+)\s*\}\}|(?<=\/):([A-Za-z_][A-Za-z0-9_-]*)|\{([A-Za-z_][A-Za-z0-9_.-]*)\}/g,
    (_m, a: string | undefined, b: string | undefined, c: string | undefined) => note((a ?? b ?? c)!),
  );
  return { path, pathNames: names, server };
}

// ---- security ---------------------------------------------------------------------

interface SchemeUse {
  name: string;
  scopes: string[];
}

function register(run: Run, preferred: string, scheme: JsonRecord): string {
  const canonical = canonicalJson(scheme);
  const known = run.schemeNames.get(canonical);
  if (known !== undefined) return known;
  let name = preferred;
  for (let n = 2; run.schemes.has(name); n++) name = `${preferred}${n}`;
  run.schemes.set(name, scheme);
  run.schemeNames.set(canonical, name);
  return name;
}

function oauthUrl(run: Run, op: string, value: string | undefined, label: string): string {
  if (value === undefined || value === '') {
    issue(run, 'incomplete', op, `OAuth2 ${label} is not set`);
    return '';
  }
  const resolved = run.resolve(value);
  if (resolved === undefined || resolved === '') {
    issue(run, 'incomplete', op, `OAuth2 ${label} cannot be resolved from the chosen environment`);
    return '';
  }
  return resolved;
}

/** The security schemes an auth record needs, registered in the run. */
function schemesOf(run: Run, auth: AuthConfig, op: string): SchemeUse[] {
  switch (auth.type) {
    case 'basic':
      return [{ name: register(run, 'basicAuth', { type: 'http', scheme: 'basic' }), scopes: [] }];
    case 'bearer': {
      const prefix = (auth.prefix ?? '').trim();
      if (prefix === '' || prefix.toLowerCase() === 'bearer') {
        return [{ name: register(run, 'bearerAuth', { type: 'http', scheme: 'bearer' }), scopes: [] }];
      }
      issue(run, 'info', op, `bearer prefix "${auth.prefix}" is not a standard HTTP scheme; exported as an apiKey header`);
      return [{ name: register(run, 'authorizationHeader', { type: 'apiKey', in: 'header', name: 'Authorization' }), scopes: [] }];
    }
    case 'apikey':
      if (!auth.key) {
        issue(run, 'unsupported', op, 'API key auth has no name; not exported');
        return [];
      }
      return [{ name: register(run, `${schemeKeyName(auth.key)}Auth`, { type: 'apiKey', in: auth.in, name: auth.key }), scopes: [] }];
    case 'headers':
      return (auth.headers ?? [])
        .filter((r) => r.enabled && r.key !== '')
        .map((r) => ({ name: register(run, `${schemeKeyName(r.key)}Header`, { type: 'apiKey', in: 'header', name: r.key }), scopes: [] }));
    case 'cookie':
      return (auth.cookies ?? [])
        .filter((r) => r.enabled && r.key !== '')
        .map((r) => ({ name: register(run, `${schemeKeyName(r.key)}Cookie`, { type: 'apiKey', in: 'cookie', name: r.key }), scopes: [] }));
    case 'oauth2': {
      if (auth.grantType === 'refresh_token') {
        issue(run, 'info', op, 'OAuth2 refresh_token grant has no OpenAPI flow; exported as http bearer');
        return [{ name: register(run, 'bearerAuth', { type: 'http', scheme: 'bearer' }), scopes: [] }];
      }
      const flowName =
        auth.grantType === 'client_credentials' ? 'clientCredentials' : auth.grantType === 'password' ? 'password' : 'authorizationCode';
      const scopes = (auth.scope ?? '').split(/\s+/).filter((s) => s !== '');
      const flow: JsonRecord = {};
      if (flowName === 'authorizationCode') flow.authorizationUrl = oauthUrl(run, op, auth.authUrl, 'authorization URL');
      flow.tokenUrl = oauthUrl(run, op, auth.tokenUrl, 'token URL');
      flow.scopes = Object.fromEntries(scopes.filter((s) => s !== '__proto__').map((s) => [s, '']));
      return [{ name: register(run, 'oauth2Auth', { type: 'oauth2', flows: { [flowName]: flow } }), scopes }];
    }
    default:
      return [];
  }
}

function requirement(uses: SchemeUse[]): JsonRecord {
  const out: JsonRecord = {};
  for (const use of uses) out[use.name] = [...use.scopes].sort(compareCodeUnits);
  return out;
}

/** The header names an auth sets itself, in lower case. */
function authHeaderNames(auth: AuthConfig): Set<string> {
  switch (auth.type) {
    case 'bearer':
    case 'basic':
    case 'oauth2':
      return new Set(['authorization']);
    case 'apikey':
      return new Set(auth.in === 'header' && auth.key ? [auth.key.toLowerCase()] : []);
    case 'headers':
      return new Set((auth.headers ?? []).filter((r) => r.enabled && r.key).map((r) => r.key.toLowerCase()));
    case 'cookie':
      return new Set(['cookie']);
    default:
      return new Set();
  }
}

// ---- operations --------------------------------------------------------------------

function parameterOf(run: Run, name: string, location: string, required: boolean, value: string): JsonRecord {
  const p: JsonRecord = { name, in: location, required, schema: { type: 'string' } };
  const refs = referencedVariables(value);
  if (refs.length > 0) p.description = `Value comes from ${refs.map((r) => `{{${r}}}`).join(', ')} at runtime.`;
  else if (value !== '') p.example = value;
  return p;
}

function fieldsContent(run: Run, op: string, rows: Array<{ key: string; value: string; enabled: boolean; file?: boolean }>, type: string, label: string): JsonRecord | undefined {
  const keyed = rows.filter((r) => r.key !== '');
  if (keyed.length === 0) return undefined;
  const properties: JsonRecord = {};
  const seen = new Set<string>();
  for (const row of keyed) {
    if (seen.has(row.key)) {
      issue(run, 'info', op, `duplicate ${label} field "${row.key}" exported once`);
      continue;
    }
    seen.add(row.key);
    if (row.key === '__proto__') continue;
    const prop: JsonRecord = row.file ? { type: 'string', format: 'binary' } : { type: 'string' };
    if (!row.file && row.value !== '' && !hasReference(row.value)) prop.example = row.value;
    properties[row.key] = prop;
  }
  const schema: JsonRecord = { type: 'object', properties };
  const required = [...new Set(keyed.filter((r) => r.enabled).map((r) => r.key))].sort(compareCodeUnits);
  if (required.length > 0) schema.required = required;
  return { [type]: { schema } };
}

function bodyContent(run: Run, op: string, data: RequestData): JsonRecord | undefined {
  const body = data.body ?? { mode: 'none' };
  switch (body.mode) {
    case 'json': {
      const raw = body.raw ?? '';
      if (raw.trim() === '') return undefined;
      const parsed = parseJsonText(raw);
      if (!parsed.ok) {
        issue(run, 'incomplete', op, 'JSON body is not valid JSON (template variables?); exported without a schema');
        return { 'application/json': { example: raw } };
      }
      const counter = { n: 0 };
      const example = exampleOf(raw, parsed.value, counter);
      if (counter.n > 0) issue(run, 'info', op, `${counter.n} template value(s) left out of the example`);
      const media: JsonRecord = { schema: inferSchema([parsed.value]) };
      if (example !== undefined) media.example = example;
      return { 'application/json': media };
    }
    case 'text':
    case 'xml': {
      const raw = body.raw ?? '';
      if (raw.trim() === '') return undefined;
      const media: JsonRecord = { schema: { type: 'string' } };
      if (hasReference(raw)) issue(run, 'info', op, 'body contains template variables; no example exported');
      else media.example = raw;
      return { [body.mode === 'text' ? 'text/plain' : 'application/xml']: media };
    }
    case 'form':
      return fieldsContent(run, op, body.form ?? [], 'application/x-www-form-urlencoded', 'form');
    case 'multipart':
      return fieldsContent(
        run,
        op,
        (body.multipart ?? []).map((p) => ({ key: p.key, value: p.value, enabled: p.enabled, file: p.kind === 'file' })),
        'multipart/form-data',
        'multipart',
      );
    case 'binary':
      issue(run, 'info', op, 'binary body: the file path is not exported');
      return { 'application/octet-stream': { schema: { type: 'string', format: 'binary' } } };
    case 'graphql': {
      const g = body.graphql ?? { query: '', variables: '' };
      const properties: JsonRecord = { query: { type: 'string' } };
      const example: JsonRecord = { query: g.query ?? '' };
      if (g.operationName) {
        properties.operationName = { type: 'string' };
        example.operationName = g.operationName;
      }
      const vars = (g.variables ?? '').trim() === '' ? { ok: true as const, value: {} } : parseJsonText(g.variables);
      if (vars.ok) {
        properties.variables = inferSchema([vars.value]);
        const counter = { n: 0 };
        const cleaned = exampleOf(g.variables ?? '', vars.value, counter);
        if (counter.n > 0) issue(run, 'info', op, `${counter.n} template value(s) left out of the example`);
        if (cleaned !== undefined) example.variables = cleaned;
      } else {
        issue(run, 'incomplete', op, 'GraphQL variables are not valid JSON; no variables schema');
      }
      const cleanedExample = withoutTemplates(example, { n: 0 });
      return { 'application/json': { schema: { type: 'object', properties, required: ['query'] }, example: cleanedExample } };
    }
    default:
      return undefined;
  }
}

interface MediaEntry {
  samples: unknown[];
  values: Array<{ name: string; value: unknown }>;
  names: Set<string>;
}

function responsesOf(run: Run, op: string, requests: Candidate[]): JsonRecord {
  const byStatus = new Map<number, { names: string[]; headers: Map<string, string | undefined>; media: Map<string, MediaEntry> }>();
  const examples: SavedExample[] = requests.flatMap((c) => c.data.examples ?? []);
  for (const example of examples) {
    const status = example.status;
    const name = example.name ? example.name : `Status ${status}`;
    if (typeof status !== 'number' || !Number.isInteger(status) || status < 100 || status > 599) {
      issue(run, 'unsupported', op, `response example "${name}" has invalid status ${String(status)}; skipped`);
      continue;
    }
    let group = byStatus.get(status);
    if (!group) {
      group = { names: [], headers: new Map(), media: new Map() };
      byStatus.set(status, group);
    }
    group.names.push(name);
    let contentType = '';
    for (const h of example.headers ?? []) {
      if (!h.enabled || !h.key) continue;
      if (h.key.toLowerCase() === 'content-type') {
        if (contentType === '') contentType = h.value.split(';')[0]!.trim().toLowerCase();
        continue;
      }
      if (!group.headers.has(h.key)) group.headers.set(h.key, hasReference(h.value) ? undefined : h.value);
    }
    const body = example.body ?? '';
    if (body.trim() === '') continue;
    const parsed = parseJsonText(body);
    const type = contentType !== '' ? contentType : parsed.ok ? 'application/json' : 'text/plain';
    let entry = group.media.get(type);
    if (!entry) {
      entry = { samples: [], values: [], names: new Set() };
      group.media.set(type, entry);
    }
    let unique = name;
    for (let n = 2; entry.names.has(unique); n++) unique = `${name} (${n})`;
    entry.names.add(unique);
    if (!type.includes('json')) {
      if (!hasReference(body)) entry.values.push({ name: unique, value: body });
      continue;
    }
    if (!parsed.ok) {
      issue(run, 'incomplete', op, `response "${name}" declares ${type} but its body is not valid JSON; not used as a sample`);
      continue;
    }
    entry.samples.push(parsed.value);
    const counter = { n: 0 };
    const cleaned = exampleOf(body, parsed.value, counter);
    if (counter.n > 0) issue(run, 'info', op, `${counter.n} template value(s) left out of the example`);
    if (cleaned !== undefined) entry.values.push({ name: unique, value: cleaned });
  }
  if (byStatus.size === 0) {
    issue(run, 'incomplete', op, 'no response examples; a default response is declared without a schema');
    return { default: { description: 'Not documented' } };
  }
  const responses: JsonRecord = {};
  for (const status of [...byStatus.keys()].sort((a, b) => a - b)) {
    const group = byStatus.get(status)!;
    const response: JsonRecord = { description: group.names.join('; ') };
    if (group.headers.size > 0) {
      const headers: JsonRecord = {};
      for (const name of [...group.headers.keys()].sort(compareCodeUnits)) {
        if (name === '__proto__') continue;
        const h: JsonRecord = { schema: { type: 'string' } };
        const value = group.headers.get(name);
        if (value !== undefined) h.example = value;
        headers[name] = h;
      }
      response.headers = headers;
    }
    if (group.media.size > 0) {
      const content: JsonRecord = {};
      for (const type of [...group.media.keys()].sort(compareCodeUnits)) {
        const entry = group.media.get(type)!;
        const media: JsonRecord = {};
        if (type.includes('json')) {
          const schema = inferSchema(entry.samples);
          if (schema) media.schema = schema;
        } else media.schema = { type: 'string' };
        if (entry.values.length === 1) media.example = entry.values[0]!.value;
        else if (entry.values.length > 1) {
          const named: JsonRecord = {};
          for (const v of entry.values) if (v.name !== '__proto__') named[v.name] = { summary: v.name, value: v.value };
          media.examples = named;
        }
        content[type] = media;
      }
      response.content = content;
    }
    responses[String(status)] = response;
  }
  return responses;
}

function operationOf(run: Run, group: Candidate[], operationId: string, documentServer: Candidate['server'], serverOf: (s: NonNullable<Candidate['server']>, op: string) => JsonRecord): JsonRecord {
  const first = group[0]!;
  const op = first.key;
  const data = first.data;
  const operation: JsonRecord = { operationId, summary: first.name };
  const description = (data.description ?? '').trim();
  if (description !== '') operation.description = description;
  if (first.tag !== '') operation.tags = [first.tag];
  if (first.server && documentServer && first.server.key !== documentServer.key) {
    operation.servers = [serverOf(first.server, op)];
  }
  if (!first.server && documentServer) issue(run, 'info', op, 'no server prefix in the URL; uses the document server');

  const auth = effectiveAuth(first.chain);
  const params: JsonRecord[] = [];
  for (const name of first.pathNames) {
    const value = (data.pathParams ?? []).find((p) => p.key === name)?.value ?? '';
    params.push(parameterOf(run, name, 'path', true, value));
  }
  const queryKeys = new Set<string>();
  for (const p of data.params ?? []) {
    if (!p.enabled || !p.key || queryKeys.has(p.key)) continue;
    queryKeys.add(p.key);
    params.push(parameterOf(run, p.key, 'query', false, p.value ?? ''));
  }
  const skip = authHeaderNames(auth);
  skip.add('content-type');
  const headerKeys = new Set<string>();
  for (const h of data.headers ?? []) {
    if (!h.enabled || !h.key) continue;
    const lower = h.key.toLowerCase();
    if (skip.has(lower) || headerKeys.has(lower)) continue;
    headerKeys.add(lower);
    params.push(parameterOf(run, h.key, 'header', false, h.value ?? ''));
  }
  params.sort((a, b) => compareCodeUnits(a.in as string, b.in as string) || compareCodeUnits(a.name as string, b.name as string));
  if (params.length > 0) operation.parameters = params;
  const content = bodyContent(run, op, data);
  if (content) operation.requestBody = { required: true, content };
  operation.responses = responsesOf(run, op, group);
  const decidingIndex = first.chain.findIndex((a) => a && a.type !== 'inherit');
  if (decidingIndex >= 0 && decidingIndex < first.chain.length - 1) {
    const uses = schemesOf(run, first.chain[decidingIndex]!, op);
    operation.security = uses.length > 0 ? [requirement(uses)] : [];
  }
  const ext: JsonRecord = { requestId: first.requestId };
  if (group.length > 1) {
    ext.mergedRequestIds = group.slice(1).map((c) => c.requestId);
    issue(run, 'info', op, `${group.length} requests share this method and path; response examples are merged, the request shape comes from "${first.name}"`);
  }
  operation['x-velkin'] = ext;
  return operation;
}

/**
 * The document with its members in the order they were made (absent members
 * still undefined) and the report. It shares values with the bundle: write
 * it or copy it, never change it. Each operation passes through `finish` as
 * it is made, so a writer can turn it into text at once.
 */
function buildOpenApi(
  input: Bundle,
  options: ExportOptions,
  finish: (operation: JsonRecord) => unknown = (operation) => operation,
): { doc: JsonRecord; report: ExportReport } {
  // Only read from here on, so the redacted bundle shares what redaction leaves alone.
  const bundle = redactedView(input);
  let envRows: NonNullable<Bundle['environments'][number]['variables']> = [];
  if (options.environmentId !== undefined) {
    const env = bundle.environments.find((e) => e.id === options.environmentId);
    if (!env) throw new Error(`toOpenApi: environment "${options.environmentId}" not found`);
    envRows = (env.variables ?? []).filter((r) => r.enabled && !r.secret && !/\{\{\s*\$/.test(r.value ?? ''));
  }
  const scope = makeVariableScope({ environment: envRows });
  const run: Run = {
    issues: [],
    schemes: new Map(),
    schemeNames: new Map(),
    resolve: (text) => {
      if (!text.includes('{{')) return text;
      if (referencedVariables(text).some((n) => n.startsWith('$'))) return undefined;
      const r = scope.resolve(text);
      return r.missing.length > 0 || r.cyclic.length > 0 ? undefined : r.value;
    },
  };
  const project = bundle.project;
  const projectAuth: AuthConfig = project.data?.auth ?? { type: 'none' };
  const documentUses = schemesOf(run, projectAuth, DOCUMENT);

  // Candidates, depth first in tree order.
  const children = new Map<string | null, Node[]>();
  for (const node of bundle.nodes) {
    const list = children.get(node.parentId) ?? [];
    list.push(node);
    children.set(node.parentId, list);
  }
  for (const list of children.values()) list.sort((a, b) => a.sort - b.sort || compareCodeUnits(a.id, b.id));
  const wanted = options.nodeIds ? new Set(options.nodeIds) : undefined;
  const candidates: Candidate[] = [];
  const walk = (parentId: string | null, ancestors: Node[], included: boolean) => {
    for (const node of children.get(parentId) ?? []) {
      const inside = included || (wanted?.has(node.id) ?? false);
      if (node.kind !== 'request') {
        walk(node.id, [...ancestors, node], inside);
        continue;
      }
      if (wanted && !inside) continue;
      addCandidate(node, ancestors);
    }
  };
  const addCandidate = (node: RequestNode, ancestors: Node[]) => {
    const data = node.data;
    if (data.protocol === 'ws' || data.protocol === 'sse') {
      issue(run, 'unsupported', node.name, `${data.protocol} requests are not part of OpenAPI; skipped`);
      return;
    }
    const method = (data.method ?? 'GET').toUpperCase();
    if (!METHODS.has(method)) {
      issue(run, 'unsupported', node.name, `HTTP method ${method} is not part of OpenAPI; skipped`);
      return;
    }
    const where = serverAndPath(data.url ?? '');
    const container = ancestors[ancestors.length - 1];
    const inherit: AuthConfig = { type: 'inherit' };
    const chain: AuthConfig[] = [
      data.auth ?? inherit,
      ...[...ancestors].reverse().map((a) => (a.data as { auth?: AuthConfig }).auth ?? inherit),
      projectAuth,
    ];
    candidates.push({
      key: `${method} ${where.path}`,
      method,
      ...where,
      requestId: node.id,
      name: node.name,
      data,
      chain,
      tag: container ? container.name : '',
      tagDescription: container ? (container.data as { description?: string }).description : undefined,
    });
  };
  walk(null, [], wanted === undefined);

  const documentServer = candidates.find((c) => c.server)?.server;
  const serverOf = (server: NonNullable<Candidate['server']>, op: string): JsonRecord => {
    if (server.url !== undefined) {
      if (hasReference(server.url)) issue(run, 'incomplete', op, 'server URL contains template variables; exported as written');
      return { url: server.url };
    }
    const original = server.variable!;
    const name = original.replace(/[^A-Za-z0-9_]/g, '_') || 'base_url';
    if (name !== original) issue(run, 'info', op, `server variable {{${original}}} exported as {${name}}`);
    const resolved = run.resolve(`{{${original}}}`);
    return {
      url: `{${name}}`,
      variables: {
        [name]: {
          default: resolved ?? '',
          description:
            resolved !== undefined
              ? `Taken from {{${original}}} in the chosen environment`
              : `Set {{${original}}} in the chosen environment`,
        },
      },
    };
  };

  const groups = new Map<string, Candidate[]>();
  for (const c of candidates) {
    const list = groups.get(c.key) ?? [];
    list.push(c);
    groups.set(c.key, list);
  }
  const keys = [...groups.keys()].sort(compareCodeUnits);
  const tags = new Map<string, string | undefined>();
  const usedIds = new Set<string>();
  const paths: JsonRecord = {};
  for (const key of keys) {
    const group = groups.get(key)!;
    const first = group[0]!;
    if (first.tag !== '' && !tags.has(first.tag)) tags.set(first.tag, first.tagDescription);
    const base = camelCase(first.name) || camelCase(key);
    let operationId = base;
    for (let n = 2; usedIds.has(operationId); n++) operationId = `${base}${n}`;
    usedIds.add(operationId);
    const item = (isRecord(paths[first.path]) ? paths[first.path] : (paths[first.path] = {})) as JsonRecord;
    item[first.method.toLowerCase()] = finish(operationOf(run, group, operationId, documentServer, serverOf));
  }

  const info: JsonRecord = { title: options.title ?? project.name, version: options.version ?? '1.0.0' };
  if (project.data?.description) info.description = project.data.description;
  const doc: JsonRecord = { openapi: '3.1.0', info };
  if (documentServer) doc.servers = [serverOf(documentServer, DOCUMENT)];
  if (documentUses.length > 0) doc.security = [requirement(documentUses)];
  if (tags.size > 0) {
    doc.tags = [...tags.keys()].sort(compareCodeUnits).map((name) => {
      const description = tags.get(name);
      return description ? { name, description } : { name };
    });
  }
  doc.paths = paths;
  if (run.schemes.size > 0) doc.components = { securitySchemes: Object.fromEntries(run.schemes) };
  // A 3.1 document needs an entry in paths, webhooks or components.
  else if (keys.length === 0) doc.components = { schemas: {} };
  const issues = run.issues
    .map((item, index) => ({ item, index }))
    .sort((a, b) => compareCodeUnits(a.item.operation, b.item.operation) || compareCodeUnits(a.item.message, b.item.message) || a.index - b.index)
    .map(({ item }) => item);
  return { doc, report: { operations: keys.length, issues } };
}

/** Members whose values keep the order of the example they come from. */
const KEEP_ORDER = ['example', 'examples'];

/** The project's HTTP requests as an OpenAPI 3.1.0 document and a report of what was left out. */
export function toOpenApi(input: Bundle, options: ExportOptions = {}): { doc: JsonRecord; report: ExportReport } {
  const { doc, report } = buildOpenApi(input, options);
  // Sorting copies the document and leaves out absent members, as a JSON round trip would.
  return { doc: sortKeysDeep(doc, KEEP_ORDER), report };
}

/** The document as YAML (block style, no anchors, no folding) or 2-space JSON with a final line feed. */
export function renderOpenApi(
  bundle: Bundle,
  options: ExportOptions,
  format: 'yaml' | 'json',
): { text: string; report: ExportReport } {
  const { pieces, report } = renderOpenApiPieces(bundle, options, format);
  return { text: pieces.join(''), report };
}

/**
 * `renderOpenApi` with the text as the flat pieces it was written in, for a
 * long text that travels on in pieces. `place` gets the text of each
 * operation as soon as it is written and answers what stands in its place
 * in the document (by default the text itself): a caller may send operations
 * on ahead and put a mark of its own in their place.
 */
export function renderOpenApiPieces(
  bundle: Bundle,
  options: ExportOptions,
  format: 'yaml' | 'json',
  place: (pieces: string[]) => readonly string[] = (pieces) => pieces,
): { pieces: string[]; report: ExportReport } {
  // The writers sort as they write, and leave out what sorting leaves out: no
  // copy of the document is made. Each operation is written as soon as it is
  // made (at its place under paths) and only its text is kept.
  const written = { keep: KEEP_ORDER, dropProto: true };
  if (format === 'yaml') {
    const yaml = orderedYamlWriter(written);
    const { doc, report } = buildOpenApi(bundle, options, (operation) => new Prewritten(place(yaml.member(operation, 4))));
    return { pieces: yaml.document(doc), report };
  }
  const json = orderedJsonWriter(2, written);
  const { doc, report } = buildOpenApi(bundle, options, (operation) => new Prewritten(place(json(operation, 3))));
  const pieces = json(doc, 0);
  pieces.push('\n');
  return { pieces, report };
}
