// Which item the environments view shows (the global variables, the project's
// variables or one environment), and the new-environment dialog's state.
import { create } from 'zustand';
import type { Environment } from '../documents';

export type EnvSelection = { kind: 'globals' } | { kind: 'project' } | { kind: 'env'; id: string };

export const envSelectionStore = create<{ selected: EnvSelection | null }>(() => ({ selected: null }));

export function selectEnvItem(selected: EnvSelection | null): void {
  envSelectionStore.setState({ selected });
}

/**
 * The stored selection when it is a scope or an environment of the open
 * project; otherwise the active environment; otherwise none.
 */
export function effectiveEnvSelection(
  selected: EnvSelection | null,
  environments: readonly Environment[],
  envId: string | null,
): EnvSelection | null {
  if (selected !== null) {
    if (selected.kind !== 'env') return selected;
    if (environments.some((e) => e.id === selected.id)) return selected;
  }
  if (envId !== null && environments.some((e) => e.id === envId)) return { kind: 'env', id: envId };
  return null;
}

export function sameSelection(a: EnvSelection | null, b: EnvSelection | null): boolean {
  if (a === null || b === null) return a === b;
  if (a.kind !== b.kind) return false;
  return a.kind !== 'env' || a.id === (b as { id: string }).id;
}

export const newEnvironmentDialogStore = create<{ open: boolean }>(() => ({ open: false }));

export function openNewEnvironmentDialog(): void {
  newEnvironmentDialogStore.setState({ open: true });
}

export function closeNewEnvironmentDialog(): void {
  newEnvironmentDialogStore.setState({ open: false });
}
