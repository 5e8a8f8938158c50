// The one writer of documents whose keys are sorted: members of every object
// in UTF-16 code-unit order, at every depth. Plain JavaScript objects cannot
// hold that order (integer-like keys such as "9" and "10" always come first),
// so the order is applied while writing, never stored in an object.
import { isRecord } from './record';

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
  /** Leaves out own "__proto__" members, so the text is that of `sortKeysDeep` of the value. */
  dropProto?: boolean;
}

function keepSetOf(options: OrderedOptions): ReadonlySet<string> {
  const keep = options.keep ?? [];
  return keep instanceof Set ? keep : new Set(keep as readonly string[]);
}

/** How many pieces a sink holds before it joins them. */
const SINK_PIECES = 1_024;

/**
 * Collects a long text from many short pieces. The pieces wait in a list
 * that is joined into one flat text once it holds 1,024 pieces or 16K
 * characters, so the result is a list of flat texts rather than one chain of
 * millions of tiny strings. The list is reused from one join to the next
 * (emptying an array would give up its room), so writing a piece seldom
 * allocates anything.
 */
export class TextSink {
  private readonly chunks: string[] = [];
  private readonly parts: string[];
  private count = 0;
  private size = 0;

  /** `spare` holds lists of earlier sinks of the same writer; the sink takes one and gives it back when done. */
  constructor(private readonly spare: string[][] = []) {
    this.parts = spare.pop() ?? [];
  }

  put(piece: string): void {
    this.parts[this.count++] = piece;
    this.size += piece.length;
    if (this.count === SINK_PIECES || this.size > 16_384) this.flush();
  }

  private flush(): void {
    const { parts, count } = this;
    this.chunks.push(count === parts.length ? parts.join('') : parts.slice(0, count).join(''));
    this.count = 0;
    this.size = 0;
  }

  /** Puts text written beforehand: its pieces are flat already and join the result as they are. */
  putAll(pieces: readonly string[]): void {
    if (this.count > 0) this.flush();
    for (const piece of pieces) this.chunks.push(piece);
  }

  /** The text written, as flat pieces in order; the sink is done. */
  pieces(): string[] {
    if (this.count > 0 || this.chunks.length === 0) this.flush();
    this.spare.push(this.parts);
    return this.chunks;
  }
}

/**
 * A member's value written beforehand by the writer of the document it goes
 * in (`orderedJsonWriter` at the member's depth, or `member` of
 * `orderedYamlWriter` at the member's indentation); the writer puts its text
 * in place as it stands. A large document can so be written part by part,
 * each part dropped once written, instead of being held whole.
 */
export class Prewritten {
  constructor(readonly pieces: readonly string[]) {}
}

/** Remembers what short texts were written as; documents repeat the same keys many times. */
class TextMemo {
  private readonly known = new Map<string, string>();

  constructor(private readonly write: (text: string) => string) {}

