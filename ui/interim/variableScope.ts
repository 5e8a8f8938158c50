// Stands in for request execution's variable scope until it exists: resolves
// `{{name}}` references over runtime, environment, collection, project and
// global variables, in that order of precedence. Dynamic values ("$guid" and
// the like) are generated on send and stay as written here.
import type { VariableRow } from '../shell/documents';
import { tokenPattern } from '../shell/editors/tokens';

export interface ScopeSources {
  globals?: VariableRow[];
  project?: VariableRow[];
  collection?: VariableRow[];
  environment?: VariableRow[];
  runtime?: Record<string, string>;
}

export interface VariableScope {
  resolve(text: string): { value: string; missing: string[]; cyclic: boolean };
  has(name: string): boolean;
}

const MAX_DEPTH = 10;

function rowsToMap(rows: VariableRow[] | undefined): Map<string, string> {
  const map = new Map<string, string>();
  for (const row of rows ?? []) {
    if (row.enabled && row.key !== '' && !map.has(row.key)) map.set(row.key, row.value);
  }
  return map;
}

export function makeVariableScope(sources: ScopeSources): VariableScope {
  const layers = [
    new Map(Object.entries(sources.runtime ?? {})),
    rowsToMap(sources.environment),
    rowsToMap(sources.collection),
    rowsToMap(sources.project),
    rowsToMap(sources.globals),
  ];
  const lookup = (name: string): string | undefined => {
    for (const layer of layers) if (layer.has(name)) return layer.get(name);
    return undefined;
  };
  const resolve = (text: string) => {
    const missing: string[] = [];
    let cyclic = false;
    const expand = (input: string, seen: string[]): string =>
      input.replace(tokenPattern(), (whole, name: string) => {
        if (name.startsWith('$')) return whole;
        const value = lookup(name);
        if (value === undefined) {
          if (!missing.includes(name)) missing.push(name);
          return whole;
        }
        if (seen.includes(name) || seen.length >= MAX_DEPTH) {
          cyclic = true;
          return whole;
        }
        return expand(value, [...seen, name]);
      });
    return { value: expand(text, []), missing, cyclic };
  };
  return { resolve, has: (name) => lookup(name) !== undefined };
}
