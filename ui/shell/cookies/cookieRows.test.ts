import { describe, expect, it } from 'vitest';
import { cookieExpiresText, cookieFlagsText, groupCookies, type CookieRecord } from './cookieRows';

const c = (name: string, domain: string | undefined, path: string | undefined): CookieRecord => ({ name, value: 'v', domain, path });

describe('groupCookies', () => {
  const list = [
    c('session', 'shop.test', '/'),
    c('session', 'shop.test', '/api'),
    c('theme', undefined, '/'),
    c('ab', 'b.example', '/'),
    c('pref', '', undefined),
  ];
  const shape = (search: string) => groupCookies(list, search).map((g) => [g.key, g.cookies.map((x) => `${x.name}@${x.path ?? ''}`)]);

  it.each([
    [
      'no search: groups by domain, ordered, list order inside',
      '',
      [
        ['b.example', ['ab@/']],
        ['No domain', ['theme@/', 'pref@']],
        ['shop.test', ['session@/', 'session@/api']],
      ],
    ],
    ['a path matches even when name and domain do not', ' API ', [['shop.test', ['session@/api']]]],
    ['a domain matches', 'EXAMPLE', [['b.example', ['ab@/']]]],
    ['a name matches', 'the', [['No domain', ['theme@/']]]],
    ['nothing matches', 'zzz', []],
  ])('%s', (_name, search, expected) => {
    expect(shape(search)).toEqual(expected);
  });
});

describe('cookie texts', () => {
  it.each([
    [undefined, 'Session'],
    ['', 'Session'],
    ['2031-05-06T07:08:09Z', new Date('2031-05-06T07:08:09Z').toLocaleString('en-US')],
    ['not a date', 'not a date'],
  ])('expires %j', (expires, text) => {
    expect(cookieExpiresText(expires, 'en-US')).toBe(text);
  });

  it.each([
    [{}, '—'],
    [{ httpOnly: true }, 'HttpOnly'],
    [{ secure: true }, 'Secure'],
    [{ httpOnly: true, secure: true }, 'HttpOnly, Secure'],
    [{ httpOnly: false, secure: false }, '—'],
  ])('flags %j', (flags, text) => {
    expect(cookieFlagsText({ name: 'n', value: 'v', ...flags })).toBe(text);
  });
});
