// The Tests section's lists: assertion kinds with their operators and
// placeholders, kind changes, and removing entries.
import type { Assertion, AssertionKind, Extractor, RequestData } from '../shell/documents';
import { newAssertion, newExtractor } from '../shell/documents';

export const ASSERTION_GROUPS: readonly { label: string; kinds: readonly { kind: AssertionKind; label: string }[] }[] = [
  {
    label: 'Response',
    kinds: [
      { kind: 'status', label: 'Status' },
      { kind: 'responseTime', label: 'Response time' },
      { kind: 'bodyContains', label: 'Body contains' },
      { kind: 'jsonSchema', label: 'JSON schema' },
    ],
  },
  {
    label: 'JSON body',
    kinds: [
      { kind: 'jsonExists', label: 'JSON path exists' },
      { kind: 'jsonValue', label: 'JSON path value' },
      { kind: 'jsonLength', label: 'JSON array length' },
    ],
  },
  { label: 'Headers', kinds: [{ kind: 'header', label: 'Header' }] },
];

export const STATUS_OPS = [
  { value: 'equals', label: 'is' },
  { value: 'notEquals', label: 'is not' },
  { value: 'range', label: 'is in range' },
  { value: 'oneOf', label: 'is one of' },
] as const;

export const JSON_VALUE_OPS = [
  { value: 'equals', label: 'equals' },
  { value: 'notEquals', label: 'does not equal' },
  { value: 'contains', label: 'contains' },
  { value: 'matches', label: 'matches regex' },
  { value: 'greaterThan', label: 'is greater than' },
  { value: 'lessThan', label: 'is less than' },
] as const;

export const JSON_LENGTH_OPS = [
  { value: 'equals', label: 'is' },
  { value: 'atLeast', label: 'is at least' },
  { value: 'atMost', label: 'is at most' },
] as const;

export const HEADER_OPS = [
  { value: 'exists', label: 'exists' },
  { value: 'equals', label: 'equals' },
  { value: 'contains', label: 'contains' },
] as const;

/** The placeholder of an assertion's expected value. */
export function valuePlaceholder(a: Assertion): string {
  switch (a.kind) {
    case 'status':
      return a.op === 'range' ? '2xx or 200-299' : a.op === 'oneOf' ? '200, 201' : '200';
    case 'responseTime':
      return '500';
    case 'bodyContains':
      return 'text in the body';
    case 'jsonValue':
      return a.op === 'matches' ? '^tok-\\d+$' : '';
    case 'jsonLength':
      return '1';
    case 'header':
      return 'application/json';
    default:
      return '';
  }
}

/** The assertion replaced by the new kind's default, keeping its id and enabled state. */
export function changeAssertionKind(a: Assertion, kind: AssertionKind): Assertion {
  if (a.kind === kind) return a;
  return { ...newAssertion(kind), id: a.id, enabled: a.enabled };
}

/** The document with its assertions replaced; an empty list is removed. */
export function withAssertions(doc: RequestData, assertions: Assertion[]): RequestData {
  const { assertions: _old, ...rest } = doc;
  return assertions.length === 0 ? rest : { ...rest, assertions };
}

/** The document with its extractors replaced; an empty list is removed. */
export function withExtractors(doc: RequestData, extractors: Extractor[]): RequestData {
  const { extractors: _old, ...rest } = doc;
  return extractors.length === 0 ? rest : { ...rest, extractors };
}

export function addAssertion(doc: RequestData): RequestData {
  return withAssertions(doc, [...(doc.assertions ?? []), newAssertion('status')]);
}

export function addExtractor(doc: RequestData): RequestData {
  return withExtractors(doc, [...(doc.extractors ?? []), newExtractor()]);
}

export const EXTRACTOR_SOURCES = [
  { value: 'body', label: 'JSON path', placeholder: 'data.token' },
  { value: 'header', label: 'Header', placeholder: 'X-Auth-Token' },
  { value: 'cookie', label: 'Cookie', placeholder: 'session' },
  { value: 'status', label: 'Status code', placeholder: '' },
] as const;

export const EXTRACTOR_SCOPES = [
  { value: 'runtime', label: 'Runtime' },
  { value: 'environment', label: 'Environment' },
  { value: 'collection', label: 'Collection' },
  { value: 'global', label: 'Global' },
] as const;
