import { newId, type VariableRow } from '../documents';

/** The rows as "key: value" lines; "// " marks a disabled row and secret values are left out. */
export function rowsToText(rows: VariableRow[]): string {
  return rows
    .map((r) => `${r.enabled ? '' : '// '}${r.key}: ${r.secret ? '' : r.value}`)
    .join('\n');
}

/**
 * Reads "key: value" lines back into rows. A line keeps the id and other fields of the first
 * given row with its key that no earlier line has taken, so repeated keys stay separate rows.
 */
export function textToRows(text: string, rows: VariableRow[]): VariableRow[] {
  const taken = new Set<number>();
  const result: VariableRow[] = [];
  for (const raw of text.split('\n')) {
    if (!raw.trim()) continue;
    let line = raw.trimStart();
    let enabled = true;
    if (line.startsWith('//')) {
      enabled = false;
      line = line.slice(2).trimStart();
    }
    const colon = line.indexOf(':');
    const key = (colon < 0 ? line : line.slice(0, colon)).trim();
    const value = colon < 0 ? '' : line.slice(colon + 1).trim();
    const at = rows.findIndex((r, i) => !taken.has(i) && r.key === key);
    if (at < 0) {
      result.push({ id: newId(), key, value, enabled });
      continue;
    }
    taken.add(at);
    const match = rows[at]!;
    result.push({
      ...match,
      id: match.id ?? newId(),
      key,
      value: match.secret && value === '' ? match.value : value,
      enabled,
    });
  }
  return result;
}
