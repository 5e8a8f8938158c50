// The request editor's rules that need no screen: the method menu and what a
// protocol switch does to the body, the section strip with its badges, the
// numeric settings, and recognising a pasted curl command.
import type { RequestData, RequestProtocol, RequestSettings } from '../shell/documents';
import { pathParamNames } from '../execution';

export const HTTP_METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'] as const;

/** A typed method as it is stored: upper case, only A-Z, 0-9, "_" and "-"; null when nothing is left. */
export function cleanCustomMethod(answer: string | null | undefined): string | null {
  if (answer === null || answer === undefined) return null;
  const method = answer.toUpperCase().replace(/[^A-Z0-9_-]/g, '');
  return method === '' ? null : method;
}

export type MethodChoice = { protocol: 'http'; method: string } | { protocol: Exclude<RequestProtocol, 'http'> };

export const NEW_GRAPHQL_QUERY = 'query {\n  \n}';

/** The document after choosing a method or protocol in the menu; the body follows a switch to or from GraphQL. */
export function chooseMethod(doc: RequestData, choice: MethodChoice): RequestData {
  if (choice.protocol === 'http') {
    const body = doc.body.mode === 'graphql' ? { ...doc.body, mode: 'json' as const } : doc.body;
    return { ...doc, protocol: 'http', method: choice.method, body };
  }
  if (choice.protocol === 'graphql') {
    const graphql = doc.body.graphql ?? { query: NEW_GRAPHQL_QUERY, variables: '{}' };
    return { ...doc, protocol: 'graphql', method: 'POST', body: { ...doc.body, mode: 'graphql', graphql } };
  }
  return { ...doc, protocol: choice.protocol, method: 'GET' };
}

/** What the method button shows. */
export function methodLabel(doc: Pick<RequestData, 'protocol' | 'method'>): string {
  if (doc.protocol === 'graphql') return 'GQL';
  if (doc.protocol === 'ws') return 'WS';
  if (doc.protocol === 'sse') return 'SSE';
  return doc.method;
}

export type SectionId = 'params' | 'headers' | 'auth' | 'messages' | 'body' | 'scripts' | 'tests' | 'settings' | 'docs';

export interface Section {
  id: SectionId;
  label: string;
  badge?: string;
}

const keyed = (rows: readonly { key: string; enabled: boolean }[] | undefined) =>
  (rows ?? []).filter((r) => r.enabled && r.key !== '').length;

const count = (n: number) => (n > 0 ? String(n) : undefined);

/** The sections the document shows, in order, with their badges. */
export function requestSections(doc: RequestData): Section[] {
  const ws = doc.protocol === 'ws';
  const sections: Section[] = [
    { id: 'params', label: 'Params', badge: count(keyed(doc.params) + pathParamNames(doc.url).length) },
    { id: 'headers', label: 'Headers', badge: count(keyed(doc.headers)) },
    { id: 'auth', label: 'Auth', badge: doc.auth?.type === 'inherit' ? undefined : '•' },
  ];
  if (ws) sections.push({ id: 'messages', label: 'Messages', badge: count(doc.wsMessages?.length ?? 0) });
  else {
    const scripts = [doc.scripts?.pre, doc.scripts?.post].filter((s) => (s ?? '').trim() !== '').length;
    const checks =
      (doc.assertions ?? []).filter((a) => a.enabled).length + (doc.extractors ?? []).filter((x) => x.enabled).length;
    sections.push(
      {
        id: 'body',
        label: doc.protocol === 'graphql' ? 'Query' : 'Body',
        badge: doc.body?.mode === 'none' ? undefined : '•',
      },
      { id: 'scripts', label: 'Scripts', badge: count(scripts) },
      { id: 'tests', label: 'Tests', badge: count(checks) },
    );
  }
  sections.push({ id: 'settings', label: 'Settings' }, { id: 'docs', label: 'Docs' });
  return sections;
}

export function initialSection(doc: RequestData): SectionId {
  if (doc.protocol === 'ws') return 'messages';
  return doc.body?.mode === 'none' ? 'params' : 'body';
}

/**
 * A number field's entry for a whole-number setting: undefined when cleared
 * (the project default applies), the number for a whole non-negative entry,
 * null for anything else, which is not stored.
 */
export function wholeNumberEntry(text: string): number | undefined | null {
  const trimmed = text.trim();
  if (trimmed === '') return undefined;
  const n = Number(trimmed);
  return Number.isSafeInteger(n) && n >= 0 ? Math.abs(n) : null;
}

/** The settings with one field set, or removed when the value is undefined (never stored as null). */
export function withSetting<K extends keyof RequestSettings>(
  settings: RequestSettings | undefined,
  key: K,
  value: RequestSettings[K] | undefined,
): RequestSettings {
  const next: RequestSettings = { ...(settings ?? {}) };
  if (value === undefined) delete next[key];
  else next[key] = value;
  return next;
}

const CURL_START = /^\s*curl\s/i;

export function isCurlCommand(text: string): boolean {
  return CURL_START.test(text);
}

/** The toast after a curl import. */
export function curlImportedText(warnings: readonly { message: string }[]): string {
  if (warnings.length === 0) return 'Imported cURL command';
  const n = warnings.length;
  return `Imported cURL with ${n} ${n === 1 ? 'note' : 'notes'}: ${warnings[0]!.message}`;
}
