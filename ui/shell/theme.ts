// The colour theme is chosen by the `data-theme` attribute of the document's
// root element alone; the style sheet resolves it against the system setting.

export type ThemeChoice = 'system' | 'dark' | 'light';

/** "system" removes the attribute (the page follows the OS); "dark" or "light" forces it. */
export function applyTheme(theme: ThemeChoice | string, root: HTMLElement = document.documentElement): void {
  if (theme === 'dark' || theme === 'light') root.setAttribute('data-theme', theme);
  else root.removeAttribute('data-theme');
}

/** Whether the page currently shows the dark theme. */
export function isDarkTheme(theme: ThemeChoice | string): boolean {
  if (theme === 'dark') return true;
  if (theme === 'light') return false;
  return typeof window !== 'undefined' && !!window.matchMedia?.('(prefers-color-scheme: dark)').matches;
}
