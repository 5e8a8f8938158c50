// How the repository import names things: secret-looking names, the kind of
// environment a name points at, variable names, endpoint paths and keys, and
// the folder an endpoint is filed under.
import type { EnvironmentKind } from '../../shell/documents';

const SECRET_WORDS = /secret|token|password|passwd|private|signing|api[_-]?key/;
const PIN_PART = /(?:^|[_-])pin(?:$|[_-])/;
const NOT_SECRET = /public|client[_-]?id/;

/** True for a name that looks like it holds a credential. */
export function isSecretName(name: string): boolean {
  const lower = name.toLowerCase();
  return (SECRET_WORDS.test(lower) || PIN_PART.test(lower)) && !NOT_SECRET.test(lower);
}

const KIND_PARTS: ReadonlyArray<[EnvironmentKind, ReadonlySet<string>]> = [
  ['production', new Set(['PROD', 'PRODUCTION', 'LIVE'])],
  ['staging', new Set(['UAT', 'STAGING', 'STG', 'QA', 'TEST'])],
  ['development', new Set(['DEV', 'DEVELOPMENT'])],
  ['local', new Set(['LOCAL'])],
];

/** The kind of environment a variable or constant name points at. */
export function envKind(name: string): EnvironmentKind {
  const parts = name.toUpperCase().split(/[_.-]/);
  for (const [kind, words] of KIND_PARTS) if (parts.some((part) => words.has(part))) return kind;
  return 'other';
}

/** A variable name made from a function, header or value name: getAuthToken → auth_token. */
export function variableName(name: string): string {
  const out = name
    .replace(/^(?:get|read|load|fetch|resolve|select|current)(?=[A-Z])/, '')
    .replace(/^x[-_]/i, '')
    .replace(/([a-z0-9])([A-Z])/g, '$1_$2')
    .replace(/[^A-Za-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '')
    .toLowerCase();
  return out === '' ? 'value' : out;
}

/**
 * A path with its placeholders written as ":name" ({{name}}, ${a.b.name} and
 * {name} alike) and runs of "/" made one.
 */
export function normalizePath(path: string): string {
  return path
    .replace(/\{\{([A-Za-z0-9_]+)\}\}/g, ':$1')
    .replace(/\$\{([^{}]*)\}/g, (_, inner: string) => `:${lastDottedPart(inner)}`)
    .replace(/\{([A-Za-z0-9_]+)\}/g, ':$1')
    .replace(/\/{2,}/g, '/');
}

function lastDottedPart(expression: string): string {
  const parts = expression.trim().split('.');
  const last = (parts[parts.length - 1] ?? '').replace(/[^A-Za-z0-9_$]/g, '');
  return last === '' ? 'value' : last;
}

/**
 * The key two calls of one endpoint share: parameters as ":p", no /api or
 * /api/vN prefix, no query, no trailing "/", lower case.
 */
export function endpointKey(path: string): string {
  let key = normalizePath(path);
  const query = key.indexOf('?');
  if (query >= 0) key = key.slice(0, query);
  key = key
    .replace(/:[A-Za-z0-9_$]+/g, ':p')
    .replace(/^\/api(?:\/v\d+)?(?=\/|$)/, '')
    .replace(/\/+$/, '')
    .toLowerCase();
  return key === '' ? '/' : key;
}

const FEATURE_FOLDERS = new Set(['features', 'modules', 'screens', 'domains']);
const SERVICE_FOLDERS = new Set(['services', 'api', 'apis']);

/** The folder an endpoint found in this file is filed under. */
export function folderGroup(path: string): string {
  const segments = path.split('/');
  const fileName = segments.pop() ?? '';
  const dot = fileName.lastIndexOf('.');
  const stem = dot > 0 ? fileName.slice(0, dot) : fileName;
  for (let i = 0; i + 1 < segments.length; i++) {
    if (FEATURE_FOLDERS.has(segments[i]!)) return segments[i + 1]!;
  }
  if (stem !== 'index' && segments.some((segment) => SERVICE_FOLDERS.has(segment))) return stem;
  for (let i = segments.length - 1; i >= 0; i--) {
    if (segments[i] !== 'src' && segments[i] !== '') return segments[i]!;
  }
  return stem;
}
