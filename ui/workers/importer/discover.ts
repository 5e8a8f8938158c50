// Endpoint discovery: every parsed file walked once, the HTTP calls of the
// common client styles (fetch, axios, ky, RTK Query, Supabase) recognised,
// calls followed into the functions that wrap them, and each distinct
// endpoint recorded with its evidence and how sure the reading is.
import type * as t from '@babel/types';

import { endpointKey, folderGroup, isSecretName, normalizePath, variableName } from './naming';
import {
  SourceIndex,
  bodyHasCall,
  evidenceOf,
  isFunctionNode,
  keyName,
  lineOf,
  nameOf,
  returnedExpression,
  unwrap,
  type ParsedFile,
  type Scope,
} from './sourceIndex';
import type { Confidence, EndpointSource, RepoBodyMode, RepoEndpointAuth } from './types';
import { emptyObject, memberOf, opaque, str, textOf, type FunctionValue, type ScanValue } from './values';

/** Messages kept about calls that could not be read; the rest are only counted. */
export const MAX_MESSAGES = 40;
/** Wrapper functions are followed this many calls deep. */
export const MAX_WRAPPER_DEPTH = 4;

export const HTTP_METHODS = new Set(['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS']);
const BODILESS = new Set(['GET', 'HEAD', 'DELETE']);
const BODY_METHODS = new Set(['POST', 'PUT', 'PATCH']);
const CONFIDENCE_RANK: Record<Confidence, number> = { unknown: 0, inferred: 1, confirmed: 2 };

/** A call that looks like an HTTP request. */
export interface CallCandidate {
  kind: 'fetch' | 'axios' | 'ky' | 'rtk' | 'supabase';
  method?: ScanValue;
  url: ScanValue;
  cfg?: ScanValue;
  body?: ScanValue;
  bodyNode?: t.Node;
}

export interface EndpointDraft {
  id: string;
  method: string;
  path: string;
  group: string;
  query: Set<string>;
  headers: Map<string, string>;
  bodyMode: RepoBodyMode;
  bodyFields: Map<string, string>;
  auth: RepoEndpointAuth;
  confidence: Confidence;
  sources: EndpointSource[];
  sites: Set<string>;
  notes: Set<string>;
}

export interface Interceptor {
  fn: FunctionValue;
}

export interface DiscoveryState {
  index: SourceIndex;
  endpoints: Map<string, EndpointDraft>;
  messages: Set<string>;
  reports: number;
  hiddenBodies: number;
  wrapperDepth: number;
  walking: Set<t.Node>;
  interceptors: Interceptor[];
  wrappers: Map<string, { name: string; file: string; line: number }>;
  /** Runtime variables: name → value (always empty). */
  runtime: Map<string, string>;
  /** Headers that request interceptors set: name → value. */
  interceptorHeaders: Map<string, string>;
  /** Base-URL variables: name → the first site that used one. */
  baseVars: Map<string, string>;
  authEvidence?: string;
  baseOverride?: string;
  via?: string;
  /** Files whose walk is done, for progress. */
  walked: number;
}

export function createDiscoveryState(index: SourceIndex): DiscoveryState {
  return {
    index,
    endpoints: new Map(),
    messages: new Set(),
    reports: 0,
    hiddenBodies: 0,
    wrapperDepth: 0,
    walking: new Set(),
    interceptors: [],
    wrappers: new Map(),
    runtime: new Map(),
    interceptorHeaders: new Map(),
    baseVars: new Map(),
    walked: 0,
  };
}

const SKIPPED_MEMBERS = new Set([
  'loc',
  'start',
  'end',
  'range',
  'comments',
  'leadingComments',
  'trailingComments',
  'innerComments',
  'extra',
  'typeAnnotation',
  'returnType',
  'typeParameters',
  'typeArguments',
  'errors',
]);

function site(file: ParsedFile, node: t.Node): string {
  return `${file.path}:${lineOf(file, node)}`;
}

function report(state: DiscoveryState, message: string): void {
  state.reports++;
  if (state.messages.size < MAX_MESSAGES) state.messages.add(message);
}

