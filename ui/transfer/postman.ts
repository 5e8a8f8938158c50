// Postman collections (formats 2.0 and 2.1) and environments, both ways.
// Fields Postman has no place for travel in the extension member "x-velkin".
import {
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
  EnvironmentKind,
  FolderNode,
  MultipartRow,
  Node,
  RequestBody,
  RequestData,
  RequestNode,
  SavedExample,
  Scripts,
  VariableRow,
} from '../shell/documents';
import {
  isRecord,
  jsonText,
  listOf,
  makeIssueSink,
  parseJson,
  safeKeys,
  textOf,
} from './read';
import type { ImportIssue, IssueSink, UnknownRecord } from './read';
import { blankSecretRows, redactedView } from './workspace';
import type { IdSource } from './workspace';

export const POSTMAN_SCHEMA_V21 = 'https://schema.getpostman.com/json/collection/v2.1.0/collection.json';

function parseInput(input: unknown): unknown {
  if (typeof input !== 'string') return input;
  try {
    return parseJson(input);
  } catch {
    throw new Error('Postman import: input is not valid JSON');
  }
}

/** A description: a text, or a record whose `content` is the text. */
function descriptionText(value: unknown): string {
  if (isRecord(value)) return textOf(value.content);
  return textOf(value);
}

/** Header, query and urlencoded rows. */
function rowOf(value: UnknownRecord): VariableRow {
  const row: VariableRow = { key: textOf(value.key), value: textOf(value.value), enabled: value.disabled !== true };
  if (typeof value.description === 'string' && value.description !== '') row.description = value.description;
  return row;
}

function rowsOf(value: unknown): VariableRow[] {
  return listOf(value).filter(isRecord).map(rowOf);
}

/** Collection and environment variables. */
function variableRowOf(value: UnknownRecord, enabled: boolean): VariableRow {
  const row: VariableRow = { key: textOf(value.key), value: textOf(value.value), enabled };
  if (typeof value.description === 'string' && value.description !== '') row.description = value.description;
  if (value.type === 'secret') row.secret = true;
  return row;
}

/** Header rows from a list, or from a text of "Key: value" lines. */
function headerRows(value: unknown): VariableRow[] {
  if (typeof value === 'string') {
    return value
      .split(/\r?\n/)
      .filter((line) => line.trim() !== '')
      .map((line) => {
        const at = line.indexOf(':');
        return at < 0
          ? { key: line.trim(), value: '', enabled: true }
          : { key: line.slice(0, at).trim(), value: line.slice(at + 1).trim(), enabled: true };
      });
  }
  return rowsOf(value);
}

function scriptsOf(events: unknown, path: string, sink: IssueSink): Scripts {
  const scripts = defaultScripts();
  for (const event of listOf(events)) {
    if (!isRecord(event)) continue;
    const script = isRecord(event.script) ? event.script : {};
    if ('src' in script) sink.add(path, 'external script src is not imported', 'unsupported');
    const code = Array.isArray(script.exec) ? script.exec.map((line) => textOf(line)).join('\n') : textOf(script.exec);
    const listen = textOf(event.listen);
    if (listen === 'prerequest') scripts.pre = scripts.pre === '' ? code : `${scripts.pre}\n${code}`;
    else if (listen === 'test') scripts.post = scripts.post === '' ? code : `${scripts.post}\n${code}`;
    else sink.add(path, `event "${listen}" is not supported`, 'unsupported');
  }
  return scripts;
}

/** The parameters of an auth record: a list of {key, value}, or the older object form. */
function authParams(auth: UnknownRecord, type: string): Map<string, unknown> {
  const params = new Map<string, unknown>();
  const raw = Object.prototype.hasOwnProperty.call(auth, type) ? auth[type] : undefined;
  if (Array.isArray(raw)) {
    for (const p of raw) if (isRecord(p) && typeof p.key === 'string' && !params.has(p.key)) params.set(p.key, p.value);
  } else if (isRecord(raw)) {
    for (const k of safeKeys(raw)) params.set(k, raw[k]);
  }
  return params;
}

