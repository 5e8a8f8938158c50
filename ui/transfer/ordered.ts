// The one writer of documents whose keys are sorted: members of every object
// in UTF-16 code-unit order, at every depth. Plain JavaScript objects cannot
// hold that order (integer-like keys such as "9" and "10" always come first),
// so the order is applied while writing, never stored in an object.
import { isRecord } from './read';

/** Compares two texts by UTF-16 code units. */
export function compareCodeUnits(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

function sortedKeys(record: Record<string, unknown>): string[] {
  // The default sort compares texts by UTF-16 code units.
  return Object.keys(record)
    .filter((k) => record[k] !== undefined)
    .sort();
}

function presentKeys(record: Record<string, unknown>): string[] {
  return Object.keys(record).filter((k) => record[k] !== undefined);
}

/**
 * A copy whose objects list their members in code-unit order, recursively;
 * the values of members named in `keep` are copied without reordering.
 * (An object still lists integer-like keys first: write it with
 * `orderedJson` or `orderedYaml` for the exact order.)
 */
export function sortKeysDeep<T>(value: T, keep: ReadonlySet<string> | readonly string[] = []): T {
  const keepSet = keep instanceof Set ? keep : new Set(keep as readonly string[]);
  const walk = (v: unknown, sort: boolean): unknown => {
    if (Array.isArray(v)) return v.map((item) => walk(item, sort));
    if (isRecord(v)) {
      const out: Record<string, unknown> = {};
      for (const k of sort ? sortedKeys(v) : presentKeys(v)) {
        if (k === '__proto__') continue;
        out[k] = walk(v[k], sort && !keepSet.has(k));
      }
      return out;
    }
    return v;
  };
  return walk(value, true) as T;
}

export interface OrderedOptions {
  /** Members whose values keep their own key order. */
  keep?: ReadonlySet<string> | readonly string[];
}

function keepSetOf(options: OrderedOptions): ReadonlySet<string> {
  const keep = options.keep ?? [];
  return keep instanceof Set ? keep : new Set(keep as readonly string[]);
}

function scalarJson(v: unknown): string | undefined {
  if (v === null) return 'null';
  switch (typeof v) {
    case 'string':
      return JSON.stringify(v);
    case 'number':
      return Number.isFinite(v) ? String(v) : 'null';
    case 'boolean':
      return v ? 'true' : 'false';
    default:
      return undefined;
  }
}

/**
 * JSON text with keys sorted in code-unit order (members under `keep` keys
 * keep their order). `indent` 0 gives compact text; otherwise the layout of
 * `JSON.stringify` with that indentation. Undefined members are left out,
 * like `JSON.stringify`.
 */
export function orderedJson(value: unknown, indent = 0, options: OrderedOptions = {}): string {
  const keep = keepSetOf(options);
  const breaks: string[] = [];
  const br = (depth: number) => (breaks[depth] ??= indent ? `\n${' '.repeat(indent * depth)}` : '');
  const colon = indent ? ': ' : ':';
  let out = '';
  const write = (input: unknown, sort: boolean, depth: number): void => {
    let v = input;
    if (isRecord(v) && typeof (v as { toJSON?: unknown }).toJSON === 'function') v = (v as { toJSON: () => unknown }).toJSON();
    const scalar = scalarJson(v);
    if (scalar !== undefined) {
      out += scalar;
      return;
    }
    if (Array.isArray(v)) {
      if (v.length === 0) {
        out += '[]';
        return;
      }
      const inner = br(depth + 1);
      out += '[';
      for (let i = 0; i < v.length; i++) {
        out += i === 0 ? inner : `,${inner}`;
        const item: unknown = v[i];
        if (item === undefined || typeof item === 'function' || typeof item === 'symbol') out += 'null';
        else write(item, sort, depth + 1);
      }
      out += `${br(depth)}]`;
      return;
    }
    if (isRecord(v)) {
      const keys = Object.keys(v);
      if (sort) keys.sort();
      const inner = br(depth + 1);
      let first = true;
      for (const k of keys) {
        const child = v[k];
        if (child === undefined || typeof child === 'function' || typeof child === 'symbol') continue;
        out += first ? `{${inner}` : `,${inner}`;
        first = false;
        out += JSON.stringify(k) + colon;
        write(child, sort && !keep.has(k), depth + 1);
      }
      out += first ? '{}' : `${br(depth)}}`;
      return;
    }
    out += 'null';
  };
  write(value, true, 0);
  return out;
}

/** The compact JSON text of the value with keys sorted at every depth; equal documents give equal texts. */
export function canonicalJson(value: unknown): string {
  return orderedJson(value, 0);
}

/** Words a YAML reader would take for something other than text. */
const YAML_WORDS = new Set(['true', 'false', 'yes', 'no', 'on', 'off', 'y', 'n', 'null']);
/** Text that may stand unquoted: a letter first, then words of letters, digits, "_", "/", "." and "-". */
const PLAIN = /^[A-Za-z][A-Za-z0-9_/.-]*(?: [A-Za-z0-9_/.-]+)*$/;

function yamlText(text: string): string {
  return PLAIN.test(text) && !YAML_WORDS.has(text.toLowerCase()) ? text : JSON.stringify(text);
}

function yamlScalar(v: unknown): string | undefined {
  if (v === null || v === undefined) return 'null';
  switch (typeof v) {
    case 'string':
      return yamlText(v);
    case 'number':
      return Number.isFinite(v) ? String(v) : 'null';
    case 'boolean':
      return v ? 'true' : 'false';
    default:
      if (Array.isArray(v)) return v.length === 0 ? '[]' : undefined;
      if (isRecord(v)) {
        for (const k in v) if (Object.hasOwn(v, k) && v[k] !== undefined) return undefined;
        return '{}';
      }
      return 'null';
  }
}

/**
 * YAML text with keys sorted in code-unit order (members under `keep` keys
 * keep their order): block style, 2-space indentation, no anchors or aliases,
 * no line folding (text that cannot stand plain is written double-quoted on
 * one line).
 */
export function orderedYaml(value: unknown, options: OrderedOptions = {}): string {
  const keep = keepSetOf(options);
  let out = '';
  const pads: string[] = [];
  const padOf = (n: number) => (pads[n] ??= ' '.repeat(n));
  const mapping = (record: Record<string, unknown>, indent: number, first: string, sort: boolean): void => {
    const pad = padOf(indent);
    const keys = sort ? sortedKeys(record) : presentKeys(record);
    keys.forEach((key, i) => {
      const v = record[key];
      const lead = `${i === 0 ? first : pad}${yamlText(key)}:`;
      const scalar = yamlScalar(v);
      if (scalar !== undefined) out += `${lead} ${scalar}\n`;
      else {
        out += `${lead}\n`;
        node(v, indent + 2, sort && !keep.has(key));
      }
    });
  };
  const sequence = (list: unknown[], indent: number, first: string, sort: boolean): void => {
    const pad = padOf(indent);
    list.forEach((item, i) => {
      const lead = `${i === 0 ? first : pad}- `;
      const scalar = yamlScalar(item);
      if (scalar !== undefined) out += `${lead}${scalar}\n`;
      else if (Array.isArray(item)) sequence(item, indent + 2, lead, sort);
      else mapping(item as Record<string, unknown>, indent + 2, lead, sort);
    });
  };
  const node = (v: unknown, indent: number, sort: boolean): void => {
    const pad = padOf(indent);
    if (Array.isArray(v)) sequence(v, indent, pad, sort);
    else mapping(v as Record<string, unknown>, indent, pad, sort);
  };
  const top = yamlScalar(value);
  if (top !== undefined) return `${top}\n`;
  node(value, 0, true);
  return out;
}
