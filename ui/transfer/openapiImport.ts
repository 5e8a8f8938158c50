// OpenAPI 3.x and Swagger 2.0 descriptions (JSON or YAML) as a project: one
// collection, a folder per tag, one request per operation with example
// values, an environment per server and response examples.
import {
  defaultFolderData,
  defaultProjectData,
  defaultRequestData,
  defaultScripts,
  newId as randomId,
} from '../shell/documents';
import type {
  AuthConfig,
  Bundle,
  CollectionNode,
  Environment,
  FolderNode,
  MultipartRow,
  Node,
  RequestBody,
  RequestNode,
  SavedExample,
  VariableRow,
} from '../shell/documents';
import {
  errorText,
  isRecord,
  listOf,
  makeIssueSink,
  member,
  parseYaml,
  safeKeys,
  stripBom,
  textOf,
} from './read';
import type { ImportIssue, IssueSink, UnknownRecord } from './read';
import type { IdSource } from './workspace';

/** Methods read from a path item, in this order. */
export const OPENAPI_METHODS = ['get', 'put', 'post', 'delete', 'options', 'head', 'patch', 'trace'] as const;

/** A chain of references is followed this many steps at most. */
const MAX_REF_DEPTH = 20;
/** Example generation stops below this schema depth. */
const MAX_SAMPLE_DEPTH = 8;
/** The most values one example may hold; a giant schema ends early instead of exploding. */
export const SAMPLE_BUDGET = 2_000;

const FORMAT_EXAMPLES: Record<string, string> = {
  'date-time': '2024-01-01T00:00:00Z',
  date: '2024-01-01',
  email: 'user@example.com',
  uuid: '3fa85f64-5717-4562-b3fc-2c963f66afa6',
  uri: 'https://example.com',
  url: 'https://example.com',
  ipv4: '192.0.2.1',
  binary: '',
};

function present(record: UnknownRecord, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(record, key) && record[key] !== undefined;
}

/** The preferred media type of a list of names. */
export function preferredMediaType(names: string[]): string | undefined {
  if (names.includes('application/json')) return 'application/json';
  return names.find((n) => n.includes('json')) ?? names[0];
}

