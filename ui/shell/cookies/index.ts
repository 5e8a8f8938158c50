// The cookies page.
export { CookiesPage } from './CookiesPage';
export { cookieExpiresText, cookieFlagsText, groupCookies, NO_DOMAIN } from './cookieRows';
export type { CookieGroup, CookieRecord } from './cookieRows';
