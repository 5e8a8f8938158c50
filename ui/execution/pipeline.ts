// The send pipeline: from a request document and the workspace to a sent
// request and its checked outcome. One pass runs the pre-request scripts,
// resolves variables into URL, path parameters, query, headers and body,
// applies authentication, asks before a changing method reaches a guarded
// environment, sends, and checks the response; the whole run adds the token
// flow with one retry. Every failure becomes a result, and everything a run
// reports is masked (the response itself is shown as received).
import type {
  AuthConfig,
  EnvironmentKind,
  Node,
  RequestBody,
  RequestData,
  VariableRow,
} from '../shell/documents';
import { currentEnvironment, currentProject, fillSecretValues, nodeAncestors, secretKey, workspaceStore } from '../shell/workspace';
import type { WorkspaceState } from '../shell/workspace';
import { callBackend } from '../shell/bridge';
import { confirm } from '../shell/kit';
import { dismiss, useAskStore } from '../shell/kit/ask';
import { applyAuth } from './auth';
import { runAssertions, statusNotErrorTest } from './assertions';
import { effectiveAuth, mergeHeaders } from './chain';
import { applyExtractors } from './extractors';
import { maskSecrets, maskUrl, maskWireRequest } from './mask';
import { runPhaseScripts } from './phaseScripts';
import { runTokenFlow, tokenFlowApplies, type TokenFlowResponse } from './tokenFlow';
import type { RunContext, RunError, RunResult, WorkingRequest } from './run';
import type { LogLine, TestRecord } from './sandbox';
import { makeVariableScope, unresolvedVariables, type SecretValues, type VariableScope } from './scope';
import { fillPathParams, hasScheme, parseQuery, pathParamNames, serializeQuery, splitUrl } from './url';
import { buildWireRequest, type HeaderPair, type SendFn, type WireBody, type WirePart, type WireRequest, type WireSettings } from './wire';

export const CANCELLED: RunError = Object.freeze({ kind: 'cancelled', message: 'Request cancelled' }) as RunError;

/** The GraphQL introspection query, sent as is. */
export const INTROSPECTION_QUERY =
  'query IntrospectionQuery { __schema { queryType { name } mutationType { name } subscriptionType { name } types { name kind fields { name description type { kind name ofType { kind name ofType { kind name ofType { kind name } } } } } } } }';

/** Default Content-Type per body mode; modes without one send none of their own. */
export const DEFAULT_CONTENT_TYPES: Readonly<Record<string, string>> = Object.freeze({
  json: 'application/json',
  text: 'text/plain',
  xml: 'application/xml',
  form: 'application/x-www-form-urlencoded',
  graphql: 'application/json',
  binary: 'application/octet-stream',
});

const UNGUARDED_METHODS = new Set(['GET', 'HEAD', 'OPTIONS']);

export interface MutationQuestion {
  method: string;
  /** Masked. */
  url: string;
  environmentName: string;
  environmentKind: EnvironmentKind | string;
  requestName: string;
  /** Fires when the run is cancelled while the question is open. */
  signal?: AbortSignal;
}

export type ConfirmMutation = (question: MutationQuestion) => Promise<boolean>;

/** The parts of a run context that name one saved request. */
export type RequestPart = Pick<RunContext, 'collection' | 'folders' | 'request'>;

export interface PipelineServices {
  send: SendFn;
  /** Replaces `send` for the main request only. */
  sendMain?: SendFn;
  confirmMutation: ConfirmMutation;
  now: () => number;
  findRequest: (nodeId: string) => RequestPart | undefined;
}

export interface PassAnswer {
  result: RunResult;
  /** Set when the token flow must run before the request is sent again. */
  retryStatus?: number;
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

// ---- the context ---------------------------------------------------------------

function secretMap(rows: readonly VariableRow[] | undefined, ownerId: string, secrets: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const row of rows ?? []) {
    if (row.secret === true && row.key !== '') out[row.key] = secrets[secretKey(ownerId, row.key)] ?? '';
  }
  return out;
}

