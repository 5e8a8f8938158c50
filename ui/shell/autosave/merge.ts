// Three-way merges of records edited by hand while other writers may change
// them too: base is the version the edit started from, mine the edited
// version, theirs the version stored now. Values are compared by their
// canonical JSON text, so the order of members never makes two values differ.
import type { VariableRow } from '../documents';
import { canonicalJson } from '../../transfer/ordered';

/** True when two values are the same; an absent value equals only another absent one. */
export function sameValue(a: unknown, b: unknown): boolean {
  if (a === undefined || b === undefined) return a === b;
  return a === b || canonicalJson(a) === canonicalJson(b);
}

/** Theirs when mine is unchanged from base, else mine. */
export function mergeField<T>(base: T, mine: T, theirs: T): T {
  return sameValue(mine, base) ? theirs : mine;
}

/**
 * `mergeField` for every member of the three records. A member that base had
 * and mine lacks was removed by the edit: it stays removed unless the edit
 * left it as base had it.
 */
export function mergeFields<T extends object>(base: T, mine: T, theirs: T): T {
  const b = base as Record<string, unknown>;
  const m = mine as Record<string, unknown>;
  const t = theirs as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  const keys = new Set([...Object.keys(m), ...Object.keys(b), ...Object.keys(t)]);
  for (const key of keys) {
    const value = mergeField(b[key], m[key], t[key]);
    if (value !== undefined) out[key] = value;
  }
  return out as T;
}

/** A row's identity: its id, or "key:" and its key when it has none. */
export function rowIdentity(row: VariableRow): string {
  return row.id !== undefined && row.id !== '' ? row.id : `key:${row.key}`;
}

/**
 * The rows by identity. A second row of the same identity (two rows of one
 * key, neither with an id) is told apart by its place among them, so every
 * row keeps its own counterpart.
 */
function identities(rows: readonly VariableRow[]): string[] {
  const seen = new Map<string, number>();
  return rows.map((row) => {
    const id = rowIdentity(row);
    const n = seen.get(id) ?? 0;
    seen.set(id, n + 1);
    return n === 0 ? id : `${id}\u0000${n}`;
  });
}

function byIdentity(rows: readonly VariableRow[]): Map<string, VariableRow> {
  const ids = identities(rows);
  return new Map(ids.map((id, i) => [id, rows[i]!]));
}

/**
 * Merges row lists: rows edited or added in mine win, rows removed in mine
 * stay removed, rows removed in theirs and untouched in mine go, rows changed
 * in theirs and untouched in mine take theirs' version, and rows added in
 * theirs are appended in theirs' order.
 */
export function mergeRows(base: readonly VariableRow[], mine: readonly VariableRow[], theirs: readonly VariableRow[]): VariableRow[] {
  const baseRows = byIdentity(base);
  const theirRows = byIdentity(theirs);
  const mineIds = identities(mine);
  const out: VariableRow[] = [];
  mine.forEach((row, i) => {
    const id = mineIds[i]!;
    const original = baseRows.get(id);
    if (original === undefined || !sameValue(row, original)) {
      out.push(row);
      return;
    }
    const current = theirRows.get(id);
    if (current !== undefined) out.push(current);
  });
  const mineSet = new Set(mineIds);
  identities(theirs).forEach((id, i) => {
    if (!mineSet.has(id) && !baseRows.has(id)) out.push(theirs[i]!);
  });
  return out;
}
