// The repository plan: what discovery found, put in the shape the review
// shows (clients, environments with base URLs, variables by name only,
// shared headers, an authentication guess, endpoints, and the list of what
// the user still has to supply).
import type { EnvironmentKind } from '../../shell/documents';

import { isEnvFile, isSourceFile, isSpecFile } from './classes';
import type { DiscoveryState, EndpointDraft } from './discover';
import { envKind, isSecretName } from './naming';
import type { SourceIndex } from './sourceIndex';
import type { FileEntry, RepoEndpoint, RepoEnvironment, RepoHeader, RepoPlan, RepoVariable } from './types';

/** Variable names listed in one line of the missing information. */
export const MAX_LISTED_NAMES = 8;

const ENVIRONMENT_NAMES: Record<EnvironmentKind, string> = {
  production: 'Production',
  staging: 'Staging',
  development: 'Development',
  local: 'Local',
  other: 'Default',
};

/** Compares texts by UTF-16 code units, the same everywhere whatever the locale. */
export function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}


const NAME = '[A-Z][A-Z0-9_]*';
const SOURCE_PATTERNS: RegExp[] = [
  new RegExp(`process\\.env\\.(${NAME})(?![\\w$])`, 'g'),
  new RegExp(`import\\.meta\\.env\\.(${NAME})(?![\\w$])`, 'g'),
  new RegExp(`(?<![\\w$.])Config\\.([A-Z][A-Z0-9_]{2,})(?![\\w$])`, 'g'),
  /(?<![\w$])(EXPO_PUBLIC_[A-Z0-9_]*)(?![\w$])/g,
];
const ENV_IMPORT = /import\s+(?:type\s+)?\{([^}]*)\}\s*from\s*['"]@env['"]/g;
const ENV_LINE = new RegExp(`^[ \\t]*(${NAME})[ \\t]*=`, 'gm');
const UPPER_NAME = new RegExp(`^${NAME}$`);

/**
 * Environment-variable names found in the raw text of the files, in the
 * order received: name → "{path}:{line}" of its first place.
 */
export function environmentNames(files: readonly FileEntry[]): Map<string, string> {
  const names = new Map<string, string>();
  for (const file of files) {
    const found: [number, string][] = [];
    if (isEnvFile(file.path)) {
      for (const match of file.text.matchAll(ENV_LINE)) found.push([match.index, match[1]!]);
    } else if (isSourceFile(file.path)) {
      for (const pattern of SOURCE_PATTERNS) for (const match of file.text.matchAll(pattern)) found.push([match.index, match[1]!]);
      for (const match of file.text.matchAll(ENV_IMPORT)) {
        for (const piece of match[1]!.split(',')) {
          const name = piece.split(' as ')[0]!.trim();
          if (UPPER_NAME.test(name)) found.push([match.index, name]);
        }
      }
    } else {
      continue;
    }
    found.sort((a, b) => a[0] - b[0]);
    let line = 1;
    let counted = 0;
    for (const [index, name] of found) {
      for (let i = file.text.indexOf('\n', counted); i >= 0 && i < index; i = file.text.indexOf('\n', i + 1)) {
        line++;
        counted = i + 1;
      }
      if (!names.has(name)) names.set(name, `${file.path}:${line}`);
    }
  }
  return names;
}

/** Top-level string constants that look like a base URL: name → value. */
export function baseUrlConstants(index: SourceIndex): { name: string; value: string }[] {
  const out: { name: string; value: string }[] = [];
  for (const file of index.files) {
    for (const name of file.bindings.keys()) {
      if (!/url|base|host|endpoint|api/i.test(name)) continue;
      const value = index.evalTop(file, name);
      if (value.kind === 'string' && /^https?:\/\//.test(value.v)) out.push({ name, value: value.v });
    }
  }
  return out;
}

function listed(names: string[]): string {
  const shown = names.slice(0, MAX_LISTED_NAMES).join(', ');
  return names.length > MAX_LISTED_NAMES ? `${shown}, ...` : shown;
}

function finishEndpoint(draft: EndpointDraft): RepoEndpoint {
  return {
    id: draft.id,
    method: draft.method,
    path: draft.path,
    name: `${draft.method} ${draft.path}`,
    group: draft.group,
    query: [...draft.query],
    headers: [...draft.headers].map(([key, value]) => ({ key, value })),
    bodyMode: draft.bodyMode,
    bodyFields: [...draft.bodyFields].map(([key, example]) => ({ key, example })),
    auth: draft.auth,
    confidence: draft.confidence,
    sources: draft.sources,
    notes: [...draft.notes],
  };
}

export function assemblePlan(files: readonly FileEntry[], index: SourceIndex, state: DiscoveryState, projectName: string): RepoPlan {
  const baseVars = new Map(state.baseVars);

  // Clients, and the base variables their base URLs name.
  const clientRecords = [...index.clients.values()].filter((client) => client.kind !== 'rtk-base');
  const clients = clientRecords.map((client) => ({
    kind: client.kind as Exclude<typeof client.kind, 'rtk-base'>,
    name: client.name,
    file: client.file,
    line: client.line,
    ...(client.baseUrl !== undefined ? { baseUrl: client.baseUrl } : {}),
    headers: Object.fromEntries(client.headers),
    ...(client.timeoutMs !== undefined ? { timeoutMs: client.timeoutMs } : {}),
  }));
  for (const client of clientRecords) {
    const match = /^\{\{([A-Z][A-Z0-9_]*)\}\}/.exec(client.baseUrl ?? '');
    if (match && !baseVars.has(match[1]!)) baseVars.set(match[1]!, `${client.file}:${client.line}`);
  }

  // Shared headers: the clients' first, then those interceptors set.
  const headers: RepoHeader[] = [];
  const taken = new Set<string>();
  const addHeader = (key: string, value: string, source?: RepoHeader['source']) => {
    if (taken.has(key.toLowerCase())) return;
    taken.add(key.toLowerCase());
    headers.push({ key, value, ...(value.includes('{{') && isSecretName(key) ? { secret: true as const } : {}), ...(source ? { source } : {}) });
  };
  for (const client of clientRecords) {
    for (const [key, value] of client.headers) addHeader(key, value, { file: client.file, line: client.line, evidence: client.evidence });
  }
  for (const [key, value] of state.interceptorHeaders) if (key.toLowerCase() !== 'authorization') addHeader(key, value);

  // Environment variables that name a base URL for a known kind of environment.
  const envNames = environmentNames(files);
  for (const [name, place] of envNames) {
    if (/BASE|API|HOST|URL/.test(name) && envKind(name) !== 'other' && !baseVars.has(name)) baseVars.set(name, place);
  }

  // Variables, by name only: the first entry of a name wins.
  const variables = new Map<string, RepoVariable>();
  const addVariable = (key: string, secret: boolean, evidence: string, origin: RepoVariable['origin']) => {
    if (!variables.has(key)) variables.set(key, { key, secret, value: '', evidence, origin });
  };
  for (const [name, place] of envNames) if (!baseVars.has(name)) addVariable(name, isSecretName(name), place, 'env');
  for (const header of headers) {
    for (const match of header.value.matchAll(/\{\{([a-z0-9_]+)\}\}/g)) {
      addVariable(match[1]!, isSecretName(header.key) || isSecretName(match[1]!), `${header.key} header`, 'header');
    }
  }
  for (const name of state.runtime.keys()) addVariable(name, isSecretName(name), 'runtime value', 'runtime');

  // Environments: one per kind of base variable, else one from the constants.
  const constants = baseUrlConstants(index);
  const environments: RepoEnvironment[] = [];
  if (baseVars.size > 0) {
    const kinds = new Set<EnvironmentKind>();
    for (const name of baseVars.keys()) {
      const kind = envKind(name);
      if (kinds.has(kind)) continue;
      kinds.add(kind);
      environments.push({ name: ENVIRONMENT_NAMES[kind], kind, baseUrl: constants.find((c) => c.name === name)?.value ?? '', baseVar: name });
    }
  } else {
    const constant = constants.find((c) => /prod|live/i.test(c.name)) ?? constants[0];
    const kind = constant ? envKind(constant.name) : 'development';
    environments.push({ name: ENVIRONMENT_NAMES[kind], kind, baseUrl: constant?.value ?? '' });
  }

  // Endpoints, sorted by group, path and method.
  const endpoints = [...state.endpoints.values()]
    .map(finishEndpoint)
    .sort((a, b) => compareText(a.group, b.group) || compareText(a.path, b.path) || compareText(a.method, b.method));

  // Authentication, and a token flow when there is a login or refresh call.
  const auth: RepoPlan['auth'] = { kind: state.authEvidence !== undefined ? 'bearer' : 'none' };
  let tokenFlowWithoutLogin = false;
  if (state.authEvidence !== undefined) {
    auth.evidence = state.authEvidence;
    const refresh = endpoints.find((e) => /refresh/i.test(e.path));
    const login = endpoints.find((e) => e.method === 'POST' && /login|signin|sign-in|verify|token|otp/i.test(e.path));
    if (refresh || login) {
      auth.tokenFlow = {
        ...(login ? { loginEndpointId: login.id } : {}),
        ...(refresh ? { refreshEndpointId: refresh.id } : {}),
        refreshOn: [401],
        evidence: refresh?.sources[0]?.evidence ?? login?.sources[0]?.evidence ?? '',
      };
      tokenFlowWithoutLogin = !login;
    }
  }

  const groups: string[] = [];
  for (const endpoint of endpoints) if (!groups.includes(endpoint.group)) groups.push(endpoint.group);
  const duplicates = endpoints
    .filter((e) => e.sources.length > 1)
    .map((e) => ({ id: e.id, method: e.method, path: e.path, count: e.sources.length }));
  const specFiles = files.filter((file) => isSpecFile(file.path, file.text)).map((file) => file.path);

  // What the user still has to supply, in a fixed order.
  const missing: string[] = [...state.messages];
  if (state.reports > state.messages.size) missing.push(`${state.reports - state.messages.size} more requests could not be resolved.`);
  const dynamic = endpoints.filter((e) => e.confidence === 'unknown').length;
  if (dynamic > 0) missing.push(`${dynamic} endpoints have a dynamic path (confidence unknown). Review them before importing.`);
  if (state.hiddenBodies > 0) missing.push(`${state.hiddenBodies} POST/PUT/PATCH calls send a body that is not a visible literal; body fields are left empty.`);
  if (environments.some((e) => e.baseUrl === '')) missing.push('Base URLs are not in the source for every environment. Set base_url per environment.');
  const plain = [...variables.values()].filter((v) => !v.secret).map((v) => v.key);
  if (plain.length > 0) missing.push(`Values not in source (env values are never read): ${listed(plain)}.`);
  const secrets = [...variables.values()].filter((v) => v.secret).map((v) => v.key);
  if (secrets.length > 0) missing.push(`Secrets to enter yourself: ${listed(secrets)}.`);
  if (state.baseOverride !== undefined) missing.push(`Base URL is overridden at runtime (${state.baseOverride}); confirm the host for each environment.`);
  if (state.authEvidence === undefined) missing.push('No Authorization pattern found; choose auth per request.');
  if (tokenFlowWithoutLogin) missing.push('The login endpoint that returns the token is not confirmed.');
  for (const path of specFiles) missing.push(`OpenAPI spec found at ${path}: import it for response schemas.`);
  if (index.parseErrors > 0) missing.push(`${index.parseErrors} files could not be parsed and were skipped.`);

  return {
    projectName: projectName === '' ? 'Imported API' : projectName,
    stats: { files: files.length, parsed: index.parsed, parseErrors: index.parseErrors, endpoints: endpoints.length },
    clients,
    wrappers: [...state.wrappers.values()],
    environments,
    variables: [...variables.values()],
    headers,
    auth,
    endpoints,
    duplicates,
    groups,
    specFiles,
    missing,
  };
}
