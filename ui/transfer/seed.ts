// Seed files ("velkin-seed", version 1): a plan of a project to start from,
// read and never written. Literal secrets in a seed are blanked; variable
// references stay.
import { defaultProjectData, defaultRequestData, defaultScripts, newId as randomId } from '../shell/documents';
import type {
  AuthConfig,
  Bundle,
  Environment,
  EnvironmentKind,
  MultipartRow,
  Node,
  RequestBody,
  RequestData,
  RequestSource,
  TokenFlow,
  VariableRow,
} from '../shell/documents';
import { isRecord, listOf, makeIssueSink, parseJson, textOf } from './read';
import type { ImportIssue, IssueSink, UnknownRecord } from './read';
import type { IdSource } from './workspace';

const TOP_MEMBERS = ['format', 'version', 'project', 'environments', 'auth', 'headers', 'tokenFlow', 'collections', 'unknowns'];
const PROJECT_MEMBERS = ['name', 'slug', 'description', 'sourceRepos', 'notes'];
const ENV_MEMBERS = ['name', 'kind', 'variables'];
const COLLECTION_MEMBERS = ['name', 'items', 'type'];
const FOLDER_MEMBERS = ['type', 'name', 'items', 'description'];
const REQUEST_MEMBERS = ['type', 'name', 'method', 'url', 'query', 'headers', 'body', 'auth', 'description', 'source', 'confidence'];
const KINDS = new Set<EnvironmentKind>(['local', 'development', 'staging', 'production', 'other']);
const CONFIDENCE = new Set(['confirmed', 'inferred', 'unknown']);

function reportUnknown(record: UnknownRecord, allowed: readonly string[], path: string, sink: IssueSink): void {
  for (const key of Object.keys(record)) {
    if (!allowed.includes(key)) sink.add(path, `unknown field "${key}" was not imported`, 'info');
  }
}

function rowsOf(value: unknown): VariableRow[] {
  return listOf(value)
    .filter(isRecord)
    .map((r) => {
      const row: VariableRow = { key: textOf(r.key), value: textOf(r.value), enabled: true };
      const evidence = textOf(r.evidence);
      if (evidence !== '') row.description = evidence;
      return row;
    });
}

function literalSecret(value: unknown, path: string, sink: IssueSink): string {
  const text = textOf(value);
  if (text === '' || text.includes('{{')) return text;
  sink.add(path, 'literal secret value in seed was blanked', 'info');
  return '';
}

function authOf(value: unknown, path: string, sink: IssueSink): AuthConfig {
  if (!isRecord(value)) return { type: 'inherit' };
  const type = textOf(value.type);
  switch (type) {
    case 'inherit':
      return { type: 'inherit' };
    case 'none':
      return { type: 'none' };
    case 'bearer':
      return { type: 'bearer', token: literalSecret(value.token, path, sink) };
    case 'basic':
      return { type: 'basic', username: textOf(value.username), password: literalSecret(value.password, path, sink) };
    case 'apikey':
      return {
        type: 'apikey',
        key: textOf(value.key) || textOf(value.name),
        value: literalSecret('value' in value ? value.value : value.token, path, sink),
        in: value.in === 'query' ? 'query' : 'header',
      };
    case 'headers':
      return { type: 'headers', headers: rowsOf(value.headers) };
    case 'cookie':
      return { type: 'cookie', cookies: rowsOf(value.cookies) };
    case 'oauth2':
      sink.add(path, 'oauth2 in seed: only the token endpoint and client id are kept; client secret not copied', 'lossy');
      return {
        type: 'oauth2',
        grantType: 'client_credentials',
        tokenUrl: textOf(value.tokenUrl),
        clientId: textOf(value.clientId),
        clientSecret: '',
        clientAuth: 'body',
        tokenVar: 'access_token',
        headerPrefix: 'Bearer',
      };
    default:
      sink.add(path, `auth type "${type}" is not supported; set to none`, 'unsupported');
      return { type: 'none' };
  }
}

