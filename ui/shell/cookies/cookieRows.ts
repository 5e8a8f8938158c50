// The cookie jar as the cookies page shows it: grouped by domain, searched,
// with expiry and flag texts.

/** A cookie as `cookies.list` answers it. */
export interface CookieRecord {
  name: string;
  value: string;
  domain?: string;
  path?: string;
  /** When the cookie expires (persistent cookies only). */
  expires?: string;
  httpOnly?: boolean;
  secure?: boolean;
}

export interface CookieGroup {
  key: string;
  cookies: CookieRecord[];
}

export const NO_DOMAIN = 'No domain';

export function cookieGroupKey(cookie: CookieRecord): string {
  return cookie.domain ? cookie.domain : NO_DOMAIN;
}

/** The cookies matching the search (name, domain or path), grouped by domain in list order, groups ordered by domain. */
export function groupCookies(list: readonly CookieRecord[], search: string): CookieGroup[] {
  const query = search.trim().toLowerCase();
  const groups = new Map<string, CookieRecord[]>();
  for (const cookie of list) {
    if (query !== '') {
      const hay = [cookie.name, cookie.domain ?? '', cookie.path ?? ''];
      if (!hay.some((text) => text.toLowerCase().includes(query))) continue;
    }
    const key = cookieGroupKey(cookie);
    const group = groups.get(key);
    if (group) group.push(cookie);
    else groups.set(key, [cookie]);
  }
  return [...groups]
    .map(([key, cookies]) => ({ key, cookies }))
    .sort((a, b) => a.key.localeCompare(b.key));
}

/** "Session" for a cookie without expiry; a parsable expiry in the user's locale; any other text as it is. */
export function cookieExpiresText(expires: string | undefined, locale?: string): string {
  if (expires === undefined || expires === '') return 'Session';
  const at = Date.parse(expires);
  return Number.isNaN(at) ? expires : new Date(at).toLocaleString(locale);
}

export function cookieFlagsText(cookie: CookieRecord): string {
  const flags: string[] = [];
  if (cookie.httpOnly === true) flags.push('HttpOnly');
  if (cookie.secure === true) flags.push('Secure');
  return flags.length > 0 ? flags.join(', ') : '—';
}
