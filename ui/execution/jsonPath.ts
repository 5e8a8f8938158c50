// The small JSON path dialect of extractors and the token flow, and the
// header lookup beside it.
import type { HeaderPair } from './wire';

export type JsonPathSegment = string | number;

/**
 * The steps of a path: "$" and a "." after it are dropped; then digits in
 * square brackets are an index, quoted text in square brackets a key taken
 * literally, and any other run of characters but ".", "[" and "]" a key.
 * Dots only separate. "", "$" and "$." address the whole document.
 */
export function jsonPathSegments(path: string): JsonPathSegment[] {
  let i = 0;
  if (path.startsWith('$')) i = path.startsWith('$.') ? 2 : 1;
  const segments: JsonPathSegment[] = [];
  while (i < path.length) {
    const c = path[i];
    if (c === '.' || c === ']') {
      i++;
      continue;
    }
    if (c === '[') {
      const quote = path[i + 1];
      if (quote === '"' || quote === "'") {
        const close = path.indexOf(`${quote}]`, i + 2);
        if (close >= 0) {
          segments.push(path.slice(i + 2, close));
          i = close + 2;
          continue;
        }
      }
      const end = path.indexOf(']', i + 1);
      const inner = end < 0 ? path.slice(i + 1) : path.slice(i + 1, end);
      segments.push(/^\d+$/.test(inner) ? Number(inner) : inner);
      i = end < 0 ? path.length : end + 1;
      continue;
    }
    let end = i;
    while (end < path.length && path[end] !== '.' && path[end] !== '[' && path[end] !== ']') end++;
    segments.push(path.slice(i, end));
    i = end;
  }
  return segments;
}

/** The value at the path as text: objects and arrays as compact JSON; nothing for a missing or null value, or a body that is not JSON. */
export function jsonPathText(body: string, path: string): string | undefined {
  let value: unknown;
  try {
    value = JSON.parse(body);
  } catch {
    return undefined;
  }
  for (const segment of jsonPathSegments(path)) {
    if (value === null || typeof value !== 'object') return undefined;
    if (Array.isArray(value)) {
      const index = typeof segment === 'number' ? segment : /^\d+$/.test(segment) ? Number(segment) : Number.NaN;
      if (!(index < value.length)) return undefined;
      value = value[index];
    } else {
      const key = String(segment);
      if (!Object.hasOwn(value, key)) return undefined;
      value = (value as Record<string, unknown>)[key];
    }
    if (value === undefined) return undefined;
  }
  if (value === null || value === undefined) return undefined;
  return typeof value === 'object' ? JSON.stringify(value) : String(value);
}

/** The value of the first header of that name, compared case-insensitively. */
export function headerValue(headers: readonly HeaderPair[], name: string): string | undefined {
  const lower = name.toLowerCase();
  return headers.find(([n]) => n.toLowerCase() === lower)?.[1];
}
