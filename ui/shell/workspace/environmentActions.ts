// Environments, global variables and runtime variables: written to the engine
// first (runtime variables live only in the store), then into the store.
import { callBackend } from '../bridge';
import { GLOBAL_SECRET_OWNER, GLOBAL_SECRET_PROJECT, newId } from '../documents';
import type { Environment, EnvironmentKind, VariableRow } from '../documents';
import { alignedRow, fillSecretValues, ordered } from './selectors';
import { get, GLOBALS_KEY, lastEnvKey, set, background, writeSecretValues } from './workspaceWrites';

// ---- environments ------------------------------------------------------------

/** Chooses the active environment (null for none) and remembers it in the background. */
export function setActiveEnvironment(envId: string | null): void {
  set({ envId });
  const projectId = get().projectId;
  if (projectId !== null) background('kv.set', { key: lastEnvKey(projectId), value: envId });
}

/** Writes one environment (secret values apart) and puts the answer into the store. */
export async function writeEnvironment(environment: Environment, previousRows: VariableRow[]): Promise<Environment> {
  const variables = await writeSecretValues(
    environment.projectId,
    environment.id,
    previousRows,
    environment.variables ?? [],
  );
  const answer = await callBackend('environments.upsert', { ...environment, variables });
  if (answer.projectId === get().projectId) {
    set((s) => ({
      environments: ordered([...s.environments.filter((e) => e.id !== answer.id), answer]),
    }));
  }
  return answer;
}

/** Saves an environment and carries added, removed and renamed keys to the project's other environments. */
export async function saveEnvironment(environment: Environment): Promise<Environment> {
  const stored = get().environments.find((e) => e.id === environment.id);
  const answer = await writeEnvironment(environment, stored?.variables ?? []);
  if (!stored || environment.projectId !== get().projectId) return answer;

  const keysOf = (rows: VariableRow[]) => new Set(rows.map((r) => r.key).filter((k) => k !== ''));
  const before = keysOf(stored.variables ?? []);
  const after = keysOf(environment.variables ?? []);
  const removed = [...before].filter((k) => !after.has(k));
  const added = [...after].filter((k) => !before.has(k));
  if (removed.length === 0 && added.length === 0) return answer;
  const rename = removed.length === 1 && added.length === 1 ? { from: removed[0]!, to: added[0]! } : null;
  const removedSet = new Set(removed);

  const others = get().environments.filter((e) => e.id !== environment.id);
  for (const other of others) {
    const current = fillSecretValues(other.variables ?? [], other.id);
    let rows = rename
      ? current.map((r) => (r.key === rename.from ? { ...r, key: rename.to } : r))
      : current.filter((r) => !removedSet.has(r.key));
    const have = new Set(rows.map((r) => r.key));
    const missing: VariableRow[] = [];
    for (const row of environment.variables ?? []) {
      if (row.key === '' || have.has(row.key)) continue;
      have.add(row.key);
      missing.push(alignedRow(row, false));
    }
    rows = [...rows, ...missing];
    if (JSON.stringify(rows) === JSON.stringify(current)) continue;
    await writeEnvironment({ ...other, variables: rows }, other.variables ?? []);
  }
  return answer;
}

/** Creates an environment with the keys of the project's first environment. */
export async function createEnvironment(name: string, kind: EnvironmentKind = 'development'): Promise<Environment> {
  const state = get();
  const projectId = state.projectId;
  if (projectId === null) throw new Error('no project is open');
  const first = state.environments[0];
  const variables: VariableRow[] = [];
  if (first) {
    const seen = new Set<string>();
    for (const row of first.variables ?? []) {
      if (row.key === '' || seen.has(row.key)) continue;
      seen.add(row.key);
      variables.push(alignedRow(row, true));
    }
  }
  const environment: Environment = {
    id: newId(),
    projectId,
    name,
    kind,
    sort: state.environments.length,
    variables,
  };
  return saveEnvironment(environment);
}

export async function deleteEnvironment(id: string): Promise<void> {
  await callBackend('environments.delete', { id });
  set((s) => {
    const environments = s.environments.filter((e) => e.id !== id);
    const envId = s.envId === id ? (environments[0]?.id ?? null) : s.envId;
    return { environments, envId };
  });
}

// ---- global variables ----------------------------------------------------------

export async function saveGlobals(rows: VariableRow[]): Promise<void> {
  const blanked = await writeSecretValues(GLOBAL_SECRET_PROJECT, GLOBAL_SECRET_OWNER, get().globals, rows);
  await callBackend('kv.set', { key: GLOBALS_KEY, value: blanked });
  set({ globals: blanked });
}
// ---- runtime variables -------------------------------------------------------------

export function setRuntimeVariables(projectId: string, values: Record<string, string>): void {
  set((s) => ({ runtime: { ...s.runtime, [projectId]: { ...s.runtime[projectId], ...values } } }));
}

export function clearRuntimeVariables(projectId: string, keys: string[]): void {
  set((s) => {
    const current = { ...s.runtime[projectId] };
    for (const k of keys) delete current[k];
    return { runtime: { ...s.runtime, [projectId]: current } };
  });
}