function bodyOf(value: unknown, path: string, sink: IssueSink, newId: IdSource): RequestBody {
  if (!isRecord(value)) return { mode: 'none' };
  const mode = textOf(value.mode) || 'none';
  switch (mode) {
    case 'none':
      return { mode: 'none' };
    case 'json':
    case 'text':
    case 'xml':
      return { mode, raw: textOf(value.raw) };
    case 'form':
      return { mode: 'form', form: rowsOf(value.form) };
    case 'multipart': {
      if (Array.isArray(value.form)) {
        const parts: MultipartRow[] = value.form.filter(isRecord).map((f) => {
          const key = textOf(f.key);
          if (textOf(f.description) !== '') sink.add(path, `multipart field "${key}" description was not kept`, 'info');
          return { id: newId(), key, value: textOf(f.value), kind: f.type === 'file' ? 'file' : 'text', enabled: true };
        });
        return { mode: 'multipart', multipart: parts };
      }
      const raw = textOf(value.raw);
      if (raw === '') return { mode: 'multipart', multipart: [] };
      let parsed: unknown;
      try {
        parsed = JSON.parse(raw);
      } catch {
        parsed = undefined;
      }
      if (isRecord(parsed)) {
        sink.add(path, 'multipart body converted from a raw JSON template; field types are text', 'info');
        return {
          mode: 'multipart',
          multipart: Object.keys(parsed).map((key) => ({ id: newId(), key, value: '', kind: 'text', enabled: true })),
        };
      }
      sink.add(
        path,
        `multipart body is not a field list or JSON object and was not imported: ${raw.slice(0, 80)}`,
        'lossy',
      );
      return { mode: 'multipart', multipart: [] };
    }
    case 'binary':
      return { mode: 'binary', binaryPath: textOf(value.path) || textOf(value.binaryPath) || textOf(value.value) };
    case 'graphql':
      return {
        mode: 'graphql',
        graphql: { query: textOf(value.raw) || textOf(value.query), variables: textOf(value.variables) },
      };
    default:
      sink.add(path, `body mode "${mode}" is not supported; body dropped`, 'unsupported');
      return { mode: 'none' };
  }
}

function sourceOf(item: UnknownRecord, path: string, sink: IssueSink): RequestSource | undefined {
  const text = textOf(item.source);
  const confidence = textOf(item.confidence);
  if (text === '' && confidence === '') return undefined;
  const source: RequestSource = { file: text };
  const m = /^(.+?):(\d+)(?:[-:]\d+)?$/.exec(text);
  if (m) {
    source.file = m[1]!;
    source.line = Number(m[2]);
  }
  if (confidence !== '') {
    if (CONFIDENCE.has(confidence)) source.confidence = confidence as RequestSource['confidence'];
    else {
      source.confidence = 'unknown';
      sink.add(path, `confidence "${confidence}" is not valid; set to unknown`, 'info');
    }
  }
  return source;
}

function splitQuery(text: string): VariableRow[] {
  return text
    .split('&')
    .filter((p) => p !== '')
    .map((p) => {
      const at = p.indexOf('=');
      return at < 0 ? { key: p, value: '', enabled: true } : { key: p.slice(0, at), value: p.slice(at + 1), enabled: true };
    });
}

function parseInput(input: unknown): unknown {
  if (typeof input !== 'string') return input;
  try {
    return parseJson(input);
  } catch {
    throw new Error('Seed import: input is not valid JSON');
  }
}

