import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

/** A local storage kept in a map, as the page has it. */
class MemoryStorage {
  items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, String(value));
  }
  clear() {
    this.items.clear();
  }
}

/** The root element's attributes, which is all the theme touches. */
const attributes = new Map<string, string>();
const documentElement = {
  setAttribute: (k: string, v: string) => void attributes.set(k, v),
  removeAttribute: (k: string) => void attributes.delete(k),
  getAttribute: (k: string) => attributes.get(k) ?? null,
  hasAttribute: (k: string) => attributes.has(k),
};
let localStorage: MemoryStorage;
const document = { documentElement };

type PrefsModule = typeof import('./prefsStore');

async function freshPrefs(): Promise<PrefsModule> {
  vi.resetModules();
  return import('./prefsStore');
}

beforeEach(() => {
  localStorage = new MemoryStorage();
  attributes.clear();
  vi.stubGlobal('localStorage', localStorage);
  vi.stubGlobal('document', document);
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('prefs', () => {
  it('starts on the defaults with nothing stored', async () => {
    const { prefsStore } = await freshPrefs();
    expect(prefsStore.getState()).toEqual({
      theme: 'system',
      view: 'requests',
      sidebarCollapsed: false,
      split: 'vertical',
      wrapResponse: false,
      historyEnabled: true,
    });
  });

  it('lays a stored record over the defaults and keeps unknown fields', async () => {
    localStorage.setItem('velkin:prefs', JSON.stringify({ theme: 'dark', historyEnabled: false, later: 1 }));
    const { prefsStore } = await freshPrefs();
    expect(prefsStore.getState()).toMatchObject({ theme: 'dark', view: 'requests', historyEnabled: false, later: 1 });
  });

  it.each([
    ['not JSON', '{theme: dark'],
    ['a number', '42'],
    ['null', 'null'],
    ['an array', '["dark"]'],
    ['fields of the wrong shape', '{"theme":5,"split":"diagonal","wrapResponse":"yes","view":7}'],
  ])('ignores a stored record that is %s', async (_what, text) => {
    localStorage.setItem('velkin:prefs', text);
    const { prefsStore, defaultPrefs } = await freshPrefs();
    expect(prefsStore.getState()).toEqual(defaultPrefs());
  });

  it('writes the whole record on every change and shows the theme', async () => {
    const { setPref } = await freshPrefs();
    setPref('split', 'horizontal');
    expect(JSON.parse(localStorage.getItem('velkin:prefs')!)).toMatchObject({ split: 'horizontal', theme: 'system' });
    setPref('theme', 'light');
    expect(document.documentElement.getAttribute('data-theme')).toBe('light');
    setPref('theme', 'system');
    expect(document.documentElement.hasAttribute('data-theme')).toBe(false);
  });

  it.each([
    [
      'throws on every call',
      {
        getItem: () => {
          throw new Error('denied');
        },
        setItem: () => {
          throw new Error('quota');
        },
      },
    ],
    ['cannot be reached', undefined],
  ])('works in memory when local storage %s', async (_what, store) => {
    vi.unstubAllGlobals();
    if (store) vi.stubGlobal('localStorage', store);
    else
      Object.defineProperty(globalThis, 'localStorage', {
        configurable: true,
        get() {
          throw new Error('SecurityError');
        },
      });
    try {
      const { prefsStore, setPref, layoutStorage, defaultPrefs } = await freshPrefs();
      expect(prefsStore.getState()).toEqual(defaultPrefs());
      setPref('sidebarCollapsed', true);
      expect(prefsStore.getState().sidebarCollapsed).toBe(true);
      expect(layoutStorage.getItem('react-resizable-panels:main')).toBeNull();
      expect(() => layoutStorage.setItem('react-resizable-panels:main', '{}')).not.toThrow();
    } finally {
      if (!store) delete (globalThis as { localStorage?: unknown }).localStorage;
    }
  });
});