function isMemberNode(node: t.Node): node is t.MemberExpression | t.OptionalMemberExpression {
  return node.type === 'MemberExpression' || node.type === 'OptionalMemberExpression';
}

function isCallNode(node: t.Node): node is t.CallExpression | t.OptionalCallExpression {
  return node.type === 'CallExpression' || node.type === 'OptionalCallExpression';
}

function plainArgs(call: t.CallExpression | t.OptionalCallExpression): (t.Node | undefined)[] {
  return call.arguments.map((arg) => (arg.type === 'SpreadElement' || arg.type === 'ArgumentPlaceholder' ? undefined : arg));
}

/** The value node of a member of an inline object literal. */
function inlineMember(node: t.Node | undefined, key: string): t.Node | undefined {
  const object = node ? unwrap(node) : undefined;
  if (object?.type !== 'ObjectExpression') return undefined;
  for (const prop of object.properties) {
    if (prop.type === 'ObjectProperty' && !prop.computed && keyName(prop.key) === key) return prop.value;
  }
  return undefined;
}

/** Whether a name is declared anywhere on the way out from a scope. */
function isBound(name: string, scope: Scope): boolean {
  for (let current: Scope | null = scope; current; current = current.parent) {
    if (current.vars.has(name) || current.lazy.has(name)) return true;
    if (current.isModule) return current.file.bindings.has(name);
  }
  return false;
}

function clientKindOf(value: ScanValue): 'axios' | 'ky' | undefined {
  if (value.kind === 'client' && (value.info.kind === 'axios' || value.info.kind === 'ky')) return value.info.kind;
  if (value.kind === 'external' && (value.name === 'axios' || value.name === 'ky')) return value.name;
  return undefined;
}

/** The HTTP request a call makes, when it is one of the known client styles. */
export function recognizeHttpCall(index: SourceIndex, call: t.CallExpression | t.OptionalCallExpression, scope: Scope): CallCandidate | undefined {
  const callee = unwrap(call.callee);
  const args = plainArgs(call);
  const evaluate = (node: t.Node | undefined): ScanValue => (node ? index.evaluate(node, scope, 0) : opaque('value'));
  if (callee.type === 'Identifier' && callee.name === 'fetch' && !isBound('fetch', scope)) {
    const init = args[1] ? evaluate(args[1]) : emptyObject();
    const cfg = init.kind === 'object' ? init : emptyObject();
    return {
      kind: 'fetch',
      ...(cfg.p.has('method') ? { method: cfg.p.get('method')! } : {}),
      url: evaluate(args[0]),
      cfg,
      ...(cfg.p.has('body') ? { body: cfg.p.get('body')! } : {}),
      ...(inlineMember(args[1], 'body') ? { bodyNode: inlineMember(args[1], 'body')! } : {}),
    };
  }
  if (isMemberNode(callee)) {
    const method = nameOf(callee);
    const supabase = supabaseCall(index, callee, method, args, scope);
    if (supabase) return supabase;
    const kind = clientKindOf(evaluate(callee.object));
    if (kind) {
      const candidateKind = kind === 'ky' ? 'ky' : 'axios';
      switch (method) {
        case 'get':
        case 'delete':
        case 'head':
        case 'options':
          return { kind: candidateKind, method: str(method.toUpperCase()), url: evaluate(args[0]), ...(args[1] ? { cfg: evaluate(args[1]) } : {}) };
        case 'post':
        case 'put':
        case 'patch': {
          if (kind === 'ky') {
            const cfg = args[1] ? evaluate(args[1]) : undefined;
            const body = memberOf(cfg, 'json');
            const bodyNode = inlineMember(args[1], 'json');
            return {
              kind: 'ky',
              method: str(method.toUpperCase()),
              url: evaluate(args[0]),
              ...(cfg ? { cfg } : {}),
              ...(body ? { body } : {}),
              ...(bodyNode ? { bodyNode } : {}),
            };
          }
          return {
            kind: 'axios',
            method: str(method.toUpperCase()),
            url: evaluate(args[0]),
            ...(args[2] ? { cfg: evaluate(args[2]) } : {}),
            ...(args[1] ? { body: evaluate(args[1]), bodyNode: args[1] } : {}),
          };
        }
        case 'request':
          return requestCandidate(candidateKind, args[0], evaluate(args[0]));
        default:
          break;
      }
    }
  }
  if (callee.type === 'Identifier' || isMemberNode(callee)) {
    const target = evaluate(callee);
    if (clientKindOf(target) === 'axios' && args[0]) {
      const cfg = evaluate(args[0]);
      if (cfg.kind === 'object') return requestCandidate('axios', args[0], cfg);
    }
  }
  return undefined;
}