/** A seed file as a bundle. */
export function importSeed(input: unknown, options: { newId?: IdSource } = {}): { bundle: Bundle; warnings: ImportIssue[] } {
  const newId = options.newId ?? randomId;
  const seed = parseInput(input);
  if (!isRecord(seed) || seed.format !== 'velkin-seed') throw new Error('Not a velkin-seed file');
  if (seed.version !== 1) throw new Error(`Unsupported velkin-seed version: ${String(seed.version)}`);
  const sink = makeIssueSink();
  reportUnknown(seed, TOP_MEMBERS, 'seed', sink);
  const project = isRecord(seed.project) ? seed.project : {};
  reportUnknown(project, PROJECT_MEMBERS, 'project', sink);
  const projectId = newId();
  const data = defaultProjectData();
  const description = textOf(project.description);
  if (description !== '') data.description = description;
  const repos = listOf(project.sourceRepos)
    .map((r) => textOf(r))
    .filter((r) => r !== '');
  if (repos.length > 0) data.sourceRepos = repos;
  if (isRecord(seed.auth)) data.auth = authOf(seed.auth, 'auth', sink);
  data.headers = rowsOf(seed.headers);

  const notes: string[] = [];
  const projectNotes = textOf(project.notes);
  if (projectNotes !== '') notes.push(projectNotes);
  if (isRecord(seed.auth)) {
    const parts = [textOf(seed.auth.notes), textOf(seed.auth.evidence) && `evidence: ${textOf(seed.auth.evidence)}`].filter(
      (p) => p !== '',
    );
    if (parts.length > 0) notes.push(`Auth: ${parts.join('; ')}`);
  }

  const environments: Environment[] = [];
  listOf(seed.environments).forEach((env, i) => {
    if (!isRecord(env)) return;
    const envName = typeof env.name === 'string' ? env.name : String(i);
    const path = `environments/${envName}`;
    reportUnknown(env, ENV_MEMBERS, path, sink);
    let kind = textOf(env.kind) || 'other';
    if (!KINDS.has(kind as EnvironmentKind)) {
      sink.add(path, `environment kind "${kind}" is not valid; set to other`, 'info');
      kind = 'other';
    }
    const variables = listOf(env.variables)
      .filter(isRecord)
      .map((v): VariableRow => {
        const key = textOf(v.key);
        const row: VariableRow = { key, value: textOf(v.value), enabled: true };
        const evidence = textOf(v.evidence);
        if (evidence !== '') row.description = evidence;
        if (v.secret === true) {
          if (row.value !== '') sink.add(`${path}.${key}`, `secret "${key}" value in seed was blanked`, 'info');
          row.value = '';
          row.secret = true;
        }
        return row;
      });
    environments.push({
      id: newId(),
      projectId,
      name: textOf(env.name) || `Environment ${i + 1}`,
      kind: kind as EnvironmentKind,
      variables,
      sort: i,
    });
  });

  const nodes: Node[] = [];
  const requestsByPath = new Map<string, string>();
  const walk = (items: unknown, parentId: string, parentPath: string): void => {
    listOf(items).forEach((item, sort) => {
      if (!isRecord(item)) return;
      const name = textOf(item.name) || 'Untitled';
      const path = `${parentPath}/${name}`;
      const type = textOf(item.type);
      if (type === 'folder') {
        reportUnknown(item, FOLDER_MEMBERS, path, sink);
        const id = newId();
        const folderData: Node['data'] = { auth: { type: 'inherit' }, headers: [], scripts: defaultScripts() };
        const d = textOf(item.description);
        if (d !== '') (folderData as { description?: string }).description = d;
        nodes.push({ id, projectId, parentId, kind: 'folder', name, sort, data: folderData } as Node);
        walk(item.items, id, path);
      } else if (type === 'request') {
        reportUnknown(item, REQUEST_MEMBERS, path, sink);
        const urlText = textOf(item.url);
        const q = urlText.indexOf('?');
        const request: RequestData = defaultRequestData({
          protocol: 'http',
          method: textOf(item.method).toUpperCase() || 'GET',
          url: q < 0 ? urlText : urlText.slice(0, q),
          params: [...rowsOf(item.query), ...(q < 0 ? [] : splitQuery(urlText.slice(q + 1)))],
          pathParams: [],
          headers: rowsOf(item.headers),
          body: bodyOf(item.body, path, sink, newId),
          auth: authOf(item.auth, path, sink),
          scripts: defaultScripts(),
          settings: {},
        });
        const d = textOf(item.description);
        if (d !== '') request.description = d;
        const source = sourceOf(item, path, sink);
        if (source) request.source = source;
        const id = newId();
        nodes.push({ id, projectId, parentId, kind: 'request', name, sort, data: request });
        requestsByPath.set(path, id);
      } else {
        sink.add(path, `item type "${type}" is not supported; skipped`, 'unsupported');
      }
    });
  };
  listOf(seed.collections).forEach((c, i) => {
    if (!isRecord(c)) return;
    const name = textOf(c.name) || `Collection ${i + 1}`;
    reportUnknown(c, COLLECTION_MEMBERS, name, sink);
    const id = newId();
    nodes.push({
      id,
      projectId,
      parentId: null,
      kind: 'collection',
      name,
      sort: i,
      data: { variables: [], auth: { type: 'inherit' }, headers: [], scripts: defaultScripts() },
    });
    walk(c.items, id, name);
  });

  if (isRecord(seed.tokenFlow)) {
    const tf = seed.tokenFlow;
    const find = (key: 'loginRequest' | 'refreshRequest'): string | undefined => {
      const path = textOf(tf[key]);
      if (path === '') return undefined;
      const id = requestsByPath.get(path);
      if (id === undefined) sink.add(`tokenFlow.${key}`, `request "${path}" not found in collections`, 'lossy');
      return id;
    };
    const login = find('loginRequest');
    const refresh = find('refreshRequest');
    const extract = listOf(tf.extract)
      .filter(isRecord)
      .map((r) => ({ from: r.from === 'header' ? ('header' as const) : ('body' as const), path: textOf(r.path), to: textOf(r.to) }));
    const refreshOn = listOf(tf.refreshOn).filter((n): n is number => typeof n === 'number' && Number.isFinite(n));
    const flow: TokenFlow = {
      enabled: login !== undefined && extract.length > 0,
      extract,
      refreshOnStatus: refreshOn.length > 0 ? refreshOn : [401],
    };
    if (login !== undefined && extract.length === 0) sink.add('tokenFlow', 'no extract rules; token flow left disabled', 'info');
    if (login !== undefined) flow.loginRequestId = login;
    if (refresh !== undefined) flow.refreshRequestId = refresh;
    data.tokenFlow = flow;
    const flowNotes = textOf(tf.notes);
    if (flowNotes !== '') notes.push(`Token flow: ${flowNotes}`);
  }
  const unknowns = listOf(seed.unknowns)
    .map((u) => textOf(u))
    .filter((u) => u !== '');
  if (unknowns.length > 0) notes.push(`Unknowns:\n${unknowns.map((u) => `- ${u}`).join('\n')}`);
  if (notes.length > 0) data.notes = notes.join('\n\n');

  return {
    bundle: { project: { id: projectId, name: textOf(project.name) || 'Seed project', sort: 0, data }, environments, nodes },
    warnings: sink.list,
  };
}