/** The collection, folders and request of a request node, as the store holds them. */
function requestPart(state: WorkspaceState, nodeId: string | null, doc: RequestData, name: string): RequestPart {
  const ancestors: Node[] = nodeId ? nodeAncestors(state.nodes, nodeId) : [];
  const top = ancestors.find((n) => n.kind === 'collection');
  const collection =
    top && top.kind === 'collection'
      ? { id: top.id, data: { ...top.data, variables: fillSecretValues(top.data.variables ?? [], top.id, state.secrets) } }
      : undefined;
  const folders = ancestors.flatMap((n) => (n.kind === 'folder' ? [{ id: n.id, data: n.data }] : []));
  return { collection, folders, request: { id: nodeId ?? 'draft', name, data: doc } };
}

export interface RunOptions {
  /** Runtime values laid over the project's. */
  runtime?: Record<string, string>;
  iteration?: number;
  signal?: AbortSignal;
}

/** The run context of a request document from the workspace as it stands now. */
export function buildRunContext(
  nodeId: string | null,
  doc: RequestData,
  name: string,
  options: RunOptions = {},
): RunContext {
  const state = workspaceStore.getState();
  const project = currentProject(state);
  if (!project) throw new Error('No project selected');
  const env = currentEnvironment(state);
  const secrets = state.secrets;
  const part = requestPart(state, nodeId, doc, name);
  const projectData = project.data;
  const secretValues: SecretValues = {
    project: secretMap(projectData.variables, project.id, secrets),
    global: secretMap(state.globals, 'global', secrets),
  };
  if (env) secretValues.environment = secretMap(env.variables, env.id, secrets);
  if (part.collection) {
    const stored = state.nodes[part.collection.id];
    const rows = stored?.kind === 'collection' ? stored.data.variables : [];
    secretValues.collection = secretMap(rows, part.collection.id, secrets);
  }
  const context: RunContext = {
    projectId: project.id,
    project: { ...projectData, variables: fillSecretValues(projectData.variables ?? [], project.id, secrets) },
    ...part,
    globals: fillSecretValues(state.globals ?? [], 'global', secrets),
    runtime: { ...state.runtime[project.id], ...options.runtime },
    secretValues,
  };
  if (!part.collection) delete context.collection;
  if (env) context.environment = { ...env, variables: fillSecretValues(env.variables ?? [], env.id, secrets) };
  if (options.iteration !== undefined) context.iteration = options.iteration;
  if (options.signal) context.signal = options.signal;
  return context;
}

/** Every secret value the context knows, for masking. */
export function contextSecrets(context: RunContext): string[] {
  const values: string[] = [];
  for (const scope of Object.values(context.secretValues)) values.push(...Object.values(scope ?? {}));
  return values;
}

/** The secret values a run masks: the context's, and every secret value its scope has been given since. */
export function secretsForMasking(context: RunContext, scope: VariableScope): string[] {
  const values = contextSecrets(context);
  for (const change of scope.changes) {
    if (change.secret === true && change.value !== null && change.value !== '') values.push(change.value);
  }
  return values;
}

// ---- services ------------------------------------------------------------------------

/** Settles with the promise, or with `onAbort()` once the signal fires. */
function untilAborted<T>(promise: Promise<T>, signal: AbortSignal | undefined, onAbort: () => T): Promise<T> {
  if (!signal) return promise;
  if (signal.aborted) return Promise.resolve(onAbort());
  return new Promise<T>((resolve, reject) => {
    const listener = () => resolve(onAbort());
    signal.addEventListener('abort', listener, { once: true });
    promise.then(
      (value) => {
        signal.removeEventListener('abort', listener);
        resolve(value);
      },
      (err: unknown) => {
        signal.removeEventListener('abort', listener);
        reject(err);
      },
    );
  });
}

function cancelInEngine(id: string): void {
  callBackend('http.cancel', { id }).catch(() => {
    // nothing left to cancel
  });
}

