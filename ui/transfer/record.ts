// The plain-object test every reader of untrusted input starts from, in a
// module of its own so that writers can use it without the readers' parsers.

export type UnknownRecord = Record<string, unknown>;

/** A non-null object that is not an array. */
export function isRecord(value: unknown): value is UnknownRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
