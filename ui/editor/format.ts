// Pretty-printing of response bodies, the same on the page and in the format
// worker: JSON re-indented by two spaces, markup broken at tags and indented.

export type FormatKind = 'json' | 'xml' | 'html';
export type BodyKind = FormatKind | 'image' | 'binary' | 'text';

/** Bodies at least this long are formatted in the worker. */
export const WORKER_THRESHOLD = 200_000;

/** Characters per message between the page and the format worker. */
export const PIECE_CHARS = 256 * 1024;

/** Characters of a long JSON body's first lines, sent by the format worker before the rest is written. */
export const HEAD_CHARS = 32 * 1024;

export function isFormatKind(kind: string): kind is FormatKind {
  return kind === 'json' || kind === 'xml' || kind === 'html';
}

const TAG_GAP = />\s*</g;
const CLOSING_START = /^<\/[^>]+>/;
/** A whole line that is one opening tag: no comment, declaration, instruction or self-closing tag. */
const OPENING_LINE = /^<[^!?/][^>]*[^/]>$/;
const CLOSING_END = /<\/[^>]+>$/;

/**
 * Markup with a line break between every pair of adjacent tags and two blanks
 * of indentation per open element. Text stays on the line of its opening tag,
 * and an opening tag of one letter without attributes does not indent.
 */
export function formatMarkup(text: string): string {
  const lines = text.replace(TAG_GAP, '>\n<').split('\n');
  const out: string[] = new Array(lines.length);
  let depth = 0;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i]!.trim();
    if (CLOSING_START.test(line)) depth = Math.max(0, depth - 1);
    out[i] = '  '.repeat(depth) + line;
    if (OPENING_LINE.test(line) && !CLOSING_END.test(line)) depth++;
  }
  return out.join('\n');
}

/**
 * The body as the Pretty view shows it. JSON is parsed and written again with
 * two-space indentation (integer-like keys first, a repeated key keeps its last
 * value, numbers in their shortest form); throws on invalid JSON.
 */
export function formatBody(text: string, kind: string): string {
  if (kind === 'json') return JSON.stringify(JSON.parse(text), null, 2);
  if (kind === 'xml' || kind === 'html') return formatMarkup(text);
  return text;
}

/** Thrown inside `formatJsonHead` once enough lines are written. */
const ENOUGH = Symbol('enough');

/**
 * The first whole lines of `JSON.stringify(value, null, 2)` for a value from
 * `JSON.parse`, at least `min` characters of them (all of the text when it is
 * shorter), written without writing the rest: a long body's first lines can
 * be shown before the whole of it is formatted.
 */
export function formatJsonHead(value: unknown, min: number): string {
  const parts: string[] = [];
  let length = 0;
  const put = (text: string) => {
    parts.push(text);
    length += text.length;
  };
  const lineEnd = () => {
    put('\n');
    if (length >= min) throw ENOUGH;
  };
  const write = (v: unknown, indent: string): void => {
    if (v === null || typeof v !== 'object') {
      put(JSON.stringify(v));
      return;
    }
    const inner = indent + '  ';
    if (Array.isArray(v)) {
      if (v.length === 0) return put('[]');
      put('[');
      lineEnd();
      for (let i = 0; i < v.length; i++) {
        put(inner);
        write(v[i], inner);
        if (i < v.length - 1) put(',');
        lineEnd();
      }
      put(indent + ']');
      return;
    }
    const record = v as Record<string, unknown>;
    const keys = Object.keys(record);
    if (keys.length === 0) return put('{}');
    put('{');
    lineEnd();
    for (let i = 0; i < keys.length; i++) {
      put(`${inner}${JSON.stringify(keys[i])}: `);
      write(record[keys[i]!], inner);
      if (i < keys.length - 1) put(',');
      lineEnd();
    }
    put(indent + '}');
  };
  if (min <= 0) return '';
  try {
    write(value, '');
  } catch (stop) {
    if (stop !== ENOUGH) throw stop;
  }
  return parts.join('');
}

export function errorMessage(err: unknown): string {
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Cuts text into pieces of about `size` characters, each ending after a line break where one is near. */
export function splitAtLines(text: string, size: number): string[] {
  const pieces: string[] = [];
  let at = 0;
  while (at < text.length) {
    let end = Math.min(text.length, at + size);
    if (end < text.length) {
      const nl = text.indexOf('\n', end);
      end = nl < 0 || nl - end > size ? end : nl + 1;
    }
    pieces.push(text.slice(at, end));
    at = end;
  }
  return pieces;
}
