import { describe, expect, it } from 'vitest';
import { defaultRequestData } from '../documents';
import type { HistoryEntry } from '../documents';
import {
  groupHistoryByDay,
  historyListParams,
  historyTime,
  reopenName,
  splitHistoryUrl,
} from './historyRows';

function entry(id: string, createdAt: string): HistoryEntry {
  return {
    id,
    projectId: 'p',
    environmentId: null,
    requestId: 'draft',
    createdAt,
    method: 'GET',
    url: 'https://api.test/',
    durationMs: 1,
    request: defaultRequestData(),
  };
}

const NY = { timeZone: 'America/New_York', locale: 'en-US' };

describe('groupHistoryByDay', () => {
  it('puts 23:59 yesterday and 00:01 today into their own local days', () => {
    const now = new Date('2026-03-10T16:00:00Z'); // 12:00 in New York
    const groups = groupHistoryByDay(
      [entry('a', '2026-03-10T04:01:00.000Z'), entry('b', '2026-03-10T03:59:00.000Z')],
      now,
      NY,
    );
    expect(groups.map((g) => [g.key, g.label, g.entries.map((e) => e.id)])).toEqual([
      ['2026-3-10', 'Today', ['a']],
      ['2026-3-9', 'Yesterday', ['b']],
    ]);
  });

  it('finds yesterday across the change to summer time', () => {
    const now = new Date('2026-03-09T12:00:00Z'); // the day after the clocks went forward
    const groups = groupHistoryByDay(
      [entry('a', '2026-03-08T05:01:00.000Z'), entry('b', '2026-03-08T04:59:00.000Z')],
      now,
      NY,
    );
    expect(groups.map((g) => g.label)).toEqual(['Yesterday', 'Sat, Mar 7']);
  });

  it('writes the year only for another year, and keeps the groups in the order of their first entry', () => {
    const now = new Date('2026-06-15T12:00:00Z');
    const groups = groupHistoryByDay(
      [
        entry('a', '2026-06-01T12:00:00.000Z'),
        entry('b', '2025-12-31T12:00:00.000Z'),
        entry('c', '2026-06-01T09:00:00.000Z'),
      ],
      now,
      NY,
    );
    expect(groups.map((g) => [g.label, g.entries.map((e) => e.id)])).toEqual([
      ['Mon, Jun 1', ['a', 'c']],
      ['Wed, Dec 31, 2025', ['b']],
    ]);
  });

  it('reads days in the zone it is given, not the machine’s', () => {
    const now = new Date('2026-01-02T01:30:00Z');
    const at = [entry('a', '2026-01-01T23:30:00.000Z')];
    expect(groupHistoryByDay(at, now, { timeZone: 'UTC' })[0]!.label).toBe('Yesterday');
    expect(groupHistoryByDay(at, now, { timeZone: 'Asia/Tokyo' })[0]!.label).toBe('Today');
    expect(groupHistoryByDay(at, now, { timeZone: 'America/Los_Angeles' })[0]!.label).toBe('Today');
    expect(groupHistoryByDay(at, new Date('2026-01-02T15:30:00Z'), { timeZone: 'Asia/Tokyo' })[0]!.label).toBe(
      'Yesterday',
    );
  });
});

it.each([
  ['2026-03-10T04:01:00.000Z', 'America/New_York', '00:01'],
  ['2026-03-10T17:05:00.000Z', 'America/New_York', '13:05'],
  ['2026-03-10T23:59:59.999Z', 'UTC', '23:59'],
  ['2026-03-10T00:00:00.000Z', 'Asia/Kolkata', '05:30'],
  ['not a time', 'UTC', ''],
])('the time of %s in %s is %j (24-hour)', (at, timeZone, text) => {
  expect(historyTime(at, timeZone)).toBe(text);
});

it.each([
  ['https://api.test:8443/users?page=2#x', { host: 'api.test:8443', path: '/users?page=2' }],
  ['https://api.test', { host: 'api.test', path: '/' }],
  ['{{base}}/users', { host: '', path: '{{base}}/users' }],
  ['', { host: '', path: '' }],
])('splits %j', (url, parts) => {
  expect(splitHistoryUrl(url)).toEqual(parts);
});

it.each([
  [{ method: 'POST', url: 'https://api.test/users?x=1' }, 'POST /users?x=1'],
  [{ method: 'GET', url: 'https://api.test' }, 'GET /'],
  [{ method: 'GET', url: 'not a url' }, 'GET not a url'],
])('reopens %o as %j', (e, name) => {
  expect(reopenName(e)).toBe(name);
});

it.each([
  [{ query: '', method: '', status: '' }, 0, { projectId: 'p', limit: 100, offset: 0 }],
  [
    { query: '  users ', method: 'POST', status: '4xx' },
    200,
    { projectId: 'p', query: 'users', method: 'POST', status: '4xx', limit: 100, offset: 200 },
  ],
  [{ query: '   ', method: '', status: 'error' }, 100, { projectId: 'p', status: 'error', limit: 100, offset: 100 }],
])('list params for %o at %i', (filter, offset, params) => {
  expect(historyListParams('p', filter, offset)).toEqual(params);
});
