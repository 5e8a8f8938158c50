// Small rules of the frame's chrome: the environment kind chip, the theme
// button, the changes badge and the project mark.
import type { Environment, EnvironmentKind } from '../documents';
import { ENV_KIND_LABEL } from '../kit/format';
import type { Theme } from '../prefs';

/**
 * The chip after the active environment's name: its kind's label, unless the
 * kind is "local" or "other" or the name already says it (contains the
 * kind's first four letters).
 */
export function envKindChip(env: Pick<Environment, 'name' | 'kind'> | undefined): string | null {
  if (!env) return null;
  const kind: EnvironmentKind = env.kind;
  if (kind === 'local' || kind === 'other' || !(kind in ENV_KIND_LABEL)) return null;
  if (env.name.toLowerCase().includes(kind.slice(0, 4))) return null;
  return ENV_KIND_LABEL[kind];
}

export interface ThemeButton {
  dark: boolean;
  next: 'light' | 'dark';
  label: string;
}

/** The theme button: what it shows, what it sets and how it is labelled. */
export function themeButton(theme: Theme, systemDark: boolean): ThemeButton {
  const dark = theme === 'dark' || (theme === 'system' && systemDark);
  const next = dark ? 'light' : 'dark';
  return { dark, next, label: `Theme: ${theme} (switch to ${next})` };
}

/** The Changes rail entry's label and badge for an attention count. */
export function changesBadge(count: number): { label: string; badge: string | null } {
  if (!(count > 0)) return { label: 'Changes', badge: null };
  return { label: `Changes (${count} need attention)`, badge: count > 9 ? '9+' : String(count) };
}

/** The first character of a project's name in upper case (a whole code point). */
export function projectInitial(name: string): string {
  const first = Array.from(name.trim())[0] ?? '';
  return first.toUpperCase();
}
