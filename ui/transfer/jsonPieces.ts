// The text of `JSON.stringify(value, null, indent)` for a large document, as
// flat pieces of a few kilobytes instead of one long string: the long lists
// of the document (named by their members' keys) are written an element at a
// time, each element by `JSON.stringify` and indented to its depth.
import { TextSink } from './ordered';

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return (
    typeof value === 'object' &&
    value !== null &&
    !Array.isArray(value) &&
    typeof (value as { toJSON?: unknown }).toJSON !== 'function'
  );
}

/**
 * `JSON.stringify(value, null, indent)` as pieces that join into exactly
 * that text (`undefined` when it gives `undefined`). Arrays under a member
 * named in `lists` are written an element at a time, and so are the members
 * of objects that hold such an array; everything else is written whole.
 */
export function jsonPieces(value: unknown, indent: number, lists: ReadonlySet<string>): string[] | undefined {
  const pads: string[] = [];
  const br = (depth: number) => (pads[depth] ??= indent > 0 ? `\n${' '.repeat(indent * depth)}` : '');
  const colon = indent > 0 ? ': ' : ':';
  const holdsList = (record: Record<string, unknown>) => {
    for (const key of lists) if (Array.isArray(record[key]) && Object.hasOwn(record, key)) return true;
    return false;
  };
  const out = new TextSink();
  /** Writes the value `depth` levels down; false when it has no text (undefined, a function). */
  const write = (v: unknown, depth: number, list: boolean): boolean => {
    if (list && Array.isArray(v) && v.length > 0) {
      out.put('[');
      for (let i = 0; i < v.length; i++) {
        out.put(i === 0 ? br(depth + 1) : `,${br(depth + 1)}`);
        if (!write(v[i], depth + 1, false)) out.put('null');
      }
      out.put(br(depth));
      out.put(']');
      return true;
    }
    if (isPlainRecord(v) && holdsList(v)) {
      let first = true;
      for (const key of Object.keys(v)) {
        const member = v[key];
        if (member === undefined || typeof member === 'function' || typeof member === 'symbol') continue;
        out.put(first ? `{${br(depth + 1)}` : `,${br(depth + 1)}`);
        first = false;
        out.put(JSON.stringify(key) + colon);
        write(member, depth + 1, lists.has(key));
      }
      if (first) out.put('{}');
      else {
        out.put(br(depth));
        out.put('}');
      }
      return true;
    }
    const text = JSON.stringify(v, null, indent) as string | undefined;
    if (text === undefined) return false;
    // Line breaks in the text are its own: breaks inside strings are escaped.
    out.put(depth > 0 && indent > 0 && text.includes('\n') ? text.replaceAll('\n', br(depth)) : text);
    return true;
  };
  return write(value, 0, true) ? out.pieces() : undefined;
}