function authOf(value: unknown, fallback: AuthConfig, path: string, sink: IssueSink): AuthConfig {
  if (!isRecord(value)) return fallback;
  const type = textOf(value.type);
  const params = authParams(value, type);
  const param = (key: string): string => textOf(params.get(key));
  switch (type) {
    case 'inherit':
      return { type: 'inherit' };
    case 'noauth':
      return { type: 'none' };
    case 'apikey':
      return { type: 'apikey', key: param('key'), value: param('value'), in: param('in') === 'query' ? 'query' : 'header' };
    case 'bearer':
      return { type: 'bearer', token: param('token') };
    case 'basic':
      return { type: 'basic', username: param('username'), password: param('password') };
    case 'oauth2': {
      const grant = param('grant_type');
      const grants: Record<string, 'authorization_code' | 'client_credentials' | 'password'> = {
        authorization_code: 'authorization_code',
        authorization_code_with_pkce: 'authorization_code',
        client_credentials: 'client_credentials',
        password_credentials: 'password',
      };
      const grantType = Object.prototype.hasOwnProperty.call(grants, grant) ? grants[grant] : undefined;
      if (grantType === undefined) {
        sink.add(path, `oauth2 grant "${grant}" is not supported; set to none`, 'unsupported');
        return { type: 'none' };
      }
      if (param('addTokenTo') === 'query') {
        sink.add(path, 'oauth2 addTokenTo=query is not supported; token is sent as a header', 'lossy');
      }
      const clientAuthentication = param('client_authentication');
      const auth: AuthConfig = {
        type: 'oauth2',
        grantType,
        tokenUrl: param('accessTokenUrl'),
        clientId: param('client_id') || param('clientId'),
        clientSecret: param('client_secret') || param('clientSecret'),
        clientAuth:
          clientAuthentication === 'send_as_basic_auth_header' || clientAuthentication === 'header' ? 'basic' : 'body',
        tokenVar: param('tokenName') || 'access_token',
        headerPrefix: params.has('headerPrefix') ? param('headerPrefix') : 'Bearer',
      };
      if (grant === 'authorization_code_with_pkce') auth.usePkce = true;
      const optional: Array<[keyof typeof auth, string]> = [
        ['authUrl', 'authUrl'],
        ['redirectUri', 'redirect_uri'],
        ['scope', 'scope'],
        ['audience', 'audience'],
        ['username', 'username'],
        ['password', 'password'],
      ];
      for (const [field, key] of optional) {
        const v = param(key);
        if (v !== '') (auth as Record<string, unknown>)[field] = v;
      }
      return auth;
    }
    default:
      sink.add(path, `auth type "${type}" is not supported; set to none`, 'unsupported');
      return { type: 'none' };
  }
}

function bodyOf(value: unknown, path: string, sink: IssueSink): RequestBody {
  if (!isRecord(value)) return { mode: 'none' };
  const mode = textOf(value.mode);
  switch (mode) {
    case '':
    case 'none':
      return { mode: 'none' };
    case 'raw': {
      const options = isRecord(value.options) && isRecord(value.options.raw) ? value.options.raw : {};
      const language = textOf(options.language);
      const raw = textOf(value.raw);
      if (language === 'json') return { mode: 'json', raw };
      if (language === 'xml') return { mode: 'xml', raw };
      if (language !== '' && language !== 'text') sink.add(path, `raw body language "${language}" imported as text`, 'info');
      return { mode: 'text', raw };
    }
    case 'urlencoded':
      return { mode: 'form', form: rowsOf(value.urlencoded) };
    case 'formdata': {
      const parts: MultipartRow[] = [];
      for (const field of listOf(value.formdata)) {
        if (!isRecord(field)) continue;
        const key = textOf(field.key);
        const isFile = field.type === 'file';
        let v: string;
        if (isFile) {
          if (Array.isArray(field.src)) {
            if (field.src.length > 1) {
              sink.add(path, `multipart field "${key}" had ${field.src.length} files; only the first kept`, 'lossy');
            }
            v = textOf(field.src[0]);
          } else v = textOf(field.src);
        } else v = textOf(field.value);
        const part: MultipartRow = { id: '', key, value: v, kind: isFile ? 'file' : 'text', enabled: field.disabled !== true };
        const contentType = textOf(field.contentType);
        if (contentType !== '') part.contentType = contentType;
        parts.push(part);
      }
      return { mode: 'multipart', multipart: parts };
    }
    case 'file': {
      const src = isRecord(value.file) ? value.file.src : undefined;
      return { mode: 'binary', binaryPath: textOf(Array.isArray(src) ? src[0] : src) };
    }
    case 'graphql': {
      const g = isRecord(value.graphql) ? value.graphql : {};
      return { mode: 'graphql', graphql: { query: textOf(g.query), variables: jsonText(g.variables) } };
    }
    default:
      sink.add(path, `body mode "${mode}" is not supported; body dropped`, 'unsupported');
      return { mode: 'none' };
  }
}

