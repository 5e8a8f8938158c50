// Saving what a run changed in its variables. Saves run one after another
// through a single queue, and each merges into the rows as they stand when it
// runs, so two runs saved in turn never undo each other's changes.
import type { VariableRow } from '../shell/documents';
import { toast } from '../shell/kit';
import {
  clearRuntimeVariables,
  currentEnvironment,
  currentProject,
  fillSecretValues,
  saveEnvironment,
  saveGlobals,
  saveNode,
  saveProject,
  setRuntimeVariables,
  workspaceStore,
} from '../shell/workspace';
import { owningCollection } from './editorScope';
import type { ScopeName, VariableChange } from './scope';

export interface RunOrigin {
  /** The open project when the run began. */
  projectId: string | null;
  /** The selected environment when the run began. */
  envId: string | null;
}

export const SWITCHED_AWAY_NOTE =
  "Some variables set by the last request weren't saved because the project or environment changed";

/**
 * Merges changes into rows, in order: a null value removes the first row of
 * that key; a found row takes the value and becomes secret when the change is
 * (a secret row never stops being one); a new key appends an enabled row.
 */
export function mergeVariableChanges(rows: readonly VariableRow[], changes: readonly VariableChange[]): VariableRow[] {
  const out = rows.map((row) => ({ ...row }));
  for (const change of changes) {
    const at = out.findIndex((row) => row.key === change.key);
    if (change.value === null) {
      if (at >= 0) out.splice(at, 1);
      continue;
    }
    const secret = change.secret === true;
    if (at >= 0) {
      const row = out[at] as VariableRow;
      out[at] = row.secret === true || secret ? { ...row, value: change.value, secret: true } : { ...row, value: change.value };
    } else {
      out.push({ key: change.key, value: change.value, enabled: true, secret });
    }
  }
  return out;
}

const of = (changes: readonly VariableChange[], ...scopes: ScopeName[]) => changes.filter((c) => scopes.includes(c.scope));

async function saveGlobalChanges(changes: VariableChange[]): Promise<void> {
  if (changes.length === 0) return;
  const state = workspaceStore.getState();
  await saveGlobals(mergeVariableChanges(fillSecretValues(state.globals ?? [], 'global', state.secrets), changes));
}

async function persistNow(changes: readonly VariableChange[], nodeId: string | null, origin: RunOrigin): Promise<void> {
  if (changes.length === 0) return;
  const start = workspaceStore.getState();
  const globals = of(changes, 'global');
  if (start.projectId !== origin.projectId || start.envId !== origin.envId) {
    await saveGlobalChanges(globals);
    if (globals.length < changes.length) toast(SWITCHED_AWAY_NOTE, 'info');
    return;
  }
  const projectId = start.projectId;
  if (projectId === null) return;

  // Runtime values, and environment values while no environment is selected.
  const runtimeChanges = start.envId === null ? of(changes, 'runtime', 'environment') : of(changes, 'runtime');
  for (const change of runtimeChanges) {
    if (change.value === null) clearRuntimeVariables(projectId, [change.key]);
    else setRuntimeVariables(projectId, { [change.key]: change.value });
  }

  const envChanges = of(changes, 'environment');
  if (start.envId !== null && envChanges.length > 0) {
    const env = currentEnvironment(workspaceStore.getState());
    if (env) {
      const rows = fillSecretValues(env.variables ?? [], env.id);
      await saveEnvironment({ ...env, variables: mergeVariableChanges(rows, envChanges) });
    }
  }

  const projectChanges = of(changes, 'project');
  if (projectChanges.length > 0) {
    const project = currentProject(workspaceStore.getState());
    if (project) {
      const rows = fillSecretValues(project.data?.variables ?? [], project.id);
      await saveProject({ ...project, data: { ...project.data, variables: mergeVariableChanges(rows, projectChanges) } });
    }
  }

  await saveGlobalChanges(globals);

  const collectionChanges = of(changes, 'collection');
  if (nodeId !== null && collectionChanges.length > 0) {
    const state = workspaceStore.getState();
    const collection = owningCollection(state.nodes, nodeId);
    if (collection && collection.kind === 'collection') {
      const rows = fillSecretValues(collection.data.variables ?? [], collection.id);
      await saveNode({ ...collection, data: { ...collection.data, variables: mergeVariableChanges(rows, collectionChanges) } });
    }
  }
}

let queue: Promise<void> = Promise.resolve();

/** Saves a run's variable changes after every earlier save has finished; a failure rejects this call only. */
export function persistVariableChanges(
  changes: readonly VariableChange[],
  nodeId: string | null,
  origin: RunOrigin,
): Promise<void> {
  const run = queue.then(() => persistNow(changes, nodeId, origin));
  queue = run.catch(() => undefined);
  return run;
}
