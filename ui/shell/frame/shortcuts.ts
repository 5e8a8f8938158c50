// The global keyboard shortcuts as a pure table: which action a key press
// asks for, given the platform, whether a tab is active and where the focus is.
import type { View } from '../prefs';

export type ShortcutAction =
  | { kind: 'palette'; mode: 'all' | 'requests' }
  | { kind: 'newRequest' }
  | { kind: 'import' }
  | { kind: 'toggleSidebar' }
  | { kind: 'toggleSplit' }
  | { kind: 'view'; view: View }
  | { kind: 'send' }
  | { kind: 'cancel' }
  | { kind: 'save' }
  | { kind: 'close' }
  | { kind: 'copyCurl' }
  | { kind: 'undo' }
  | { kind: 'redo' }
  | { kind: 'nextTab' }
  | { kind: 'previousTab' }
  | { kind: 'focusUrl' };

/** The parts of a keydown event the table looks at. */
export interface KeyPress {
  key: string;
  code: string;
  metaKey: boolean;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
}

export interface ShortcutContext {
  /** Apple platforms use Meta as the command modifier, all others Control. */
  mac: boolean;
  /** The open project has an active tab. */
  activeTab: boolean;
  /** The focus is in a code editor, an input, a textarea or a select. */
  inTextField: boolean;
}

/** Mod+1 … Mod+6, in order. */
export const NUMBERED_VIEWS: readonly View[] = ['requests', 'history', 'environments', 'runner', 'docs', 'cookies'];

/**
 * The action of a key press, or null. The rows are tried in a fixed order and
 * the first that matches wins; letters are compared without regard to case,
 * and Shift is looked at only where a row names it (or its absence).
 */
export function matchShortcut(e: KeyPress, ctx: ShortcutContext): ShortcutAction | null {
  const mod = ctx.mac ? e.metaKey : e.ctrlKey;
  if (!mod) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key;

  if (key === 'k') return { kind: 'palette', mode: 'all' };
  if (key === 'p') return { kind: 'palette', mode: 'requests' };
  if (key === 'n') return { kind: 'newRequest' };
  if (key === 'o') return { kind: 'import' };
  if (key === 'b') return { kind: 'toggleSidebar' };
  if (e.shiftKey && key === 'l') return { kind: 'toggleSplit' };
  // Shift turns "," into "<" on most layouts: the physical key decides.
  if (e.shiftKey && (e.code === 'Comma' || key === ',')) return { kind: 'view', view: 'settings' };
  if (e.shiftKey && key === 'g') return { kind: 'view', view: 'changes' };
  if (!e.shiftKey && key >= '1' && key <= '6' && key.length === 1) {
    return { kind: 'view', view: NUMBERED_VIEWS[Number(key) - 1]! };
  }

  if (!ctx.activeTab) return null;
  if (key === 'Enter') return { kind: 'send' };
  if (key === '.') return { kind: 'cancel' };
  if (key === 's') return { kind: 'save' };
  if (key === 'w') return { kind: 'close' };
  if (e.shiftKey && key === 'c' && !ctx.inTextField) return { kind: 'copyCurl' };
  if (key === 'z' && !ctx.inTextField) return e.shiftKey ? { kind: 'redo' } : { kind: 'undo' };
  if (e.altKey && key === 'ArrowRight') return { kind: 'nextTab' };
  if (e.altKey && key === 'ArrowLeft') return { kind: 'previousTab' };
  if (!e.shiftKey && key === 'l') return { kind: 'focusUrl' };
  return null;
}

/** Whether an event target lies in a code editor, an input, a textarea or a select. */
export function isTextFieldTarget(target: EventTarget | null): boolean {
  const el = target as { closest?: (selector: string) => unknown } | null;
  return typeof el?.closest === 'function' && el.closest('.cm-editor, input, textarea, select') !== null;
}

/** The tab after (or before) the given index, wrapping around the strip. */
export function neighbourIndex(index: number, count: number, step: 1 | -1): number {
  if (count <= 0) return -1;
  return (((index + step) % count) + count) % count;
}