const PATH_PARAM = /(?:^|\/):([A-Za-z_][A-Za-z0-9_-]*)/g;

function splitQueryText(text: string): VariableRow[] {
  return text
    .split('&')
    .filter((piece) => piece !== '')
    .map((piece) => {
      const at = piece.indexOf('=');
      return at < 0
        ? { key: piece, value: '', enabled: true }
        : { key: piece.slice(0, at), value: piece.slice(at + 1), enabled: true };
    });
}

interface Walk {
  sink: IssueSink;
  newId: IdSource;
  projectId: string;
  nodes: Node[];
}

function requestItem(item: UnknownRecord, name: string, path: string, parentId: string, sort: number, w: Walk): void {
  const { sink } = w;
  const request = item.request;
  const req: UnknownRecord = isRecord(request) ? request : {};
  let urlText = '';
  let queryRows: VariableRow[] | undefined;
  let variables: VariableRow[] = [];
  if (typeof request === 'string') urlText = request;
  else if (typeof req.url === 'string') urlText = req.url;
  else if (isRecord(req.url)) {
    const url = req.url;
    urlText = textOf(url.raw);
    if (urlText === '') {
      const host = listOf(url.host).map((p) => textOf(p)).join('.');
      const segments = listOf(url.path).map((p) => (isRecord(p) ? textOf(p.value) : textOf(p)));
      urlText = segments.length > 0 ? `${host}/${segments.join('/')}` : host;
    }
    if (Array.isArray(url.query)) queryRows = rowsOf(url.query);
    variables = listOf(url.variable)
      .filter(isRecord)
      .map((v) => ({ key: textOf(v.key), value: textOf(v.value), enabled: true }));
  }
  const q = urlText.indexOf('?');
  const base = q < 0 ? urlText : urlText.slice(0, q);
  const params = queryRows ?? (q < 0 ? [] : splitQueryText(urlText.slice(q + 1)));
  const pathParams = [...variables];
  const known = new Set(pathParams.map((p) => p.key));
  for (const m of base.matchAll(PATH_PARAM)) {
    const key = m[1]!;
    if (known.has(key)) continue;
    known.add(key);
    pathParams.push({ key, value: '', enabled: true });
  }
  const ext = isRecord(item['x-velkin']) ? item['x-velkin'] : {};
  const protocol =
    typeof ext.protocol === 'string'
      ? (ext.protocol as RequestData['protocol'])
      : /^wss?:\/\//i.test(base)
        ? 'ws'
        : 'http';
  const data = defaultRequestData({
    protocol,
    method: textOf(req.method, 'GET').toUpperCase() || 'GET',
    url: base,
    params,
    pathParams,
    headers: headerRows(req.header),
    body: bodyOf(req.body, path, sink),
    auth: authOf(req.auth, { type: 'inherit' }, path, sink),
    scripts: scriptsOf(item.event, path, sink),
    settings: isRecord(ext.settings) ? (ext.settings as RequestData['settings']) : {},
  });
  const description = descriptionText(req.description) || descriptionText(item.description);
  if (description !== '') data.description = description;
  const examples: SavedExample[] = [];
  for (const response of listOf(item.response)) {
    if (!isRecord(response)) continue;
    const code = typeof response.code === 'number' ? response.code : Number(textOf(response.code) || NaN);
    const status = Number.isFinite(code) && code > 0 ? code : 200;
    examples.push({
      id: w.newId(),
      name: textOf(response.name, String(status)),
      status,
      headers: headerRows(response.header),
      body: textOf(response.body),
    });
  }
  if (examples.length > 0) data.examples = examples;
  if (listOf(item.variable).length > 0) {
    sink.add(path, 'request-level variables are not supported and were not imported', 'lossy');
  }
  if (isRecord(item.protocolProfileBehavior) && Object.keys(item.protocolProfileBehavior).length > 0) {
    sink.add(path, 'protocolProfileBehavior is not supported and was not imported', 'lossy');
  }
  for (const part of data.body.multipart ?? []) part.id = w.newId();
  const node: RequestNode = { id: w.newId(), projectId: w.projectId, parentId, kind: 'request', name, sort, data };
  w.nodes.push(node);
}

