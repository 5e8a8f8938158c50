import type { EnvironmentKind } from '../documents';

/** The environment kinds in the order every list shows them. */
export const ENV_KINDS: readonly EnvironmentKind[] = ['local', 'development', 'staging', 'production', 'other'];

/** Whether a name already says its kind (it holds the kind's first four letters). */
export function nameSaysKind(name: string, kind: EnvironmentKind): boolean {
  return name.toLowerCase().includes(kind.slice(0, 4));
}
