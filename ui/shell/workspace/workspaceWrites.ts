// What every workspace action shares: the keys of remembered choices, the
// store's accessors, best-effort writes and the writing of secret values.
import { callBackend } from '../bridge';
import type { EngineMethod, ParamsArgs } from '../engineMethods';
import { GLOBAL_SECRET_OWNER } from '../documents';
import type { VariableRow } from '../documents';
import { blankSecretValues, secretKey } from './selectors';
import { workspaceStore } from './state';

export const GLOBALS_KEY = 'globals';
export const LAST_PROJECT_KEY = 'lastProject';
export const lastEnvKey = (projectId: string) => `lastEnv:${projectId}`;

export const get = () => workspaceStore.getState();
export const set = workspaceStore.setState;

/** A write whose failure does not matter (a remembered choice). */
export function background<M extends EngineMethod>(method: M, ...args: ParamsArgs<M>): void {
  callBackend(method, ...args).catch(() => {
    // remembered choices are best effort
  });
}

// ---- secret values ---------------------------------------------------------

/**
 * Writes the secret values that changed between the previous and the new rows
 * and answers the new rows with secret values blanked, ready for the document.
 * An empty value on a secret row never clears a stored secret.
 */
export async function writeSecretValues(
  projectId: string,
  ownerId: string,
  previous: VariableRow[],
  next: VariableRow[],
): Promise<VariableRow[]> {
  const held = get().secrets;
  const scheduled = new Map<string, string | null>();
  const stillSecret = new Set<string>();
  for (const row of next) {
    if (row.secret !== true || row.key === '') continue;
    stillSecret.add(row.key);
    if (row.value !== '' && row.value !== held[secretKey(ownerId, row.key)]) {
      scheduled.set(row.key, row.value);
    }
  }
  for (const row of previous) {
    if (row.secret === true && row.key !== '' && !stillSecret.has(row.key)) scheduled.set(row.key, null);
  }
  await Promise.all(
    [...scheduled].map(([key, value]) => callBackend('secrets.set', { projectId, ownerId, key, value })),
  );
  if (scheduled.size > 0 && (ownerId === GLOBAL_SECRET_OWNER || projectId === get().projectId)) {
    set((s) => {
      const secrets = { ...s.secrets };
      for (const [key, value] of scheduled) {
        const k = secretKey(ownerId, key);
        if (value === null) delete secrets[k];
        else secrets[k] = value;
      }
      return { secrets };
    });
  }
  return blankSecretValues(next);
}
