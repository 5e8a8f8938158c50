// The history panel's pure rules: the filters, the day groups in the user's
// time zone, the parts of an entry's URL and its time of day.
import type { HistoryEntry } from '../documents';
import type { HistoryListParams } from '../engineMethods';

export const HISTORY_PAGE_SIZE = 100;
export const SEARCH_DELAY_MS = 250;
export const DEFAULT_RETENTION_DAYS = 30;

export const METHOD_OPTIONS: ReadonlyArray<{ value: string; label: string }> = [
  { value: '', label: 'Any method' },
  ...['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'].map((m) => ({ value: m, label: m })),
];

export const STATUS_OPTIONS: ReadonlyArray<{ value: string; label: string }> = [
  { value: '', label: 'Any status' },
  { value: '2xx', label: '2xx success' },
  { value: '3xx', label: '3xx redirect' },
  { value: '4xx', label: '4xx client error' },
  { value: '5xx', label: '5xx server error' },
  { value: 'error', label: 'No response' },
];

export interface HistoryFilter {
  query: string;
  method: string;
  status: string;
}

/** The params of one `history.list` call; empty filters are left out. */
export function historyListParams(projectId: string, filter: HistoryFilter, offset: number): HistoryListParams {
  const params: HistoryListParams = { projectId };
  const query = filter.query.trim();
  if (query !== '') params.query = query;
  if (filter.method !== '') params.method = filter.method;
  if (filter.status !== '') params.status = filter.status;
  params.limit = HISTORY_PAGE_SIZE;
  params.offset = offset;
  return params;
}

/** The host (with port) and the path with its query ("/" when both are empty). */
export function splitHistoryUrl(url: string): { host: string; path: string } {
  try {
    const parsed = new URL(url);
    const path = `${parsed.pathname}${parsed.search}`;
    return { host: parsed.host, path: path === '' ? '/' : path };
  } catch {
    return { host: '', path: url };
  }
}

/** The name of the tab that reopens an entry: its method and path (or host). */
export function reopenName(entry: Pick<HistoryEntry, 'method' | 'url'>): string {
  const { host, path } = splitHistoryUrl(entry.url);
  return `${entry.method} ${path === '' ? host : path}`;
}

interface LocalParts {
  year: number;
  month: number;
  day: number;
  hour: number;
  minute: number;
}

const partFormats = new Map<string, Intl.DateTimeFormat>();

function localParts(date: Date, timeZone: string | undefined): LocalParts {
  const key = timeZone ?? '';
  let format = partFormats.get(key);
  if (!format) {
    format = new Intl.DateTimeFormat('en-US', {
      timeZone,
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      hourCycle: 'h23',
    });
    partFormats.set(key, format);
  }
  const out: Record<string, number> = {};
  for (const part of format.formatToParts(date)) {
    if (part.type !== 'literal') out[part.type] = Number(part.value);
  }
  return { year: out.year!, month: out.month!, day: out.day!, hour: out.hour! % 24, minute: out.minute! };
}

const keyOf = (p: { year: number; month: number; day: number }) => `${p.year}-${p.month}-${p.day}`;

/** The local date of a time as "year-month-day" without leading zeros. */
export function dayKey(date: Date, timeZone?: string): string {
  return keyOf(localParts(date, timeZone));
}

/** The local time of day as two-digit 24-hour "HH:MM". */
export function historyTime(createdAt: string, timeZone?: string): string {
  const date = new Date(createdAt);
  if (Number.isNaN(date.getTime())) return '';
  const { hour, minute } = localParts(date, timeZone);
  return `${String(hour).padStart(2, '0')}:${String(minute).padStart(2, '0')}`;
}

export interface HistoryDayGroup {
  key: string;
  label: string;
  entries: HistoryEntry[];
}

export interface DayOptions {
  timeZone?: string;
  locale?: string;
}

/** The entries grouped by local day in the order of each day's first entry, labelled Today, Yesterday or the date. */
export function groupHistoryByDay(entries: HistoryEntry[], now: Date, options: DayOptions = {}): HistoryDayGroup[] {
  const { timeZone, locale } = options;
  const today = localParts(now, timeZone);
  const yesterdayDate = new Date(Date.UTC(today.year, today.month - 1, today.day - 1));
  const yesterday = {
    year: yesterdayDate.getUTCFullYear(),
    month: yesterdayDate.getUTCMonth() + 1,
    day: yesterdayDate.getUTCDate(),
  };
  const todayKey = keyOf(today);
  const yesterdayKey = keyOf(yesterday);
  const groups = new Map<string, HistoryDayGroup>();
  for (const entry of entries) {
    const date = new Date(entry.createdAt);
    const valid = !Number.isNaN(date.getTime());
    const key = valid ? dayKey(date, timeZone) : '';
    let group = groups.get(key);
    if (!group) {
      let label: string;
      if (key === todayKey) label = 'Today';
      else if (key === yesterdayKey) label = 'Yesterday';
      else if (!valid) label = 'Unknown date';
      else {
        const sameYear = localParts(date, timeZone).year === today.year;
        label = date.toLocaleDateString(locale, {
          timeZone,
          weekday: 'short',
          month: 'short',
          day: 'numeric',
          ...(sameYear ? {} : { year: 'numeric' }),
        });
      }
      group = { key, label, entries: [] };
      groups.set(key, group);
    }
    group.entries.push(entry);
  }
  return [...groups.values()];
}
