// The server the active request will reach with the current variables: the
// status bar's target text.

export interface Resolution {
  /** The text with every reference that has a value replaced. */
  value: string;
  /** Names without a value, in order of appearance. */
  missing: string[];
}

const LEADING_TOKEN = /^\s*\{\{\s*([^{}\s]+)\s*\}\}/;
const SCHEME = /^[a-z][a-z0-9+.-]*:\/\//i;

/**
 * The host (with port) the URL reaches once resolved, or a short note about
 * the variable that keeps it from reaching one; null when there is nothing to
 * show.
 */
export function requestTarget(url: string | undefined, resolve: (text: string) => Resolution): string | null {
  if (url === undefined || url.trim() === '') return null;
  const { value, missing } = resolve(url);
  if (missing.length > 0 && url.trimStart().startsWith('{{')) return `{{${missing[0]}}} not set`;
  const lead = LEADING_TOKEN.exec(url);
  if (lead && !SCHEME.test(value.trim()) && value.trim().startsWith('/')) return `{{${lead[1]}}} is empty`;
  const text = value.trim();
  try {
    const parsed = new URL(SCHEME.test(text) ? text : `http://${text}`);
    return parsed.host === '' ? null : parsed.host;
  } catch {
    return null;
  }
}