function requestCandidate(kind: 'axios' | 'ky', cfgNode: t.Node | undefined, cfg: ScanValue): CallCandidate {
  const method = memberOf(cfg, 'method');
  const body = memberOf(cfg, 'data');
  const bodyNode = inlineMember(cfgNode, 'data');
  return {
    kind,
    ...(method ? { method } : {}),
    url: memberOf(cfg, 'url') ?? opaque('url'),
    cfg,
    ...(body ? { body } : {}),
    ...(bodyNode ? { bodyNode } : {}),
  };
}

const SUPABASE_METHODS: Record<string, string> = { select: 'GET', insert: 'POST', upsert: 'POST', update: 'PATCH', delete: 'DELETE' };

/** client.from(table).select / insert / upsert / update / delete on a Supabase client. */
function supabaseCall(
  index: SourceIndex,
  callee: t.MemberExpression | t.OptionalMemberExpression,
  method: string,
  args: (t.Node | undefined)[],
  scope: Scope,
): CallCandidate | undefined {
  const http = Object.hasOwn(SUPABASE_METHODS, method) ? SUPABASE_METHODS[method] : undefined;
  if (!http) return undefined;
  const from = unwrap(callee.object);
  if (!isCallNode(from)) return undefined;
  const fromCallee = unwrap(from.callee);
  if (!isMemberNode(fromCallee) || nameOf(fromCallee) !== 'from') return undefined;
  const client = index.evaluate(fromCallee.object, scope, 0);
  if (client.kind !== 'client' || client.info.kind !== 'supabase') return undefined;
  const tableNode = plainArgs(from)[0];
  const table = tableNode ? index.evaluate(tableNode, scope, 0) : undefined;
  if (table?.kind !== 'string') return undefined;
  const takesBody = method === 'insert' || method === 'upsert' || method === 'update';
  return {
    kind: 'supabase',
    method: str(http),
    url: str(`/rest/v1/${table.v}`),
    ...(takesBody && args[0] ? { body: index.evaluate(args[0], scope, 0), bodyNode: args[0] } : {}),
  };
}

/** RTK Query: builder.query / builder.mutation with a query function returning a request object. */
function rtkCandidate(index: SourceIndex, call: t.CallExpression | t.OptionalCallExpression, scope: Scope): CallCandidate | undefined {
  const callee = unwrap(call.callee);
  if (!isMemberNode(callee)) return undefined;
  const name = nameOf(callee);
  if (name !== 'query' && name !== 'mutation') return undefined;
  const arg = call.arguments[0] ? unwrap(call.arguments[0]) : undefined;
  if (arg?.type !== 'ObjectExpression') return undefined;
  let fn: t.Node | undefined;
  for (const prop of arg.properties) {
    if (prop.type === 'ObjectMethod' && !prop.computed && keyName(prop.key) === 'query') fn = prop;
    else if (prop.type === 'ObjectProperty' && !prop.computed && keyName(prop.key) === 'query') fn = prop.value;
  }
  if (!isFunctionNode(fn)) return undefined;
  const returned = returnedExpression(fn);
  if (!returned) return undefined;
  const inner = index.makeScope(fn, scope.file, scope, []);
  const result = index.evaluate(returned, inner, 0);
  if (result.kind !== 'object') return undefined;
  const method = result.p.get('method');
  const body = result.p.get('body');
  const bodyNode = inlineMember(returned, 'body');
  return {
    kind: 'rtk',
    ...(method ? { method } : {}),
    url: result.p.get('url') ?? opaque('url'),
    cfg: result,
    ...(body ? { body } : {}),
    ...(bodyNode ? { bodyNode } : {}),
  };
}

