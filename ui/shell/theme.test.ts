import { describe, expect, it } from 'vitest';
import { applyTheme } from './theme';

function fakeRoot() {
  const attrs = new Map<string, string>();
  const root = {
    setAttribute: (k: string, v: string) => void attrs.set(k, v),
    removeAttribute: (k: string) => void attrs.delete(k),
  };
  return { root: root as unknown as HTMLElement, attrs };
}

describe('applyTheme', () => {
  it('sets a chosen theme and removes the attribute for the system theme', () => {
    const { root, attrs } = fakeRoot();
    applyTheme('dark', root);
    expect(attrs.get('data-theme')).toBe('dark');
    applyTheme('light', root);
    expect(attrs.get('data-theme')).toBe('light');
    applyTheme('system', root);
    expect(attrs.has('data-theme')).toBe(false);
    applyTheme('dark', root);
    applyTheme('sepia', root);
    expect(attrs.has('data-theme')).toBe(false);
  });
});