function walkItems(items: unknown[], parentId: string, parentPath: string, w: Walk): void {
  items.forEach((item, sort) => {
    if (!isRecord(item)) return;
    const name = textOf(item.name, 'Untitled');
    const path = parentPath === '' ? name : `${parentPath}/${name}`;
    if (Array.isArray(item.item)) {
      const folder: FolderNode = {
        id: w.newId(),
        projectId: w.projectId,
        parentId,
        kind: 'folder',
        name,
        sort,
        data: {
          auth: authOf(item.auth, { type: 'inherit' }, path, w.sink),
          headers: [],
          scripts: scriptsOf(item.event, path, w.sink),
        },
      };
      const description = descriptionText(item.description);
      if (description !== '') folder.data.description = description;
      const vars = listOf(item.variable).filter(isRecord);
      if (vars.length > 0) {
        const keys = vars.map((v) => textOf(v.key)).join(', ');
        w.sink.add(path, `folder variables (${keys}) are not supported and were not imported`, 'lossy');
      }
      w.nodes.push(folder);
      walkItems(item.item, folder.id, path, w);
    } else if ('request' in item) {
      requestItem(item, name, path, parentId, sort, w);
    } else {
      w.sink.add(path, 'item has neither request nor item; skipped', 'unsupported');
    }
  });
}

/** A Postman collection (2.0 or 2.1) as a bundle with one collection. */
export function importPostmanCollection(
  input: unknown,
  options: { newId?: IdSource } = {},
): { bundle: Bundle; warnings: ImportIssue[] } {
  const newId = options.newId ?? randomId;
  const value = parseInput(input);
  if (!isRecord(value) || !isRecord(value.info) || !Array.isArray(value.item)) {
    throw new Error('Not a Postman collection: expected info and item');
  }
  const sink = makeIssueSink();
  const info = value.info;
  const schema = textOf(info.schema);
  if (schema !== '' && !schema.includes('collection/v2.0') && !schema.includes('collection/v2.1')) {
    sink.add('info.schema', `schema "${schema}" is not v2.0/v2.1; imported best-effort`, 'info');
  }
  const name = textOf(info.name, 'Postman collection') || 'Postman collection';
  const projectId = newId();
  const collection: CollectionNode = {
    id: newId(),
    projectId,
    parentId: null,
    kind: 'collection',
    name,
    sort: 0,
    data: {
      variables: listOf(value.variable)
        .filter(isRecord)
        .map((v) => variableRowOf(v, v.disabled !== true)),
      auth: authOf(value.auth, { type: 'none' }, 'collection', sink),
      headers: [],
      scripts: scriptsOf(value.event, 'collection', sink),
    },
  };
  const description = descriptionText(info.description);
  if (description !== '') collection.data.description = description;
  const w: Walk = { sink, newId, projectId, nodes: [collection] };
  walkItems(value.item, collection.id, '', w);
  const hasScripts = w.nodes.some((n) => {
    const s = (n.data as { scripts?: Scripts }).scripts;
    return !!s && (s.pre !== '' || s.post !== '');
  });
  if (hasScripts) {
    sink.add('scripts', "pm.* scripts run in Velkin's compatible subset; APIs outside it fail at runtime", 'info');
  }
  return {
    bundle: {
      project: { id: projectId, name, sort: 0, data: defaultProjectData() },
      environments: [],
      nodes: w.nodes,
    },
    warnings: sink.list,
  };
}

const ENV_KINDS = new Set<EnvironmentKind>(['local', 'development', 'staging', 'production', 'other']);