/** Variable base of a scheme name: bearerAuth gives bearer_auth. */
function variableBase(name: string): string {
  const base = name
    .replace(/([a-z0-9])([A-Z])/g, '$1_$2')
    .replace(/[^A-Za-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '')
    .toLowerCase();
  return base === '' ? 'auth' : base;
}

interface SampleRun {
  budget: number;
}

/** The state of one import run. */
export class OpenApiImporter {
  readonly warnings: IssueSink = makeIssueSink();
  readonly envVars = new Map<string, VariableRow>();
  readonly isSwagger: boolean;

  constructor(
    readonly doc: UnknownRecord,
    readonly newId: IdSource,
  ) {
    this.isSwagger = present(doc, 'swagger');
  }

  private lookup(ref: string): unknown {
    let node: unknown = this.doc;
    for (const raw of ref.slice(2).split('/')) {
      let segment: string;
      try {
        segment = decodeURIComponent(raw);
      } catch {
        segment = raw;
      }
      segment = segment.replace(/~1/g, '/').replace(/~0/g, '~');
      if (Array.isArray(node)) {
        if (!/^\d+$/.test(segment)) return undefined;
        node = node[Number(segment)];
      } else if (isRecord(node)) {
        node = member(node, segment);
      } else return undefined;
      if (node === undefined) return undefined;
    }
    return node;
  }

  /** The value with its reference chain followed; a reference that fails reads as an empty object. */
  resolve(value: unknown, path: string, depth = 0): unknown {
    if (!isRecord(value) || typeof value.$ref !== 'string') return value;
    const ref = value.$ref;
    if (!ref.startsWith('#/')) {
      this.warnings.add(path, `external $ref "${ref}" is not resolved`, 'unsupported');
      return {};
    }
    const target = this.lookup(ref);
    if (target === undefined) {
      this.warnings.add(path, `$ref "${ref}" does not resolve`, 'unsupported');
      return {};
    }
    if (depth > MAX_REF_DEPTH) return {};
    return this.resolve(target, path, depth + 1);
  }

  /** The example value of a schema, or undefined. */
  sample(schema: unknown, path: string): unknown {
    return this.sampleAt(schema, path, 0, new Set(), { budget: SAMPLE_BUDGET });
  }

  private sampleAt(schema: unknown, path: string, depth: number, seen: ReadonlySet<string>, run: SampleRun): unknown {
    if (!isRecord(schema) || depth > MAX_SAMPLE_DEPTH || run.budget <= 0) return undefined;
    if (typeof schema.$ref === 'string') {
      if (seen.has(schema.$ref)) return undefined;
      const target = this.resolve(schema, path);
      return this.sampleAt(target, path, depth + 1, new Set([...seen, schema.$ref]), run);
    }
    run.budget -= 1;
    for (const key of ['example', 'default'] as const) if (present(schema, key)) return schema[key];
    if (Array.isArray(schema.enum) && schema.enum.length > 0) return schema.enum[0];
    if (present(schema, 'const')) return schema.const;
    if (Array.isArray(schema.allOf)) {
      const merged: UnknownRecord = {};
      let heldBack: unknown;
      let held = false;
      for (const part of schema.allOf) {
        const s = this.sampleAt(part, path, depth + 1, seen, run);
        if (isRecord(s)) {
          for (const k of safeKeys(s)) merged[k] = s[k];
        } else if (s !== undefined && !held) {
          held = true;
          heldBack = s;
        }
      }
      return Object.keys(merged).length > 0 || !held ? merged : heldBack;
    }
    for (const key of ['oneOf', 'anyOf'] as const) {
      const list = schema[key];
      if (Array.isArray(list) && list.length > 0) {
        this.warnings.add(path, `${key} in a schema: the first alternative is used for the example`, 'info');
        return this.sampleAt(list[0], path, depth + 1, seen, run);
      }
    }
    const type = typeof schema.type === 'string' ? schema.type : isRecord(schema.properties) ? 'object' : undefined;
    if (isRecord(schema.properties)) {
      const out: UnknownRecord = {};
      for (const k of safeKeys(schema.properties)) {
        if (run.budget <= 0) break;
        const s = this.sampleAt(schema.properties[k], path, depth + 1, seen, run);
        if (s !== undefined) out[k] = s;
      }
      return out;
    }
    switch (type) {
      case 'object':
        return {};
      case 'array': {
        const item = this.sampleAt(schema.items, path, depth + 1, seen, run);
        return item === undefined ? [] : [item];
      }
      case 'integer':
      case 'number':
        return 0;
      case 'boolean':
        return false;
      case 'string':
      case 'file': {
        const format = textOf(schema.format);
        return Object.prototype.hasOwnProperty.call(FORMAT_EXAMPLES, format) ? FORMAT_EXAMPLES[format] : 'string';
      }
      default:
        return undefined;
    }
  }

  private firstNamedExample(examples: unknown, path: string): UnknownRecord | undefined {
    if (!isRecord(examples)) return undefined;
    for (const k of Object.keys(examples)) {
      const e = this.resolve(examples[k], path);
      if (isRecord(e)) return e;
    }
    return undefined;
  }

  /** The body text of a media object. */
  bodyText(media: unknown, path: string): string {
    if (!isRecord(media)) return '';
    const named = this.firstNamedExample(media.examples, path);
    let value: unknown;
    if (present(media, 'example')) value = this.resolve(media.example, path);
    else if (named && present(named, 'value')) value = this.resolve(named.value, path);
    else value = this.sample(media.schema, path);
    if (value === undefined) return '';
    return typeof value === 'string' ? value : (JSON.stringify(value, null, 2) ?? '');
  }

  /** The example value of a parameter (or of a property, for form rows). */
  paramValue(param: UnknownRecord, path: string): string {
    const resolved = this.resolve(param.schema, path);
    const schema = isRecord(resolved) ? resolved : param;
    const named = this.firstNamedExample(param.examples, path);
    let value: unknown;
    if (present(param, 'example')) value = this.resolve(param.example, path);
    else if (named && present(named, 'value')) value = this.resolve(named.value, path);
    else if (present(schema, 'example')) value = schema.example;
    else if (present(param, 'default')) value = param.default;
    else if (present(schema, 'default')) value = schema.default;
    else if (Array.isArray(schema.enum) && schema.enum.length > 0) value = schema.enum[0];
    if (value === undefined) return '';
    return typeof value === 'string' ? value : (JSON.stringify(value) ?? '');
  }

  /** Adds an empty environment variable once per key. */
  addVar(key: string, secret: boolean, description: string): void {
    if (this.envVars.has(key)) return;
    const row: VariableRow = { key, value: '', enabled: true, description };
    if (secret) row.secret = true;
    this.envVars.set(key, row);
  }

  /** The auth of one security scheme, or undefined. */
  schemeAuth(name: string, path: string): AuthConfig | undefined {
    const defs = this.isSwagger
      ? member(this.doc, 'securityDefinitions')
      : member(member(this.doc, 'components'), 'securitySchemes');
    const found = member(defs, name);
    if (found === undefined) {
      this.warnings.add(path, `security scheme "${name}" is not defined`, 'unsupported');
      return undefined;
    }
    const scheme = this.resolve(found, path);
    const s = isRecord(scheme) ? scheme : {};
    const v = variableBase(name);
    const ref = (key: string) => `{{${key}}}`;
    const type = textOf(s.type);
    if (type === 'apiKey') {
      this.addVar(v, true, `API key for ${name}`);
      const keyName = textOf(s.name);
      const where = textOf(s.in);
      if (where === 'cookie') return { type: 'cookie', cookies: [{ key: keyName, value: ref(v), enabled: true }] };
      return { type: 'apikey', key: keyName, value: ref(v), in: where === 'query' ? 'query' : 'header' };
    }
    const httpScheme = textOf(s.scheme).toLowerCase();
    if (type === 'basic' || (type === 'http' && httpScheme === 'basic')) {
      this.addVar(`${v}_username`, false, `Username for ${name}`);
      this.addVar(`${v}_password`, true, `Password for ${name}`);
      return { type: 'basic', username: ref(`${v}_username`), password: ref(`${v}_password`) };
    }
    if (type === 'http') {
      if (httpScheme === 'bearer') {
        this.addVar(`${v}_token`, true, `Bearer token for ${name}`);
        return { type: 'bearer', token: ref(`${v}_token`) };
      }
      this.warnings.add(path, `http auth scheme "${textOf(s.scheme)}" is not supported`, 'unsupported');
      return undefined;
    }
    if (type === 'oauth2') return this.oauth2Auth(name, s, v, path);
    this.warnings.add(path, `security scheme type "${type}" is not supported`, 'unsupported');
    return undefined;
  }

  private oauth2Auth(name: string, scheme: UnknownRecord, v: string, path: string): AuthConfig | undefined {
    const flows = new Map<string, UnknownRecord>();
    if (this.isSwagger) {
      const flow = textOf(scheme.flow);
      if (flow !== '') flows.set(flow, scheme);
    } else if (isRecord(scheme.flows)) {
      for (const k of safeKeys(scheme.flows)) {
        const f = scheme.flows[k];
        if (isRecord(f)) flows.set(k, f);
      }
    }
    const chosen = ['clientCredentials', 'application', 'password', 'authorizationCode', 'accessCode'].find((f) =>
      flows.has(f),
    );
    if (chosen === undefined) {
      this.warnings.add(path, `oauth2 scheme "${name}" has no supported flow (implicit is not supported)`, 'unsupported');
      return undefined;
    }
    if (flows.size > 1) this.warnings.add(path, `oauth2 scheme "${name}": only the "${chosen}" flow is used`, 'lossy');
    const flow = flows.get(chosen)!;
    const grantType =
      chosen === 'clientCredentials' || chosen === 'application'
        ? 'client_credentials'
        : chosen === 'password'
          ? 'password'
          : 'authorization_code';
    this.addVar(`${v}_client_id`, false, `OAuth2 client id for ${name}`);
    this.addVar(`${v}_client_secret`, true, `OAuth2 client secret for ${name}`);
    const auth: Extract<AuthConfig, { type: 'oauth2' }> = {
      type: 'oauth2',
      grantType,
      tokenUrl: textOf(flow.tokenUrl),
      clientId: `{{${v}_client_id}}`,
      clientSecret: `{{${v}_client_secret}}`,
      clientAuth: 'body',
      tokenVar: 'access_token',
      headerPrefix: 'Bearer',
    };
    const authUrl = textOf(flow.authorizationUrl);
    if (authUrl !== '') auth.authUrl = authUrl;
    const scopes = isRecord(flow.scopes) ? Object.keys(flow.scopes) : [];
    if (scopes.length > 0) auth.scope = scopes.join(' ');
    if (grantType === 'password') {
      this.addVar(`${v}_username`, false, `OAuth2 username for ${name}`);
      this.addVar(`${v}_password`, true, `OAuth2 password for ${name}`);
      auth.username = `{{${v}_username}}`;
      auth.password = `{{${v}_password}}`;
    }
    if (grantType === 'authorization_code') {
      this.warnings.add(path, `oauth2 "${name}": redirectUri must be set manually`, 'info');
    }
    return auth;
  }

  /** The auth of a security requirement list, or undefined when it is not a list. */
  securityAuth(requirements: unknown, path: string): AuthConfig | undefined {
    if (!Array.isArray(requirements)) return undefined;
    const first = requirements[0];
    const names = isRecord(first) ? Object.keys(first) : [];
    if (names.length === 0) return { type: 'none' };
    if (requirements.length > 1) {
      this.warnings.add(path, 'alternative security requirements: only the first is used', 'lossy');
    }
    if (names.length > 1) this.warnings.add(path, 'combined security requirements: only the first scheme is used', 'lossy');
    return this.schemeAuth(names[0]!, path) ?? { type: 'none' };
  }
}

function readDocument(input: unknown): UnknownRecord {
  let value: unknown;
  if (typeof input === 'string') {
    const text = stripBom(input);
    try {
      value = JSON.parse(text);
    } catch {
      try {
        value = parseYaml(text);
      } catch (err) {
        throw new Error(`OpenAPI import: not valid JSON or YAML (${errorText(err)})`, { cause: err });
      }
    }
  } else if (isRecord(input)) {
    value = input;
  } else {
    throw new Error('OpenAPI import: expected an object');
  }
  if (!isRecord(value)) throw new Error('OpenAPI import: document is not an object');
  if (!present(value, 'swagger') && !textOf(value.openapi).startsWith('3.')) {
    throw new Error(`OpenAPI import: unsupported version "${textOf(value.openapi)}"`);
  }
  return value;
}

interface Server {
  url: string;
  name: string;
}

function withoutTrailingSlash(url: string): string {
  return url.replace(/\/+$/, '');
}

function serversOf(im: OpenApiImporter): Server[] {
  const doc = im.doc;
  if (im.isSwagger) {
    const host = textOf(doc.host);
    const basePath = textOf(doc.basePath);
    if (host !== '') {
      const scheme = textOf(listOf(doc.schemes)[0]) || 'https';
      return [{ url: `${scheme}://${host}${basePath}`, name: '' }];
    }
    return basePath !== '' ? [{ url: basePath, name: '' }] : [];
  }
  const servers: Server[] = [];
  for (const server of listOf(doc.servers)) {
    if (!isRecord(server)) continue;
    const variables = isRecord(server.variables) ? server.variables : {};
    const url = textOf(server.url).replace(/\{([A-Za-z0-9_]+)\}/g, (whole, name: string) => {
      const variable = member(variables, name);
      if (!isRecord(variable)) return whole;
      const d = variable.default;
      return typeof d === 'string' || typeof d === 'number' || typeof d === 'boolean' ? String(d) : whole;
    });
    for (const name of safeKeys(variables)) {
      const variable = variables[name];
      if (isRecord(variable) && Array.isArray(variable.enum) && variable.enum.length > 1) {
        im.warnings.add('servers', `server variable "${name}" enum options are not imported; default used`, 'lossy');
      }
    }
    servers.push({ url, name: textOf(server.description) });
  }
  return servers;
}

interface Imported {
  name: string;
  group: string;
  data: RequestNode['data'];
}

function requestBodyOf(
  im: OpenApiImporter,
  op: UnknownRecord,
  formData: UnknownRecord[],
  bodyParam: UnknownRecord | undefined,
  path: string,
): RequestBody {
  if (!im.isSwagger) {
    const requestBody = im.resolve(op.requestBody, path);
    if (!isRecord(requestBody) || !isRecord(requestBody.content)) return { mode: 'none' };
    const content = requestBody.content;
    const type = preferredMediaType(Object.keys(content));
    if (type === undefined) return { mode: 'none' };
    const media = isRecord(content[type]) ? (content[type] as UnknownRecord) : {};
    const lower = type.toLowerCase();
    if (lower.includes('json')) return { mode: 'json', raw: im.bodyText(media, path) };
    if (lower === 'application/x-www-form-urlencoded' || lower === 'multipart/form-data') {
      const resolved = im.resolve(media.schema, path);
      const schema = isRecord(resolved) ? resolved : {};
      const required = new Set(listOf(schema.required).map((r) => textOf(r)));
      const properties = isRecord(schema.properties) ? schema.properties : {};
      const entries = safeKeys(properties).map((key) => {
        const p = im.resolve(properties[key], path);
        const prop = isRecord(p) ? p : {};
        let value = '';
        const raw = present(prop, 'example') ? prop.example : present(prop, 'default') ? prop.default : undefined;
        if (raw !== undefined) value = typeof raw === 'string' ? raw : (JSON.stringify(raw) ?? '');
        return { key, value, enabled: required.has(key), binary: prop.format === 'binary' };
      });
      if (lower === 'multipart/form-data') {
        return {
          mode: 'multipart',
          multipart: entries.map(
            (e): MultipartRow => ({
              id: im.newId(),
              key: e.key,
              value: e.binary ? '' : e.value,
              kind: e.binary ? 'file' : 'text',
              enabled: e.enabled,
            }),
          ),
        };
      }
      return { mode: 'form', form: entries.map((e) => ({ key: e.key, value: e.value, enabled: e.enabled })) };
    }
    if (lower.includes('xml')) return { mode: 'xml', raw: im.bodyText(media, path) };
    if (lower.startsWith('text/')) return { mode: 'text', raw: im.bodyText(media, path) };
    im.warnings.add(path, `request body "${type}" imported as a binary body; choose the file in the UI`, 'info');
    return { mode: 'binary', binaryPath: '' };
  }
  const consumes = (Array.isArray(op.consumes) ? op.consumes : listOf(im.doc.consumes)).map((c) => textOf(c));
  if (formData.length > 0) {
    const multipart = formData.some((p) => p.type === 'file') || consumes.includes('multipart/form-data');
    if (multipart) {
      return {
        mode: 'multipart',
        multipart: formData.map(
          (p): MultipartRow => ({
            id: im.newId(),
            key: textOf(p.name),
            value: p.type === 'file' ? '' : im.paramValue(p, path),
            kind: p.type === 'file' ? 'file' : 'text',
            enabled: p.required === true,
          }),
        ),
      };
    }
    return {
      mode: 'form',
      form: formData.map((p) => ({ key: textOf(p.name), value: im.paramValue(p, path), enabled: p.required === true })),
    };
  }
  if (bodyParam) {
    const type = (consumes[0] ?? 'application/json').toLowerCase();
    const value = present(bodyParam, 'example') ? bodyParam.example : im.sample(im.resolve(bodyParam.schema, path), path);
    const raw = value === undefined ? '' : typeof value === 'string' ? value : (JSON.stringify(value, null, 2) ?? '');
    return { mode: type.includes('json') ? 'json' : type.includes('xml') ? 'xml' : 'text', raw };
  }
  return { mode: 'none' };
}

function examplesOf(im: OpenApiImporter, op: UnknownRecord, path: string): SavedExample[] {
  const responses = isRecord(op.responses) ? op.responses : {};
  const examples: SavedExample[] = [];
  for (const key of Object.keys(responses)) {
    const resolved = im.resolve(responses[key], path);
    const response = isRecord(resolved) ? resolved : {};
    const status = /^\d{3}$/.test(key) ? Number(key) : 200;
    const description = textOf(response.description);
    const headers: VariableRow[] = [];
    let body = '';
    if (!im.isSwagger) {
      if (isRecord(response.content)) {
        const type = preferredMediaType(Object.keys(response.content));
        if (type !== undefined) {
          headers.push({ key: 'Content-Type', value: type, enabled: true });
          body = im.bodyText(response.content[type], path);
        }
      }
    } else if (present(response, 'schema')) {
      const examples = isRecord(response.examples) ? response.examples : undefined;
      const produces = (Array.isArray(op.produces) ? op.produces : listOf(im.doc.produces)).map((p) => textOf(p));
      const type =
        (examples && Object.keys(examples).length > 0
          ? preferredMediaType(Object.keys(examples))
          : preferredMediaType([...produces, 'application/json'])) ?? 'application/json';
      if (examples && Object.prototype.hasOwnProperty.call(examples, type)) {
        const e = examples[type];
        body = typeof e === 'string' ? e : (JSON.stringify(e, null, 2) ?? '');
      } else {
        const s = im.sample(im.resolve(response.schema, path), path);
        body = s === undefined ? '' : (JSON.stringify(s, null, 2) ?? '');
      }
      headers.push({ key: 'Content-Type', value: type, enabled: true });
    }
    examples.push({ id: im.newId(), name: description === '' ? key : `${key} ${description}`, status, headers, body });
  }
  return examples;
}

function importOperation(
  im: OpenApiImporter,
  apiPath: string,
  method: string,
  op: UnknownRecord,
  pathParameters: unknown,
): Imported {
  const METHOD = method.toUpperCase();
  const path = `${METHOD} ${apiPath}`;
  if (isRecord(op.callbacks)) im.warnings.add(path, 'callbacks are not imported', 'unsupported');
  if (listOf(op.servers).length > 0) {
    im.warnings.add(path, 'operation-level servers are not imported; base_url is used', 'lossy');
  }
  const byKey = new Map<string, UnknownRecord>();
  for (const raw of [...listOf(pathParameters), ...listOf(op.parameters)]) {
    const p = im.resolve(raw, path);
    if (!isRecord(p)) continue;
    byKey.set(`${textOf(p.in)}:${textOf(p.name)}`, p);
  }
  const params: VariableRow[] = [];
  const pathParams: VariableRow[] = [];
  const headers: VariableRow[] = [];
  const formData: UnknownRecord[] = [];
  let bodyParam: UnknownRecord | undefined;
  for (const p of byKey.values()) {
    const name = textOf(p.name);
    const location = textOf(p.in);
    const row: VariableRow = { key: name, value: '', enabled: p.required === true };
    const description = textOf(p.description);
    if (location === 'cookie') {
      im.warnings.add(path, `cookie parameter "${name}" is not imported`, 'lossy');
      continue;
    }
    if (location === 'formData') {
      formData.push(p);
      continue;
    }
    if (location === 'body') {
      bodyParam = p;
      continue;
    }
    if (location !== 'path' && location !== 'query' && location !== 'header') {
      im.warnings.add(path, `parameter location "${location}" is not supported`, 'unsupported');
      continue;
    }
    row.value = im.paramValue(p, path);
    if (description !== '') row.description = description;
    if (location === 'path') pathParams.push({ ...row, enabled: true });
    else if (location === 'query') params.push(row);
    else headers.push(row);
  }
  const known = new Set(pathParams.map((p) => p.key));
  for (const m of apiPath.matchAll(/\{([^{}/]+)\}/g)) {
    const name = m[1]!;
    if (known.has(name)) continue;
    known.add(name);
    pathParams.push({ key: name, value: '', enabled: true });
  }
  const body = requestBodyOf(im, op, formData, bodyParam, path);
  const examples = examplesOf(im, op, path);
  const paragraphs: string[] = [];
  if (op.deprecated === true) paragraphs.push('Deprecated.');
  const opDescription = textOf(op.description);
  if (opDescription !== '') paragraphs.push(opDescription);
  const responses = isRecord(op.responses) ? op.responses : {};
  const responseKeys = Object.keys(responses);
  if (responseKeys.length > 0) {
    paragraphs.push('Responses:');
    for (const key of responseKeys) {
      const r = im.resolve(responses[key], path);
      paragraphs.push(`- ${key}: ${isRecord(r) ? textOf(r.description) : ''}`);
    }
  }
  const docsUrl = isRecord(op.externalDocs) ? textOf(op.externalDocs.url) : '';
  if (docsUrl !== '') paragraphs.push(`External docs: ${docsUrl}`);
  const data = defaultRequestData({
    protocol: 'http',
    method: METHOD,
    url: `{{base_url}}${apiPath.replace(/\{([^{}/]+)\}/g, ':$1')}`,
    params,
    pathParams,
    headers,
    body,
    auth: im.securityAuth(op.security, path) ?? { type: 'inherit' },
    scripts: defaultScripts(),
    settings: {},
  });
  if (paragraphs.length > 0) data.description = paragraphs.join('\n\n');
  if (examples.length > 0) data.examples = examples;
  const tag = textOf(listOf(op.tags)[0]);
  let group = tag;
  if (group === '') {
    const segment = apiPath.split('/').find((s) => s !== '') ?? '';
    group = segment.startsWith('{') ? '' : segment;
  }
  const name = textOf(op.summary) || textOf(op.operationId) || path;
  return { name, group, data };
}

/** An OpenAPI 3.x or Swagger 2.0 description as a bundle. */
export function importOpenApi(
  input: unknown,
  options: { newId?: IdSource } = {},
): { bundle: Bundle; warnings: ImportIssue[] } {
  const doc = readDocument(input);
  const newId = options.newId ?? randomId;
  const im = new OpenApiImporter(doc, newId);
  const info = isRecord(doc.info) ? doc.info : {};
  const title = textOf(info.title) || 'OpenAPI import';
  const version = textOf(info.version);
  if (isRecord(doc.webhooks)) im.warnings.add('webhooks', 'webhooks are not imported', 'unsupported');
  const servers = serversOf(im);
  if (servers.length === 0) im.warnings.add('servers', 'no servers defined; base_url left empty', 'info');

  const groups = new Map<string, Imported[]>();
  const paths = isRecord(doc.paths) ? doc.paths : {};
  for (const apiPath of Object.keys(paths)) {
    const item = im.resolve(paths[apiPath], apiPath);
    if (!isRecord(item)) continue;
    if (listOf(item.servers).length > 0) {
      im.warnings.add(apiPath, 'path-level servers are not imported; base_url is used', 'lossy');
    }
    for (const method of OPENAPI_METHODS) {
      const op = member(item, method);
      if (!isRecord(op)) continue;
      const imported = importOperation(im, apiPath, method, op, item.parameters);
      const list = groups.get(imported.group) ?? [];
      list.push(imported);
      groups.set(imported.group, list);
    }
  }

  const projectId = newId();
  const data = defaultProjectData();
  const description = textOf(info.description);
  if (description !== '') data.description = description;
  data.notes = `OpenAPI ${im.isSwagger ? '2.0 (Swagger)' : textOf(doc.openapi)}, API version ${version}`;
  if (Array.isArray(doc.security)) data.auth = im.securityAuth(doc.security, 'security') ?? data.auth;

  const collection: CollectionNode = {
    id: newId(),
    projectId,
    parentId: null,
    kind: 'collection',
    name: title,
    sort: 0,
    data: { variables: [], auth: { type: 'inherit' }, headers: [], scripts: defaultScripts() },
  };
  const tagDescriptions = new Map<string, string>();
  for (const tag of listOf(doc.tags)) {
    if (!isRecord(tag)) continue;
    const d = textOf(tag.description);
    if (d !== '' && !tagDescriptions.has(textOf(tag.name))) tagDescriptions.set(textOf(tag.name), d);
  }
  const nodes: Node[] = [collection];
  let sort = 0;
  for (const [group, requests] of groups) {
    let parentId = collection.id;
    if (group !== '') {
      const folder: FolderNode = {
        id: newId(),
        projectId,
        parentId: collection.id,
        kind: 'folder',
        name: group,
        sort: sort++,
        data: defaultFolderData(),
      };
      const d = tagDescriptions.get(group);
      if (d !== undefined) folder.data.description = d;
      nodes.push(folder);
      parentId = folder.id;
    }
    requests.forEach((r, index) => {
      nodes.push({
        id: newId(),
        projectId,
        parentId,
        kind: 'request',
        name: r.name,
        sort: group === '' ? sort++ : index,
        data: r.data,
      });
    });
  }

  const envRows = [...im.envVars.values()];
  const environments: Environment[] = [];
  const list = servers.length > 0 ? servers : [{ url: '', name: '' }];
  list.forEach((server, index) => {
    environments.push({
      id: newId(),
      projectId,
      name: server.name || (list.length > 1 ? `Server ${index + 1}` : 'Default'),
      kind: 'other',
      variables: [
        { key: 'base_url', value: withoutTrailingSlash(server.url), enabled: true },
        ...envRows.map((row) => ({ ...row })),
      ],
      sort: index,
    });
  });
  if (envRows.length > 0) {
    im.warnings.add('components', 'auth variables were added to each environment; fill in the secret values', 'info');
  }
  return {
    bundle: { project: { id: projectId, name: title, sort: 0, data }, environments, nodes },
    warnings: im.warnings.list,
  };
}