/**
 * Sends through `http.send`. When the signal fires the send answers
 * "cancelled" at once and the engine is told to stop it; the stop is repeated
 * shortly after, in case the first one reached the engine before the request.
 */
export function engineSend(onSend?: (wire: WireRequest) => void, signal?: AbortSignal): SendFn {
  return (wire) => {
    onSend?.(wire);
    let settled = false;
    const sent = callBackend('http.send', wire).finally(() => {
      settled = true;
    });
    return untilAborted(sent, signal, () => {
      cancelInEngine(wire.id);
      setTimeout(() => {
        if (!settled) cancelInEngine(wire.id);
      }, 100);
      return { err: { kind: CANCELLED.kind, message: CANCELLED.message } };
    });
  };
}

/** The default question before a changing method reaches a guarded environment. */
export async function confirmMutation(question: MutationQuestion): Promise<boolean> {
  const asked = confirm({
    title: `Send ${question.method} to ${question.environmentName}?`,
    message: `“${question.requestName}” can change data on a ${question.environmentKind} server:\n${question.url}`,
    confirmLabel: `Send to ${question.environmentKind}`,
    danger: question.environmentKind === 'production',
  });
  const pending = useAskStore.getState().pending;
  const { signal } = question;
  if (!signal || !pending) return asked;
  const close = () => dismiss(pending);
  signal.addEventListener('abort', close, { once: true });
  try {
    return await asked;
  } finally {
    signal.removeEventListener('abort', close);
  }
}

export interface ServiceOptions {
  /** Called with every request handed to `http.send` (token requests included). */
  onSend?: (wire: WireRequest) => void;
  sendMain?: SendFn;
  confirmMutation?: ConfirmMutation;
  signal?: AbortSignal;
}

/** One set of services for one call of an entry point; requests are looked up in the store as it is now. */
export function pipelineServices(options: ServiceOptions = {}): PipelineServices {
  const state = workspaceStore.getState();
  const services: PipelineServices = {
    send: engineSend(options.onSend, options.signal),
    confirmMutation: options.confirmMutation ?? confirmMutation,
    now: () => Date.now(),
    findRequest: (nodeId) => {
      const node = state.nodes[nodeId];
      return node?.kind === 'request' ? requestPart(state, node.id, node.data, node.name) : undefined;
    },
  };
  if (options.sendMain) services.sendMain = options.sendMain;
  return services;
}

// ---- one pass --------------------------------------------------------------------------

function emptyResult(): RunResult {
  return { kind: 'error', tests: [], logs: [], variableChanges: [], missingVariables: [], durationMs: 0 };
}

function enabledPairs(rows: readonly VariableRow[] | undefined): HeaderPair[] {
  return (rows ?? []).filter((r) => r && r.enabled && r.key !== '').map((r) => [r.key, r.value ?? '']);
}

function baseMessage(names: string[], context: RunContext): string {
  const refs = names.map((n) => `{{${n}}}`).join(', ');
  const verb = names.length > 1 ? "aren't" : "isn't";
  const where = context.environment ? `the "${context.environment.name}" environment` : 'any scope (no environment is selected)';
  return `${refs} ${verb} set in ${where}. Add a value there and send again.`;
}

class BodyError extends Error {}

