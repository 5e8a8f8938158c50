// Saving the variable editors' drafts: an environment (through the workspace
// store while its project is open, written directly when the project was
// switched away with a save pending), the project's variables and the
// globals.
import { callBackend } from '../bridge';
import type { Environment, EnvironmentKind, Project, VariableRow } from '../documents';
import { mergeFields, mergeRows } from '../autosave';
import { blankSecretValues, fillSecretValues, saveEnvironment, saveProject, workspaceStore } from '../workspace';

export interface EnvironmentDraft {
  name: string;
  kind: EnvironmentKind;
  variables: VariableRow[];
}

export const NAME_REQUIRED = 'Name is required';

/** The stored environment as the editor shows it: secret values filled in. */
export function environmentUpstream(env: Environment, secrets: Record<string, string>): EnvironmentDraft {
  return { name: env.name, kind: env.kind, variables: fillSecretValues(env.variables ?? [], env.id, secrets) };
}

export function mergeEnvironmentDraft(base: EnvironmentDraft, mine: EnvironmentDraft, theirs: EnvironmentDraft): EnvironmentDraft {
  const { name, kind } = mergeFields({ name: base.name, kind: base.kind }, { name: mine.name, kind: mine.kind }, { name: theirs.name, kind: theirs.kind });
  return { name, kind, variables: mergeRows(base.variables, mine.variables, theirs.variables) };
}

/** What an environment editor remembers between saves: the environment as last stored or written. */
export interface EnvironmentMemory {
  record: Environment;
}

/**
 * Saves an environment editor's merged draft. The record written is the
 * environment as the store holds it now, or as the editor last knew it,
 * with the draft's name, kind and rows.
 */
export async function saveEnvironmentDraft(draft: EnvironmentDraft, memory: EnvironmentMemory): Promise<void> {
  if (draft.name.trim() === '') throw new Error(NAME_REQUIRED);
  const state = workspaceStore.getState();
  const stored = state.environments.find((e) => e.id === memory.record.id);
  const record: Environment = { ...(stored ?? memory.record), name: draft.name, kind: draft.kind, variables: draft.variables };
  if (stored) {
    await saveEnvironment(record);
  } else if (state.projectId === record.projectId) {
    // Gone from the open project: it was deleted, and is not written back.
    return;
  } else {
    await writeDetachedEnvironment(record, memory.record.variables ?? []);
  }
  memory.record = { ...record, variables: blankSecretValues(record.variables) };
}

/**
 * The secret writes of an environment written outside the store: every
 * secret row's value that is not empty (an empty value never clears a stored
 * secret), and a removal for every key that is no longer secret.
 */
export function detachedSecretWrites(previous: readonly VariableRow[], rows: readonly VariableRow[]): { key: string; value: string | null }[] {
  const writes = new Map<string, string | null>();
  const secretKeys = new Set<string>();
  for (const row of rows) {
    if (row.secret !== true || row.key === '') continue;
    secretKeys.add(row.key);
    if (row.value !== '') writes.set(row.key, row.value);
  }
  for (const row of previous) {
    if (row.secret === true && row.key !== '' && !secretKeys.has(row.key)) writes.set(row.key, null);
  }
  return [...writes].map(([key, value]) => ({ key, value }));
}

/** Writes an environment whose project is no longer open; the workspace store is not changed. */
export async function writeDetachedEnvironment(record: Environment, previousRows: readonly VariableRow[]): Promise<void> {
  const writes = detachedSecretWrites(previousRows, record.variables ?? []);
  await Promise.all(
    writes.map(({ key, value }) => callBackend('secrets.set', { projectId: record.projectId, ownerId: record.id, key, value })),
  );
  await callBackend('environments.upsert', { ...record, variables: blankSecretValues(record.variables ?? []) });
}

/**
 * Saves a change to a loaded project: the project as stored, with its
 * variables' secret values filled in, changed by `edit`. Nothing happens when
 * the project is no longer loaded.
 */
export async function updateStoredProject(projectId: string, edit: (project: Project) => Project): Promise<void> {
  const stored = workspaceStore.getState().projects.find((p) => p.id === projectId);
  if (!stored) return;
  const filled: Project = {
    ...stored,
    data: { ...stored.data, variables: fillSecretValues(stored.data?.variables ?? [], stored.id) },
  };
  await saveProject(edit(filled));
}
