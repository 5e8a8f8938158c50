function platformText(): string {
  if (typeof navigator === 'undefined') return '';
  return navigator.platform || navigator.userAgent || '';
}

/** True on Apple platforms, where the command modifier is ⌘. */
export const isMac: boolean = /Mac|iPhone|iPad/.test(platformText());

/** Label of the command modifier in shortcut chips. */
export const modKeyLabel: string = isMac ? '⌘' : 'Ctrl+';

/** Label of the Shift modifier in shortcut chips. */
export const shiftKeyLabel: string = isMac ? '⇧' : 'Shift+';
