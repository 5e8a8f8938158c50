// The JSON text of a document with its keys sorted at every level, so a
// document compares equal however its members happen to be ordered (the
// engine answers with sorted keys, the factories do not).

function sortValue(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(sortValue);
  if (value !== null && typeof value === 'object') {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value as object).sort()) {
      const v = (value as Record<string, unknown>)[key];
      if (v !== undefined) out[key] = sortValue(v);
    }
    return out;
  }
  return value;
}

const cache = new WeakMap<object, string>();

/**
 * The canonical JSON text of a value. Documents are replaced, not changed in
 * place, so the text of an object is remembered; `fresh` computes it anew.
 */
export function canonicalJson(value: unknown, fresh = false): string {
  if (value !== null && typeof value === 'object') {
    const hit = fresh ? undefined : cache.get(value);
    if (hit !== undefined) return hit;
    const text = JSON.stringify(sortValue(value));
    cache.set(value, text);
    return text;
  }
  return JSON.stringify(value) ?? 'null';
}

/** A stored text made canonical; text that is not JSON is kept as it is. */
export function canonicalText(text: string): string {
  try {
    return JSON.stringify(sortValue(JSON.parse(text)));
  } catch {
    return text;
  }
}