/** A Postman environment (or globals file) as one environment of the project. */
export function importPostmanEnvironment(
  input: unknown,
  options: { projectId: string; newId?: IdSource },
): { environment: Environment; warnings: ImportIssue[] } {
  const newId = options.newId ?? randomId;
  const value = parseInput(input);
  if (!isRecord(value)) throw new Error('Not a Postman environment: expected an object');
  const sink = makeIssueSink();
  const scope = value._postman_variable_scope;
  if (scope === 'global' || scope === 'globals') {
    sink.add('_postman_variable_scope', 'globals file imported as an environment', 'info');
  }
  const ext = isRecord(value['x-velkin']) ? value['x-velkin'] : {};
  const kind = typeof ext.kind === 'string' && ENV_KINDS.has(ext.kind as EnvironmentKind) ? (ext.kind as EnvironmentKind) : 'other';
  const environment: Environment = {
    id: newId(),
    projectId: options.projectId,
    name: textOf(value.name) || 'Imported environment',
    kind,
    variables: listOf(value.values)
      .filter(isRecord)
      .map((v) => variableRowOf(v, v.enabled !== false)),
    sort: typeof ext.sort === 'number' && Number.isFinite(ext.sort) ? ext.sort : 0,
  };
  const color = textOf(ext.color);
  if (color !== '') environment.color = color;
  return { environment, warnings: sink.list };
}

// ---- export ------------------------------------------------------------------

interface PostmanParam {
  key: string;
  value: string;
  type: 'string';
}

type PostmanAuth = { type: string } & Record<string, unknown>;

function authParamList(pairs: Array<[string, string | undefined]>): PostmanParam[] {
  return pairs.filter(([, v]) => v !== undefined).map(([key, value]) => ({ key, value: value!, type: 'string' }));
}

/** The Postman form of an auth record; none for inherit, headers and cookie. */
export function postmanAuth(auth: AuthConfig | undefined): PostmanAuth | undefined {
  if (!auth) return undefined;
  switch (auth.type) {
    case 'none':
      return { type: 'noauth' };
    case 'apikey':
      return {
        type: 'apikey',
        apikey: authParamList([
          ['key', auth.key],
          ['value', auth.value],
          ['in', auth.in],
        ]),
      };
    case 'bearer':
      return { type: 'bearer', bearer: authParamList([['token', auth.token]]) };
    case 'basic':
      return {
        type: 'basic',
        basic: authParamList([
          ['username', auth.username],
          ['password', auth.password],
        ]),
      };
    case 'oauth2': {
      const grant =
        auth.grantType === 'authorization_code'
          ? auth.usePkce
            ? 'authorization_code_with_pkce'
            : 'authorization_code'
          : auth.grantType === 'password'
            ? 'password_credentials'
            : auth.grantType;
      return {
        type: 'oauth2',
        oauth2: authParamList([
          ['grant_type', grant],
          ['accessTokenUrl', auth.tokenUrl],
          ['authUrl', auth.authUrl],
          ['redirect_uri', auth.redirectUri],
          ['client_id', auth.clientId],
          ['client_secret', auth.clientSecret],
          ['scope', auth.scope],
          ['audience', auth.audience],
          ['username', auth.username],
          ['password', auth.password],
          ['client_authentication', auth.clientAuth === 'basic' ? 'send_as_basic_auth_header' : 'send_client_credentials_in_body'],
          ['tokenName', auth.tokenVar],
          ['headerPrefix', auth.headerPrefix],
        ]),
      };
    }
    default:
      return undefined;
  }
}

/** The header rows an auth of kind headers or cookie adds. */
function authHeaderRows(auth: AuthConfig | undefined): VariableRow[] {
  if (!auth) return [];
  if (auth.type === 'headers') return (auth.headers ?? []).map((r) => ({ ...r }));
  if (auth.type === 'cookie') {
    const cookies = (auth.cookies ?? []).filter((c) => c.enabled && c.key !== '');
    if (cookies.length === 0) return [];
    return [{ key: 'Cookie', value: cookies.map((c) => `${c.key}=${c.value}`).join('; '), enabled: true }];
  }
  return [];
}

interface PostmanRow {
  key: string;
  value: string;
  disabled?: true;
  description?: string;
}

function postmanRow(row: VariableRow): PostmanRow {
  const out: PostmanRow = { key: row.key ?? '', value: row.value ?? '' };
  if (row.enabled === false) out.disabled = true;
  if (row.description) out.description = row.description;
  return out;
}