function buildBody(body: RequestBody | undefined, working: WorkingRequest, resolve: (t: string) => string): WireBody {
  switch (body?.mode) {
    case 'json':
    case 'text':
    case 'xml': {
      const text = resolve(working.body);
      return text.trim() === '' ? { kind: 'none' } : { kind: 'text', text };
    }
    case 'form':
      return { kind: 'form', fields: enabledPairs(body.form).map(([k, v]) => [resolve(k), resolve(v)]) };
    case 'multipart': {
      const parts: WirePart[] = (body.multipart ?? [])
        .filter((row) => row && row.enabled && row.key !== '')
        .map((row) => {
          const part: WirePart =
            row.kind === 'file'
              ? { name: resolve(row.key), filePath: resolve(row.value ?? '') }
              : { name: resolve(row.key), text: resolve(row.value ?? '') };
          if (row.contentType) part.contentType = row.contentType;
          return part;
        });
      return { kind: 'multipart', parts };
    }
    case 'binary': {
      const path = resolve(body.binaryPath ?? '');
      if (path === '') throw new BodyError('Binary body has no file selected');
      return { kind: 'file', path };
    }
    case 'graphql': {
      const graphql = body.graphql ?? { query: '', variables: '' };
      const variablesText = resolve(graphql.variables ?? '');
      let variables: unknown = {};
      if (variablesText.trim() !== '') {
        try {
          variables = JSON.parse(variablesText);
        } catch {
          throw new BodyError('GraphQL variables are not valid JSON');
        }
      }
      const payload: Record<string, unknown> = { query: resolve(graphql.query ?? ''), variables };
      const operationName = resolve(graphql.operationName ?? '');
      if (operationName !== '') payload.operationName = operationName;
      return { kind: 'text', text: JSON.stringify(payload) };
    }
    default:
      return { kind: 'none' };
  }
}

/**
 * One pass of the pipeline. Answers the result, or, when the token flow must
 * run first, the status that asked for it with the first response.
 */
