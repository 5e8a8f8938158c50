// Values generated on send for the names beginning with "$".
import { DYNAMIC_NAMES } from '../shell/editors/tokens';
import { randomInt, randomPick, randomUuid } from './random';

export { DYNAMIC_NAMES, isDynamicName } from '../shell/editors/tokens';

export const FIRST_NAMES: readonly string[] = Object.freeze(['Alice', 'Bob', 'Carla', 'Dev', 'Eve', 'Farid', 'Grace', 'Hana']);

const generators: Record<string, (clockMs: number) => string> = {
  $guid: () => randomUuid(),
  $randomUUID: () => randomUuid(),
  $timestamp: (clockMs) => String(Math.floor(clockMs / 1000)),
  $isoTimestamp: (clockMs) => new Date(clockMs).toISOString(),
  $randomInt: () => String(randomInt(1000)),
  $randomFirstName: () => randomPick(FIRST_NAMES),
  $randomEmail: () => `${randomPick(FIRST_NAMES).toLowerCase()}${randomInt(99999)}@example.com`,
};

/** The generated text for a known "$" name at the clock's time; undefined for any other name. */
export function dynamicValue(name: string, clockMs: number): string | undefined {
  if (!DYNAMIC_NAMES.includes(name)) return undefined;
  return generators[name]?.(clockMs);
}