function postmanEvents(scripts: Scripts | undefined): unknown[] | undefined {
  if (!scripts) return undefined;
  const events: unknown[] = [];
  if (scripts.pre) events.push({ listen: 'prerequest', script: { type: 'text/javascript', exec: scripts.pre.split('\n') } });
  if (scripts.post) events.push({ listen: 'test', script: { type: 'text/javascript', exec: scripts.post.split('\n') } });
  return events.length > 0 ? events : undefined;
}

function postmanBody(body: RequestBody | undefined): unknown {
  if (!body) return undefined;
  switch (body.mode) {
    case 'json':
    case 'text':
    case 'xml':
      return { mode: 'raw', raw: body.raw ?? '', options: { raw: { language: body.mode } } };
    case 'form':
      return { mode: 'urlencoded', urlencoded: (body.form ?? []).map(postmanRow) };
    case 'multipart':
      return {
        mode: 'formdata',
        formdata: (body.multipart ?? []).map((p) => {
          const out: Record<string, unknown> = { key: p.key, type: p.kind };
          if (p.kind === 'file') out.src = p.value === '' ? null : p.value;
          else out.value = p.value;
          if (p.contentType) out.contentType = p.contentType;
          if (p.enabled === false) out.disabled = true;
          return out;
        }),
      };
    case 'binary':
      return { mode: 'file', file: { src: body.binaryPath ? body.binaryPath : null } };
    case 'graphql':
      return { mode: 'graphql', graphql: { query: body.graphql?.query ?? '', variables: body.graphql?.variables ?? '' } };
    default:
      return undefined;
  }
}

function byParent(nodes: Node[]): Map<string, Node[]> {
  const map = new Map<string, Node[]>();
  for (const node of nodes) {
    if (node.parentId === null) continue;
    const list = map.get(node.parentId) ?? [];
    list.push(node);
    map.set(node.parentId, list);
  }
  for (const list of map.values()) list.sort((a, b) => a.sort - b.sort);
  return map;
}