  of(text: string): string {
    if (text.length > 40) return this.write(text);
    let out = this.known.get(text);
    if (out === undefined) {
      out = this.write(text);
      this.known.set(text, out);
    }
    return out;
  }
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
 * Sorts texts in place by UTF-16 code units. The members of an object are
 * few, so an insertion sort does, and unlike the built-in sort it makes no
 * working copy of the list.
 */
function sortTexts(list: string[]): string[] {
  if (list.length > 32) return list.sort();
  for (let i = 1; i < list.length; i++) {
    const item = list[i]!;
    let j = i - 1;
    while (j >= 0 && list[j]! > item) {
      list[j + 1] = list[j]!;
      j--;
    }
    list[j + 1] = item;
  }
  return list;
}

/** The keys a writer lists: sorted or as they stand, without `__proto__` when asked. */
function keysToWrite(record: Record<string, unknown>, sort: boolean, dropProto: boolean): string[] {
  const keys = Object.keys(record);
  if (dropProto) {
    const at = keys.indexOf('__proto__');
    if (at >= 0) keys.splice(at, 1);
  }
  // The default sort compares texts by UTF-16 code units too.
  return sort ? sortTexts(keys) : keys;
}

/**
 * JSON text with keys sorted in code-unit order (members under `keep` keys
 * keep their order). `indent` 0 gives compact text; otherwise the layout of
 * `JSON.stringify` with that indentation. Undefined members are left out,
 * like `JSON.stringify`.
 */
export function orderedJson(value: unknown, indent = 0, options: OrderedOptions = {}): string {
  return orderedJsonPieces(value, indent, options).join('');
}

/** `orderedJson` as the flat pieces it was written in, for a long text that travels on in pieces. */
export function orderedJsonPieces(value: unknown, indent = 0, options: OrderedOptions = {}): string[] {
  return orderedJsonWriter(indent, options)(value, 0);
}

/**
 * The writer of `orderedJsonPieces` for many values of one document: each
 * value is written as it stands `depth` levels down (its keys sorted).
 */
export function orderedJsonWriter(indent = 0, options: OrderedOptions = {}): (value: unknown, depth: number) => string[] {
  const keep = keepSetOf(options);
  const dropProto = options.dropProto === true;
  const breaks: string[] = [];
  const br = (depth: number) => (breaks[depth] ??= indent ? `\n${' '.repeat(indent * depth)}` : '');
  const colon = indent ? ': ' : ':';
  const keyText = new TextMemo((k) => JSON.stringify(k) + colon);
  const spare: string[][] = [];
  let out = new TextSink(spare);
  const write = (input: unknown, sort: boolean, depth: number): void => {
    if (input instanceof Prewritten) {
      out.putAll(input.pieces);
      return;
    }
    let v = input;
    if (isRecord(v) && typeof (v as { toJSON?: unknown }).toJSON === 'function') v = (v as { toJSON: () => unknown }).toJSON();
    const scalar = scalarJson(v);
    if (scalar !== undefined) {
      out.put(scalar);
      return;
    }
    if (Array.isArray(v)) {
      if (v.length === 0) {
        out.put('[]');
        return;
      }
      const inner = br(depth + 1);
      const next = `,${inner}`;
      out.put('[');
      for (let i = 0; i < v.length; i++) {
        out.put(i === 0 ? inner : next);
        const item: unknown = v[i];
        if (item === undefined || typeof item === 'function' || typeof item === 'symbol') out.put('null');
        else write(item, sort, depth + 1);
      }
      out.put(br(depth));
      out.put(']');
      return;
    }
    if (isRecord(v)) {
      const inner = br(depth + 1);
      const next = `,${inner}`;
      let first = true;
      for (const k of keysToWrite(v, sort, dropProto)) {
        const child = v[k];
        if (child === undefined || typeof child === 'function' || typeof child === 'symbol') continue;
        out.put(first ? `{${inner}` : next);
        first = false;
        out.put(keyText.of(k));
        write(child, sort && !keep.has(k), depth + 1);
      }
      if (first) out.put('{}');
      else {
        out.put(br(depth));
        out.put('}');
      }
      return;
    }
    out.put('null');
  };
  return (value, depth) => {
    const outer = out;
    out = new TextSink(spare);
    try {
      write(value, true, depth);
      return out.pieces();
    } finally {
      out = outer;
    }
  };
}

let canonicalWriter: ((value: unknown, depth: number) => string[]) | undefined;

/** The compact JSON text of the value with keys sorted at every depth; equal documents give equal texts. */
export function canonicalJson(value: unknown): string {
  canonicalWriter ??= orderedJsonWriter(0);
  return canonicalWriter(value, 0).join('');
}

/** Words a YAML reader would take for something other than text. */
const YAML_WORDS = new Set(['true', 'false', 'yes', 'no', 'on', 'off', 'y', 'n', 'null']);
/** Text that may stand unquoted: a letter first, then words of letters, digits, "_", "/", "." and "-". */
const PLAIN = /^[A-Za-z][A-Za-z0-9_/.-]*(?: [A-Za-z0-9_/.-]+)*$/;

function yamlText(text: string): string {
  // The words are short: longer text need not be lowered to be looked up.
  return PLAIN.test(text) && (text.length > 5 || !YAML_WORDS.has(text.toLowerCase())) ? text : JSON.stringify(text);
}

function yamlScalar(v: unknown): string {
  if (v === null || v === undefined) return 'null';
  switch (typeof v) {
    case 'string':
      return yamlText(v);
    case 'number':
      return Number.isFinite(v) ? String(v) : 'null';
    case 'boolean':
      return v ? 'true' : 'false';
    default:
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
  return orderedYamlPieces(value, options).join('');
}

/** `orderedYaml` as the flat pieces it was written in, for a long text that travels on in pieces. */
export function orderedYamlPieces(value: unknown, options: OrderedOptions = {}): string[] {
  return orderedYamlWriter(options).document(value);
}

/** The writer of `orderedYamlPieces` for many values of one document. */
export interface YamlWriter {
  /** The text of a whole document. */
  document(value: unknown): string[];
  /** The text that follows the key of a member written at `indent` spaces, from its ":" to the end of its value. */
  member(value: unknown, indent: number): string[];
}

export function orderedYamlWriter(options: OrderedOptions = {}): YamlWriter {
  const keep = keepSetOf(options);
  const dropProto = options.dropProto === true;
  const keyText = new TextMemo(yamlText);
  const spare: string[][] = [];
  let out = new TextSink(spare);
  const pads: string[] = [];
  const padOf = (n: number) => (pads[n] ??= ' '.repeat(n));
  const dashes: string[] = [];
  const dashOf = (n: number) => (dashes[n] ??= `${padOf(n)}- `);
  /** The members a mapping lists, in the order it lists them; none for an empty mapping. */
  const membersOf = (record: Record<string, unknown>, sort: boolean): string[] => {
    const keys = keysToWrite(record, sort, dropProto);
    for (const key of keys) if (record[key] === undefined) return keys.filter((k) => record[k] !== undefined);
    return keys;
  };
  const mapping = (record: Record<string, unknown>, keys: readonly string[], indent: number, first: string, sort: boolean): void => {
    const pad = padOf(indent);
    let lead = first;
    for (const key of keys) {
      const v = record[key];
      out.put(lead);
      lead = pad;
      out.put(keyText.of(key));
      memberValue(v, indent, sort && !keep.has(key));
    }
  };
  const memberValue = (v: unknown, indent: number, inner: boolean): void => {
    if (v instanceof Prewritten) out.putAll(v.pieces);
    else if (Array.isArray(v)) {
      if (v.length === 0) out.put(': []\n');
      else {
        out.put(':\n');
        sequence(v, indent + 2, padOf(indent + 2), inner);
      }
    } else if (isRecord(v)) {
      const members = membersOf(v, inner);
      if (members.length === 0) out.put(': {}\n');
      else {
        out.put(':\n');
        mapping(v, members, indent + 2, padOf(indent + 2), inner);
      }
    } else {
      out.put(': ');
      out.put(yamlScalar(v));
      out.put('\n');
    }
  };
  const sequence = (list: readonly unknown[], indent: number, first: string, sort: boolean): void => {
    for (let i = 0; i < list.length; i++) {
      const item = list[i];
      const lead = i === 0 ? `${first}- ` : dashOf(indent);
      if (Array.isArray(item)) {
        if (item.length === 0) {
          out.put(lead);
          out.put('[]\n');
        } else sequence(item, indent + 2, lead, sort);
      } else if (isRecord(item)) {
        const members = membersOf(item, sort);
        if (members.length === 0) {
          out.put(lead);
          out.put('{}\n');
        } else mapping(item, members, indent + 2, lead, sort);
      } else {
        out.put(lead);
        out.put(yamlScalar(item));
        out.put('\n');
      }
    }
  };
  const document = (value: unknown): void => {
    if (Array.isArray(value) && value.length > 0) sequence(value, 0, '', true);
    else if (isRecord(value) && membersOf(value, true).length > 0) mapping(value, membersOf(value, true), 0, '', true);
    else if (Array.isArray(value)) out.put('[]\n');
    else if (isRecord(value)) out.put('{}\n');
    else out.put(`${yamlScalar(value)}\n`);
  };
  const written = (write: () => void): string[] => {
    const outer = out;
    out = new TextSink(spare);
    try {
      write();
      return out.pieces();
    } finally {
      out = outer;
    }
  };
  return {
    document: (value) => written(() => document(value)),
    member: (value, indent) => written(() => memberValue(value, indent, true)),
  };
}
