// Reading untrusted input: the tolerant value readers every importer uses, so
// that a member of the wrong type reads as empty instead of throwing, the
// issue record with its sink, and the few guards that keep input keys away
// from object prototypes.
import { load, CORE_SCHEMA } from 'js-yaml';
import { isRecord, type UnknownRecord } from './record';

export type ImportSeverity = 'unsupported' | 'lossy' | 'info';

export interface ImportIssue {
  /** Where in the input the point arises. */
  path: string;
  message: string;
  severity: ImportSeverity;
}

export interface IssueSink {
  /** The issues in the order they were first added. */
  readonly list: ImportIssue[];
  add(path: string, message: string, severity: ImportSeverity): void;
}

/** An issue sink over an empty list; a repeat of an issue already added is dropped. */
export function makeIssueSink(): IssueSink {
  const list: ImportIssue[] = [];
  const seen = new Set<string>();
  return {
    list,
    add(path, message, severity) {
      const key = `${severity}\u0000${path}\u0000${message}`;
      if (seen.has(key)) return;
      seen.add(key);
      list.push({ path, message, severity });
    },
  };
}

export { isRecord, type UnknownRecord } from './record';

/** The value when it is an array, else an empty list. */
export function listOf(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

/** Strings as they are, numbers and booleans as their text, anything else the fallback. */
export function textOf(value: unknown, fallback = ''): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  return fallback;
}

/** `textOf`, or undefined when that is empty. */
export function optionalText(value: unknown): string | undefined {
  const text = textOf(value);
  return text === '' ? undefined : text;
}

/** Strings as they are, null or absent as "", anything else as 2-space JSON. */
export function jsonText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  return JSON.stringify(value, null, 2) ?? '';
}

/** An own member of a record, never one reached through its prototype. */
export function member(record: unknown, key: string): unknown {
  if (!isRecord(record) || !Object.prototype.hasOwnProperty.call(record, key)) return undefined;
  return record[key];
}

/** The own keys of a record that may be copied into an object built here. */
export function safeKeys(record: UnknownRecord): string[] {
  return Object.keys(record).filter((k) => k !== '__proto__');
}

/** A deep copy of a JSON-like value (faster than structuredClone for documents); own "__proto__" keys stay data. */
export function cloneJson<T>(value: T): T {
  if (value === null || typeof value !== 'object') return value;
  if (Array.isArray(value)) {
    const out = new Array<unknown>(value.length);
    for (let i = 0; i < value.length; i++) out[i] = cloneJson(value[i]);
    return out as T;
  }
  const out: Record<string, unknown> = {};
  const record = value as Record<string, unknown>;
  for (const key of Object.keys(record)) {
    const v = cloneJson(record[key]);
    if (key === '__proto__') Object.defineProperty(out, key, { value: v, enumerable: true, writable: true, configurable: true });
    else out[key] = v;
  }
  return out as T;
}

/** The text without one leading byte-order mark. */
export function stripBom(text: string): string {
  return text.charCodeAt(0) === 0xfeff ? text.slice(1) : text;
}

/** JSON.parse of the text without a leading byte-order mark; throws on bad JSON. */
export function parseJson(text: string): unknown {
  return JSON.parse(stripBom(text));
}

/** The largest number of aliases one YAML document may use. */
export const MAX_YAML_ALIASES = 10_000;

/** The largest number of values a YAML document may expand to through its aliases. */
export const MAX_YAML_EXPANDED_NODES = 5_000_000;

/**
 * The number of values the document holds once every alias is expanded,
 * counted over shared values once each; Infinity for a value that holds itself.
 */
function expandedSize(root: unknown): number {
  const sizes = new Map<object, number>();
  const open = new Set<object>();
  const size = (v: unknown): number => {
    if (typeof v !== 'object' || v === null) return 1;
    const known = sizes.get(v);
    if (known !== undefined) return known;
    if (open.has(v)) return Infinity;
    open.add(v);
    let total = 1;
    for (const child of Array.isArray(v) ? v : Object.values(v)) {
      total += size(child);
      if (total > MAX_YAML_EXPANDED_NODES) break;
    }
    open.delete(v);
    sizes.set(v, total);
    return total;
  };
  return size(root);
}

/**
 * One YAML document read with the core schema (no dates or other typed
 * values), later duplicate keys overriding earlier ones; aliases are capped in
 * number and in what they expand to.
 */
export function parseYaml(text: string): unknown {
  const value = load(stripBom(text), { schema: CORE_SCHEMA, json: true, maxAliases: MAX_YAML_ALIASES });
  if (expandedSize(value) > MAX_YAML_EXPANDED_NODES) {
    throw new Error(`aliases expand the document beyond ${MAX_YAML_EXPANDED_NODES} values`);
  }
  return value;
}

/** The message of a thrown value. */
export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (isRecord(err) && typeof err.message === 'string') return err.message;
  return String(err);
}