export async function runRequest(
  context: RunContext,
  services: PipelineServices,
  scope: VariableScope,
  allowTokenFlow: boolean,
  missing: Set<string>,
  useSendMain = true,
): Promise<PassAnswer> {
  const logs: LogLine[] = [];
  const tests: TestRecord[] = [];
  const doc = context.request.data;
  const project = context.project;
  const signal = context.signal;
  const cancelled = () => signal?.aborted === true;

  const finish = (fields: Partial<RunResult>, retryStatus?: number): PassAnswer => {
    const secrets = secretsForMasking(context, scope);
    const result: RunResult = { ...emptyResult(), ...fields, logs, tests };
    result.logs = logs.map((line) => ({ level: line.level, message: maskSecrets(line.message, secrets) }));
    result.tests = tests.map((test) =>
      test.error === undefined ? { ...test } : { ...test, error: maskSecrets(test.error, secrets) },
    );
    if (result.wire) result.wire = maskWireRequest(result.wire, secrets);
    if (result.error) result.error = { ...result.error, message: maskSecrets(result.error.message, secrets) };
    return retryStatus === undefined ? { result } : { result, retryStatus };
  };
  const stop = (error: RunError, wire?: WireRequest) => finish(wire ? { kind: 'error', error, wire } : { kind: 'error', error });
  const aborted = () => finish({ kind: 'aborted', error: { ...CANCELLED } });
  const warn = (message: string) => logs.push({ level: 'warn', message });
  const resolve = (text: string) => {
    const resolution = scope.resolve(text);
    for (const name of resolution.missing) missing.add(name);
    return resolution.value;
  };
  const unusable = (text: string): string[] => {
    const names = unresolvedVariables(text, scope);
    for (const name of scope.missingVariables(text)) missing.add(name);
    return names;
  };

  // 1-2. The working request and the pre-request scripts.
  const working: WorkingRequest = {
    method: doc.method,
    url: doc.url,
    headers: enabledPairs(doc.headers),
    body: doc.body?.raw ?? '',
    bodyChanged: false,
  };
  try {
    const failure = await runPhaseScripts('pre', context, scope, working, undefined, logs, tests);
    if (cancelled()) return aborted();
    if (failure) return stop(failure);
  } catch (err) {
    return stop({ kind: 'other', message: messageOf(err) });
  }

  // 3. The base must resolve.
  const parts = splitUrl(working.url);
  const unsetInBase = unresolvedVariables(parts.base, scope);
  if (unsetInBase.length > 0) {
    for (const name of unsetInBase) missing.add(name);
    return stop({ kind: 'invalid_request', message: baseMessage(unsetInBase, context) });
  }

  // 4. Path parameters.
  const pathValues: Record<string, string> = {};
  for (const name of pathParamNames(parts.base)) {
    const row = (doc.pathParams ?? []).find((r) => r && r.enabled && r.key === name);
    if (row) pathValues[name] = resolve(row.value ?? '');
    else missing.add(`:${name}`);
  }
  const base = resolve(fillPathParams(parts.base, pathValues));

  // 5. Query.
  const rows = (doc.params ?? []).length > 0 ? (doc.params ?? []).filter((r) => r && r.enabled && r.key !== '') : parseQuery(parts.query);
  const queryRows: { key: string; value: string; enabled: boolean }[] = [];
  for (const row of rows) {
    const names = unusable(row.value ?? '');
    if (names.length > 0) {
      warn(`Query param ${row.key} not sent: ${names.map((n) => `{{${n}}}`).join(', ')} is undefined or empty`);
      continue;
    }
    queryRows.push({ key: resolve(row.key), value: resolve(row.value ?? ''), enabled: true });
  }
  const query = serializeQuery(queryRows);
  const url = query === '' ? base : `${base}?${query}`;

  // 6. Scheme.
  if (!hasScheme(url)) return stop({ kind: 'invalid_request', message: `URL must start with http:// or https:// (got "${url}")` });

  // 7. Headers.
  const headerRows = mergeHeaders([
    working.headers.map(([key, value]) => ({ key, value, enabled: true })),
    ...[...context.folders].reverse().map((f) => f.data.headers),
    context.collection?.data.headers,
    project.headers,
  ]);
  const headers: HeaderPair[] = [];
  for (const row of headerRows) {
    const names = unusable(row.value ?? '');
    if (names.length > 0) {
      warn(`Header ${row.key} not sent: ${names.map((n) => `{{${n}}}`).join(', ')} is undefined or empty`);
      continue;
    }
    headers.push([resolve(row.key), resolve(row.value ?? '')]);
  }
  const contentType = DEFAULT_CONTENT_TYPES[doc.body?.mode ?? 'none'];
  if (contentType && !headers.some(([name]) => name.toLowerCase() === 'content-type')) {
    headers.push(['Content-Type', contentType]);
  }

  // 8. Body.
  let body: WireBody;
  try {
    body = buildBody(doc.body, working, resolve);
  } catch (err) {
    if (err instanceof BodyError) return stop({ kind: 'invalid_request', message: err.message });
    throw err;
  }

  // 9. Settings.
  const projectSettings = project.settings ?? ({} as Partial<typeof project.settings>);
  const own = doc.settings ?? {};
  const settings: WireSettings = {
    timeoutMs: own.timeoutMs ?? projectSettings.defaultTimeoutMs,
    followRedirects: own.followRedirects ?? projectSettings.followRedirects,
    maxRedirects: own.maxRedirects ?? projectSettings.maxRedirects,
    verifyTls: own.verifyTls ?? projectSettings.verifyTls,
    caCertPath: projectSettings.caCertPath || null,
    proxyUrl: projectSettings.proxyUrl || null,
  };

  // 10. Authentication.
  const authChain: (AuthConfig | undefined)[] = [
    doc.auth,
    ...[...context.folders].reverse().map((f) => f.data.auth),
    context.collection?.data.auth ?? { type: 'inherit' },
    project.auth,
  ];
  let authed: { url: string; headers: HeaderPair[] };
  try {
    authed = await applyAuth({ url, headers }, effectiveAuth(authChain), {
      scope,
      warn,
      send: services.send,
      now: services.now,
      projectId: context.projectId,
      defaults: settings,
    });
  } catch (err) {
    if (cancelled()) return aborted();
    return stop({ kind: 'auth', message: messageOf(err) });
  }
  if (cancelled()) return aborted();

  // 11. The wire request.
  const wire = buildWireRequest(
    { projectId: context.projectId, method: working.method.toUpperCase(), url: authed.url, headers: authed.headers, body },
    settings,
  );
  wire.sendCookies = own.sendCookies ?? true;
  wire.storeCookies = own.storeCookies ?? true;

  // 12. Confirmation.
  const env = context.environment;
  const guarded = project.settings?.confirmMutationsIn ?? [];
  if (env && !UNGUARDED_METHODS.has(wire.method) && guarded.includes(env.kind)) {
    const agreed = await untilAborted(
      services.confirmMutation({
        method: wire.method,
        url: maskUrl(wire.url, secretsForMasking(context, scope)),
        environmentName: env.name,
        environmentKind: env.kind,
        requestName: context.request.name,
        ...(signal ? { signal } : {}),
      }),
      signal,
      () => false,
    );
    if (cancelled()) return aborted();
    if (!agreed) return finish({ kind: 'aborted' });
  }
  if (cancelled()) return aborted();

  // 13. Send.
  const sender = useSendMain && services.sendMain ? services.sendMain : services.send;
  const answer = await sender(wire);
  if (answer.err) {
    return finish({ kind: answer.err.kind === 'cancelled' ? 'aborted' : 'error', wire, error: { kind: answer.err.kind, message: answer.err.message } });
  }
  const response = answer.ok;

  // 14. The token flow comes first when the status asks for it.
  if (allowTokenFlow && tokenFlowApplies(project.tokenFlow, response.status, false)) {
    return finish({ kind: 'ok', wire, response }, response.status);
  }

  // 15. Post-response scripts, extractors, assertions, the automatic status test.
  let postError: RunError | undefined;
  try {
    postError = await runPhaseScripts('post', context, scope, working, response, logs, tests);
  } catch (err) {
    postError = { kind: 'other', message: messageOf(err) };
  }
  applyExtractors(doc.extractors, response, scope, {
    hasEnvironment: context.environment !== undefined,
    hasCollection: context.collection !== undefined,
    warn,
  });
  tests.push(...runAssertions(doc.assertions, response, resolve));
  const automatic = statusNotErrorTest(doc.assertions, response, resolve);
  if (automatic) tests.push(automatic);

  // 16.
  return finish(postError ? { kind: 'error', wire, response, error: postError } : { kind: 'ok', wire, response });
}