/** One collection of a project as a Postman 2.1 collection, redacted; it shares values with the bundle, so write it, never change it. */
export function exportPostmanCollection(
  input: Bundle,
  collectionId?: string,
): { collection: Record<string, unknown>; warnings: ImportIssue[] } {
  const bundle = redactedView(input);
  const sink = makeIssueSink();
  const collections = bundle.nodes.filter((n): n is CollectionNode => n.kind === 'collection');
  const target = collections.find((c) => c.id === collectionId) ?? collections[0];
  if (!target) throw new Error('No collection to export');
  if (collections.length > 1) {
    sink.add('nodes', `${collections.length - 1} other collection(s) not included; export them separately`, 'lossy');
  }
  const project = bundle.project.data;
  const projectVars = project.variables ?? [];
  const projectHeaders = project.headers ?? [];
  const projectScripts = project.scripts ?? defaultScripts();
  const cdata = target.data;
  if (projectVars.length > 0) sink.add('project', 'project variables were merged into the collection variables', 'lossy');
  if (projectHeaders.length > 0) sink.add('project', 'project headers were applied to each request', 'lossy');
  const join = (a: string, b: string) => (a && b ? `${a}\n${b}` : a || b);
  const scripts: Scripts = {
    pre: join(projectScripts.pre ?? '', cdata.scripts?.pre ?? ''),
    post: join(projectScripts.post ?? '', cdata.scripts?.post ?? ''),
  };
  if (projectScripts.pre || projectScripts.post) {
    sink.add('project', 'project scripts were merged into the collection scripts', 'lossy');
  }
  const collectionAuth = cdata.auth?.type === 'inherit' ? project.auth : cdata.auth;
  const passed = [...projectHeaders, ...(cdata.headers ?? []), ...authHeaderRows(collectionAuth)];
  const children = byParent(bundle.nodes);

  const requestItem = (node: RequestNode, inherited: VariableRow[], folderPath: string): Record<string, unknown> => {
    const r = node.data;
    const path = folderPath === '' ? node.name : `${folderPath}/${node.name}`;
    const ownAuthRows = authHeaderRows(r.auth);
    if (r.auth?.type === 'headers' || r.auth?.type === 'cookie') {
      sink.add(path, `${r.auth.type} auth exported as request headers`, 'info');
    }
    const header = [...inherited, ...(r.headers ?? []), ...ownAuthRows].map(postmanRow);
    const params = r.params ?? [];
    const enabled = params.filter((p) => p.enabled);
    const raw =
      enabled.length > 0
        ? `${r.url}?${enabled.map((p) => (p.value === '' ? p.key : `${p.key}=${p.value}`)).join('&')}`
        : r.url;
    const request: Record<string, unknown> = {
      method: r.method,
      header,
      url: {
        raw,
        query: params.map(postmanRow),
        variable: (r.pathParams ?? []).map((p) => ({ key: p.key, value: p.value })),
      },
    };
    const body = postmanBody(r.body);
    if (body !== undefined) request.body = body;
    const auth = postmanAuth(r.auth);
    if (auth) request.auth = auth;
    if (r.description) request.description = r.description;
    const item: Record<string, unknown> = { name: node.name, request };
    const event = postmanEvents(r.scripts);
    if (event) item.event = event;
    if (r.examples && r.examples.length > 0) {
      item.response = r.examples.map((e) => ({
        name: e.name,
        status: String(e.status),
        code: e.status,
        header: (e.headers ?? []).map(postmanRow),
        body: e.body,
      }));
    }
    const ext: Record<string, unknown> = {};
    if (r.settings && Object.keys(r.settings).length > 0) ext.settings = r.settings;
    if (r.protocol && r.protocol !== 'http') ext.protocol = r.protocol;
    if (Object.keys(ext).length > 0) item['x-velkin'] = ext;
    return item;
  };

  const items = (parentId: string, inherited: VariableRow[], folderPath: string): unknown[] =>
    (children.get(parentId) ?? []).flatMap((node): unknown[] => {
      if (node.kind === 'request') return [requestItem(node, inherited, folderPath)];
      if (node.kind !== 'folder') return [];
      const path = folderPath === '' ? node.name : `${folderPath}/${node.name}`;
      const folder: Record<string, unknown> = { name: node.name };
      if (node.data.description) folder.description = node.data.description;
      const auth = postmanAuth(node.data.auth);
      if (auth) folder.auth = auth;
      const event = postmanEvents(node.data.scripts);
      if (event) folder.event = event;
      folder.item = items(node.id, [...inherited, ...(node.data.headers ?? []), ...authHeaderRows(node.data.auth)], path);
      return [folder];
    });

  const info: Record<string, unknown> = { _postman_id: bundle.project.id, name: target.name, schema: POSTMAN_SCHEMA_V21 };
  if (cdata.description) info.description = cdata.description;
  const collection: Record<string, unknown> = { info, item: items(target.id, passed, '') };
  const auth = postmanAuth(collectionAuth);
  if (auth) collection.auth = auth;
  const event = postmanEvents(scripts);
  if (event) collection.event = event;
  const variables = [...projectVars, ...(cdata.variables ?? [])];
  if (variables.length > 0) {
    collection.variable = variables.map((v) => {
      const out: Record<string, unknown> = { key: v.key, value: v.value, type: v.secret ? 'secret' : 'string' };
      if (v.enabled === false) out.disabled = true;
      if (v.description) out.description = v.description;
      return out;
    });
  }
  collection['x-velkin'] = { redacted: true };
  return { collection, warnings: sink.list };
}

/** One environment as a Postman environment file, secret values blank. */
export function exportPostmanEnvironment(environment: Environment): Record<string, unknown> {
  const env = structuredClone(environment);
  blankSecretRows(env.variables);
  const ext: Record<string, unknown> = { redacted: true, kind: env.kind, sort: env.sort };
  if (env.color) ext.color = env.color;
  return {
    id: env.id,
    name: env.name,
    values: (env.variables ?? []).map((v) => {
      const out: Record<string, unknown> = {
        key: v.key,
        value: v.value,
        enabled: v.enabled,
        type: v.secret ? 'secret' : 'default',
      };
      if (v.description) out.description = v.description;
      return out;
    }),
    _postman_variable_scope: 'environment',
    'x-velkin': ext,
  };
}
