// Settings of the person at this computer, kept in the web view's local
// storage: theme, current view, sidebar, request/response split, response
// wrapping and history recording.
import { create } from 'zustand';
import { applyTheme } from '../theme';

export type Theme = 'system' | 'dark' | 'light';
export type Split = 'vertical' | 'horizontal';
export type View =
  | 'requests'
  | 'history'
  | 'environments'
  | 'runner'
  | 'docs'
  | 'cookies'
  | 'contracts'
  | 'mock'
  | 'changes'
  | 'apidesign'
  | 'settings';

export interface Prefs {
  theme: Theme;
  /** The current view; the frame decides what each one shows. */
  view: View | (string & {});
  sidebarCollapsed: boolean;
  /** "vertical": the response below the request; "horizontal": beside it. */
  split: Split;
  wrapResponse: boolean;
  historyEnabled: boolean;
}

export const PREFS_KEY = 'velkin:prefs';

export function defaultPrefs(): Prefs {
  return {
    theme: 'system',
    view: 'requests',
    sidebarCollapsed: false,
    split: 'vertical',
    wrapResponse: false,
    historyEnabled: true,
  };
}

const THEMES: readonly string[] = ['system', 'dark', 'light'];
const SPLITS: readonly string[] = ['vertical', 'horizontal'];

/** The page's local storage, or null where it cannot even be reached. */
function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function readStorage(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // full or unavailable: the value lives in memory only
  }
}

/**
 * The stored record laid over the defaults. Unknown stored fields are carried
 * along; a known field of the wrong shape keeps its default, and a record that
 * is not a JSON object is ignored as a whole.
 */
export function loadPrefs(): Prefs {
  const prefs = defaultPrefs();
  const text = readStorage(PREFS_KEY);
  if (text === null) return prefs;
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return prefs;
  }
  if (stored === null || typeof stored !== 'object' || Array.isArray(stored)) return prefs;
  const out: Record<string, unknown> = { ...prefs };
  for (const [key, value] of Object.entries(stored as Record<string, unknown>)) {
    if (!(key in prefs)) {
      out[key] = value;
      continue;
    }
    const fits =
      key === 'theme'
        ? THEMES.includes(value as string)
        : key === 'split'
          ? SPLITS.includes(value as string)
          : key === 'view'
            ? typeof value === 'string' && value !== ''
            : typeof value === 'boolean';
    if (fits) out[key] = value;
  }
  return out as unknown as Prefs;
}

export { applyTheme };

export const prefsStore = create<Prefs>()(() => loadPrefs());

prefsStore.subscribe((state) => {
  writeStorage(PREFS_KEY, JSON.stringify(state));
  if (typeof document !== 'undefined') applyTheme(state.theme);
});

export function setPref<K extends keyof Prefs>(key: K, value: Prefs[K]): void {
  prefsStore.setState({ [key]: value } as Pick<Prefs, K>);
}

/** The storage handed to the panel library for the sizes of the split panes. */
export const layoutStorage = {
  getItem(key: string): string | null {
    return readStorage(key);
  },
  setItem(key: string, value: string): void {
    writeStorage(key, value);
  },
};