// ---- the whole run --------------------------------------------------------------------

/** A run: one pass, and when the status asks for it the token flow and one retry. Never rejects. */
export async function sendWithTokenFlow(context: RunContext, services: PipelineServices): Promise<RunResult> {
  const started = services.now();
  const scope = makeVariableScope({
    globals: context.globals,
    project: context.project.variables,
    collection: context.collection?.data.variables,
    environment: context.environment?.variables,
    runtime: context.runtime,
    secretValues: context.secretValues,
    now: services.now,
  });
  const missing = new Set<string>();
  let result: RunResult;
  try {
    const first = await runRequest(context, services, scope, true, missing);
    result = first.result;
    const flow = context.project.tokenFlow;
    if (first.retryStatus !== undefined && flow) {
      const outcome = await runTokenFlow(flow, {
        scope,
        runSaved: async (nodeId: string): Promise<TokenFlowResponse> => {
          const part = services.findRequest(nodeId);
          if (!part) return { status: 0, headers: [], body: '', error: 'Token flow request not found' };
          const pass = await runRequest({ ...context, ...part }, services, scope, false, missing, false);
          const response = pass.result.response;
          if (!response) return { status: 0, headers: [], body: '', error: pass.result.error?.message || 'Token request failed' };
          return { status: response.status, headers: response.headers, body: response.bodyText ?? '' };
        },
      });
      if (context.signal?.aborted) {
        result = { ...first.result, kind: 'aborted', error: { ...CANCELLED } };
      } else if (outcome.ok) {
        result = (await runRequest(context, services, scope, false, missing)).result;
      } else {
        const message = maskSecrets(outcome.error || 'Token flow failed', secretsForMasking(context, scope));
        result = { ...first.result, kind: 'error', error: { kind: 'token_flow', message } };
      }
    }
  } catch (err) {
    result = { ...emptyResult(), error: { kind: 'other', message: maskSecrets(messageOf(err), secretsForMasking(context, scope)) } };
  }
  return {
    ...result,
    variableChanges: scope.changes,
    missingVariables: [...missing],
    durationMs: Math.max(0, services.now() - started),
  };
}

