// The canonical text of a tab's document, so a document compares equal
// however its members happen to be ordered (the engine answers with sorted
// keys, the factories do not). The text is that of the one sorted-key JSON
// writer, `canonicalJson` of ../../transfer/ordered; here it is remembered
// per document.
import { canonicalJson as canonicalJsonText } from '../../transfer/ordered';

const cache = new WeakMap<object, string>();

/**
 * The canonical JSON text of a value. Documents are replaced, not changed in
 * place, so the text of an object is remembered; `fresh` computes it anew.
 */
export function canonicalJson(value: unknown, fresh = false): string {
  if (value !== null && typeof value === 'object') {
    const hit = fresh ? undefined : cache.get(value);
    if (hit !== undefined) return hit;
    const text = canonicalJsonText(value);
    cache.set(value, text);
    return text;
  }
  return canonicalJsonText(value);
}

/** A stored text made canonical; text that is not JSON is kept as it is. */
export function canonicalText(text: string): string {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return text;
  }
  return canonicalJsonText(value);
}