interface SplitUrl {
  baseVar?: string;
  path: string;
  query: string[];
}

function splitUrl(text: string): SplitUrl {
  let rest = text;
  let baseVar: string | undefined;
  const variable = /^\{\{([A-Z][A-Z0-9_]*)\}\}/.exec(rest);
  const origin = variable ? null : /^https?:\/\/[^/?#]*/.exec(rest);
  if (variable) {
    baseVar = variable[1];
    rest = rest.slice(variable[0].length);
  } else if (origin) {
    rest = rest.slice(origin[0].length);
  }
  const hash = rest.indexOf('#');
  if (hash >= 0) rest = rest.slice(0, hash);
  const q = rest.indexOf('?');
  const pathPart = q >= 0 ? rest.slice(0, q) : rest;
  const queryText = q >= 0 ? rest.slice(q + 1) : '';
  const query: string[] = [];
  if (queryText !== '') {
    for (const piece of queryText.split('&')) {
      const key = piece.split('=', 1)[0] ?? '';
      if (key !== '' && !/[{}:]/.test(key)) query.push(key);
    }
  }
  const path = pathPart.startsWith('/') ? pathPart : `/${pathPart}`;
  return { ...(baseVar !== undefined ? { baseVar } : {}), path, query };
}

function objectKeys(value: ScanValue | undefined): string[] {
  return value?.kind === 'object' ? [...value.p.keys()] : [];
}

function authOf(index: SourceIndex, cfg: ScanValue | undefined, scope: Scope): RepoEndpointAuth {
  let flag: ScanValue | undefined;
  for (const name of ['requiresAuth', 'withAuth', 'auth']) {
    flag = memberOf(cfg, name);
    if (flag) break;
  }
  if (!flag) {
    for (const name of ['requiresAuth', 'withAuth', 'skipAuth']) {
      const value = index.lookup(name, scope, 0);
      if (value.kind === 'boolean' && value.v) return name === 'skipAuth' ? 'public' : 'required';
    }
  }
  if (flag?.kind === 'boolean') return flag.v ? 'required' : 'public';
  const skip = memberOf(cfg, 'skipAuth');
  if (skip?.kind === 'boolean' && skip.v) return 'public';
  return 'unknown';
}

/** The type a body identifier's parameter was declared with, when it has one. */
function declaredBodyType(bodyNode: t.Node | undefined, scope: Scope): string | undefined {
  const node = bodyNode ? unwrap(bodyNode) : undefined;
  if (node?.type !== 'Identifier') return undefined;
  for (let current: Scope | null = scope; current; current = current.parent) {
    const type = current.types.get(node.name);
    if (type !== undefined) return type;
    if (current.vars.has(node.name) || current.lazy.has(node.name) || current.isModule) return undefined;
  }
  return undefined;
}

/** Records one candidate call as an endpoint, or reports why it cannot be read. */
export function recordEndpoint(candidate: CallCandidate, state: DiscoveryState, call: t.Node, scope: Scope, several: boolean): void {
  const { index } = state;
  const file = scope.file;
  const callSite = site(file, call);
  const methodValue = candidate.method ?? memberOf(candidate.cfg, 'method') ?? str('GET');
  const method = textOf(methodValue)?.toUpperCase();
  if (method === undefined || !HTTP_METHODS.has(method)) {
    if (methodValue.kind === 'opaque' && methodValue.param) return;
    report(state, `Method of the request at ${callSite} is not visible; add it manually.`);
    return;
  }
  const url = candidate.url;
  if (url.kind !== 'string') {
    if (url.kind === 'opaque' && url.param) return;
    report(state, `URL of ${method} at ${callSite} is dynamic (${url.kind === 'opaque' ? url.name : 'not a string'}); set the path manually.`);
    return;
  }
  const split = splitUrl(url.v);
  const notes: string[] = [];
  if (split.baseVar !== undefined) {
    if (!state.baseVars.has(split.baseVar)) state.baseVars.set(split.baseVar, callSite);
    notes.push(`Base from ${split.baseVar}`);
  }
  if (candidate.kind === 'fetch') notes.push('Plain fetch call');
  const confidence: Confidence = split.path.includes('{{') ? 'unknown' : url.approx || several ? 'inferred' : 'confirmed';
  const path = normalizePath(split.path);
  const id = `${method} ${endpointKey(path)}`;
  const cfg = candidate.cfg;

  const query = [...split.query, ...objectKeys(memberOf(cfg, 'params')), ...objectKeys(memberOf(cfg, 'searchParams'))];

  const headers = new Map<string, string>();
  const headerObject = memberOf(cfg, 'headers');
  if (headerObject?.kind === 'object') {
    for (const [name, value] of headerObject.p) {
      const text = textOf(value);
      if (text !== undefined) {
        headers.set(name, text);
      } else {
        const variable = variableName(value.kind === 'opaque' ? value.name : name);
        headers.set(name, `{{${variable}}}`);
        if (!state.runtime.has(variable)) state.runtime.set(variable, '');
      }
    }
  }

  let bodyMode: RepoBodyMode = 'none';
  const bodyFields = new Map<string, string>();
  if (!BODILESS.has(method)) {
    const body = candidate.body;
    if (body?.kind === 'object') {
      bodyMode = body.form ? 'multipart' : 'json';
      for (const [key, value] of body.p) bodyFields.set(key, isSecretName(key) ? '' : (textOf(value) ?? ''));
    } else if (body && body.kind !== 'opaque') {
      bodyMode = 'unknown';
    } else {
      const typeName = declaredBodyType(candidate.bodyNode, scope);
      const fields = typeName !== undefined ? index.typeFieldsOf(typeName) : undefined;
      if (fields) {
        bodyMode = 'json';
        for (const key of fields) bodyFields.set(key, '');
      } else {
        bodyMode = 'unknown';
        if (BODY_METHODS.has(method)) state.hiddenBodies++;
      }
    }
  }

  const auth = authOf(index, cfg, scope);
  const source: EndpointSource = {
    file: file.path,
    line: lineOf(file, call),
    evidence: evidenceOf(file, call),
    ...(state.via !== undefined ? { via: state.via } : {}),
  };

  const existing = state.endpoints.get(id);
  if (!existing) {
    const groupFile = state.via !== undefined ? state.via.slice(0, state.via.lastIndexOf(':')) : file.path;
    state.endpoints.set(id, {
      id,
      method,
      path,
      group: folderGroup(groupFile),
      query: new Set(query),
      headers,
      bodyMode,
      bodyFields,
      auth,
      confidence,
      sources: [source],
      sites: new Set([callSite]),
      notes: new Set(notes),
    });
    return;
  }
  for (const name of query) existing.query.add(name);
  for (const [name, value] of headers) if (!existing.headers.has(name)) existing.headers.set(name, value);
  for (const [name, value] of bodyFields) if (!existing.bodyFields.has(name)) existing.bodyFields.set(name, value);
  if ((existing.bodyMode === 'unknown' || existing.bodyMode === 'none') && bodyMode !== 'unknown') existing.bodyMode = bodyMode;
  if (auth !== 'unknown') existing.auth = auth;
  if (CONFIDENCE_RANK[confidence] > CONFIDENCE_RANK[existing.confidence]) existing.confidence = confidence;
  if (!existing.sites.has(callSite)) {
    existing.sites.add(callSite);
    existing.sources.push(source);
  }
  for (const note of notes) existing.notes.add(note);
}

/** A candidate recorded once per variant its URL or method allows. */
function recordVariants(candidate: CallCandidate, state: DiscoveryState, call: t.Node, scope: Scope): void {
  const variants: CallCandidate[] = [candidate];
  if (candidate.url.kind === 'string' && candidate.url.alt !== undefined) {
    variants.push({ ...candidate, url: str(candidate.url.alt, true) });
  }
  const method = candidate.method ?? memberOf(candidate.cfg, 'method');
  if (method?.kind === 'string' && method.alt !== undefined) {
    variants.push({ ...candidate, method: str(method.alt) });
  }
  for (const variant of variants) recordEndpoint(variant, state, call, scope, variants.length > 1);
}

/** The dotted names of a callee: a.b.c → ["a", "b", "c"]. */
function memberChain(node: t.Node): string[] {
  const names: string[] = [];
  let current = unwrap(node);
  while (isMemberNode(current)) {
    names.unshift(nameOf(current));
    current = unwrap(current.object);
  }
  names.unshift(nameOf(current));
  return names;
}

class Walker {
  private readonly hasCall = new WeakMap<t.Node, boolean>();

  constructor(
    private readonly index: SourceIndex,
    private readonly state: DiscoveryState,
  ) {}

  walkFile(file: ParsedFile): void {
    this.index.withFileAllowance(() => {
      for (const name of file.bindings.keys()) this.index.evalTop(file, name);
      this.visit(file.ast.program, file.scope);
    });
  }

  private visit(node: t.Node, scope: Scope): void {
    const state = this.state;
    if (state.wrapperDepth > 0) this.index.spend(1);
    if (isFunctionNode(node)) {
      const inner = this.index.makeScope(node, scope.file, scope, []);
      const mark = state.wrapperDepth === 0 && !state.walking.has(node);
      if (mark) state.walking.add(node);
      this.visitChildren(node, inner);
      if (mark) state.walking.delete(node);
      return;
    }
    switch (node.type) {
      case 'VariableDeclaration':
        if (!scope.isModule) this.index.declareVariables(scope, node);
        break;
      case 'AssignmentExpression': {
        const target = unwrap(node.left);
        if (state.authEvidence === undefined && isMemberNode(target) && nameOf(target) === 'Authorization') {
          state.authEvidence = `${site(scope.file, node)} ${evidenceOf(scope.file, node)}`;
        }
        break;
      }
      case 'CallExpression':
      case 'OptionalCallExpression':
        this.examine(node, scope);
        break;
      default:
        break;
    }
    this.visitChildren(node, scope);
  }

  private visitChildren(node: t.Node, scope: Scope): void {
    const record = node as unknown as Record<string, unknown>;
    for (const key in record) {
      if (SKIPPED_MEMBERS.has(key)) continue;
      const child = record[key];
      if (!child || typeof child !== 'object') continue;
      if (Array.isArray(child)) {
        for (const item of child) if (item && typeof item === 'object' && typeof (item as t.Node).type === 'string') this.visit(item as t.Node, scope);
      } else if (typeof (child as t.Node).type === 'string') {
        this.visit(child as t.Node, scope);
      }
    }
  }

  private examine(call: t.CallExpression | t.OptionalCallExpression, scope: Scope): void {
    const { index, state } = this;
    const callee = unwrap(call.callee);
    const firstArg = call.arguments[0];
    if (firstArg && firstArg.type !== 'SpreadElement' && firstArg.type !== 'ArgumentPlaceholder') {
      const chain = memberChain(callee);
      if (chain.length >= 3 && chain.slice(-3).join('.') === 'interceptors.request.use') {
        const fn = index.evaluate(firstArg, scope, 0);
        if (fn.kind === 'function') state.interceptors.push({ fn });
      }
    }
    const candidate = rtkCandidate(index, call, scope) ?? recognizeHttpCall(index, call, scope);
    if (candidate) recordVariants(candidate, state, call, scope);
    this.descend(call, callee, scope);
  }

  /** Follows a call into the function it calls, to find the requests made inside it. */
  private descend(call: t.CallExpression | t.OptionalCallExpression, callee: t.Node, scope: Scope): void {
    const { index, state } = this;
    if (state.wrapperDepth >= MAX_WRAPPER_DEPTH || index.exhausted) return;
    if (callee.type !== 'Identifier' && !isMemberNode(callee)) return;
    const fn = index.evaluate(callee, scope, 0);
    if (fn.kind !== 'function' || state.walking.has(fn.node)) return;
    let hasCall = this.hasCall.get(fn.node);
    if (hasCall === undefined) this.hasCall.set(fn.node, (hasCall = bodyHasCall(fn.node)));
    if (!hasCall) return;
    const args = call.arguments.map((arg) =>
      arg.type === 'SpreadElement' || arg.type === 'ArgumentPlaceholder' ? opaque('value') : index.evaluate(arg, scope, 0),
    );
    const before = state.endpoints.size;
    const savedVia = state.via;
    state.via = site(scope.file, call);
    state.wrapperDepth++;
    state.walking.add(fn.node);
    try {
      const inner = index.makeScope(fn.node, fn.file, fn.scope, args);
      this.visit(fn.node.body, inner);
    } finally {
      state.walking.delete(fn.node);
      state.wrapperDepth--;
      state.via = savedVia;
    }
    if (state.endpoints.size > before) {
      const line = lineOf(fn.file, fn.node);
      const key = `${fn.file.path}:${line}`;
      if (!state.wrappers.has(key)) state.wrappers.set(key, { name: nameOf(callee), file: fn.file.path, line });
    }
  }

  /** What request interceptors do to every request: base URL overrides and headers. */
  applyInterceptors(): void {
    const { index, state } = this;
    for (const { fn } of state.interceptors) {
      const scope = index.makeScope(fn.node, fn.file, fn.scope, []);
      const stack: unknown[] = [fn.node.body];
      while (stack.length > 0) {
        const node = stack.pop();
        if (!node || typeof node !== 'object') continue;
        if (Array.isArray(node)) {
          for (let i = node.length - 1; i >= 0; i--) stack.push(node[i]);
          continue;
        }
        const typed = node as t.Node;
        if (typeof typed.type !== 'string') continue;
        if (typed.type === 'AssignmentExpression') this.interceptorAssignment(typed, fn.file, scope);
        const record = typed as unknown as Record<string, unknown>;
        const keys = Object.keys(record).filter((key) => !SKIPPED_MEMBERS.has(key));
        for (let i = keys.length - 1; i >= 0; i--) {
          const child = record[keys[i]!];
          if (child && typeof child === 'object') stack.push(child);
        }
      }
    }
  }

  private interceptorAssignment(node: t.AssignmentExpression, file: ParsedFile, scope: Scope): void {
    const state = this.state;
    const target = unwrap(node.left);
    if (!isMemberNode(target)) return;
    const name = target.computed && target.property.type !== 'StringLiteral' ? textOf(this.index.evaluate(target.property, scope, 0)) : nameOf(target);
    if (name === undefined) return;
    if (name === 'baseURL') {
      state.baseOverride ??= site(file, node);
      return;
    }
    if (nameOf(target.object) !== 'headers') return;
    if (name.toLowerCase() === 'authorization') {
      if (!state.runtime.has('access_token')) state.runtime.set('access_token', '');
      if (!state.interceptorHeaders.has('Authorization')) state.interceptorHeaders.set('Authorization', 'Bearer {{access_token}}');
      state.authEvidence ??= `${site(file, node)} ${evidenceOf(file, node)}`;
      return;
    }
    if (state.interceptorHeaders.has(name)) return;
    const value = this.index.evaluate(node.right, scope, 0);
    const text = textOf(value);
    state.interceptorHeaders.set(name, text ?? `{{${variableName(value.kind === 'opaque' ? value.name : name)}}}`);
  }
}

/** Walks every parsed file in order, then applies the request interceptors found. */
export function discoverEndpoints(index: SourceIndex, state: DiscoveryState, onFile?: () => void): void {
  const walker = new Walker(index, state);
  for (const file of index.files) {
    walker.walkFile(file);
    state.walked++;
    onFile?.();
  }
  walker.applyInterceptors();
}
