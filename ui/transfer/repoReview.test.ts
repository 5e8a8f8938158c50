import type { RepoEndpoint, RepoPlan } from '../workers/importer';
import {
  changeRow,
  environmentLine,
  importedText,
  matchingRows,
  methodChoices,
  projectNameOf,
  rowLabel,
  rowsFromPlan,
  setAllIncluded,
  sourceLine,
  summaryLines,
} from './repoReview';

const ep = (name: string, path: string, group: string, extra: Partial<RepoEndpoint> = {}): RepoEndpoint => ({
  id: name,
  method: name.split(' ')[0]!,
  path,
  name,
  group,
  query: [],
  headers: [],
  bodyMode: 'none',
  bodyFields: [],
  auth: 'unknown',
  confidence: 'confirmed',
  sources: [{ file: 'src/api/users.ts', line: 4, evidence: 'x' }],
  notes: [],
  ...extra,
});

const plan: RepoPlan = {
  projectName: 'Shop',
  stats: { files: 1, parsed: 1, parseErrors: 0, endpoints: 3 },
  clients: [
    { kind: 'axios', name: 'axios', file: 'src/api/client.ts', line: 2, headers: {} },
    { kind: 'supabase', name: 'supabase', file: 'src/db.ts', line: 1, headers: {} },
  ],
  wrappers: [],
  environments: [],
  variables: [],
  headers: [
    { key: 'Accept', value: 'x' },
    { key: 'X-Tenant', value: '{{t}}' },
  ],
  auth: { kind: 'bearer' },
  endpoints: [
    ep('GET /users', '/users', 'users'),
    ep('POST /Orders', '/orders', 'Billing', { confidence: 'inferred', sources: [{ file: 'a.ts', line: 1, evidence: '' }, { file: 'b.ts', line: 2, evidence: '' }] }),
    ep('GET /health', '/health', 'misc', { confidence: 'unknown' }),
  ],
  duplicates: [{ id: 'POST /Orders', method: 'POST', path: '/orders', count: 2 }],
  groups: [],
  specFiles: [],
  missing: [],
};

describe('repository review', () => {
  it.each([
    ['', [0, 1, 2]],
    ['   ', [0, 1, 2]],
    ['  ORD ', [1]],
    ['billing', [1]],
    ['/users', [0]],
    ['get /', [0, 2]],
    ['nothing', []],
  ])('the filter %j keeps rows %j', (filter, indexes) => {
    expect(matchingRows(rowsFromPlan(plan), filter)).toEqual(indexes);
  });

  it('edits a copy of a row: included, open and the changed endpoint fields merged', () => {
    const rows = rowsFromPlan(plan);
    const changed = changeRow(rows, 1, { open: true, ep: { method: 'PURGE', group: 'admin' } });
    expect(changed[1]).toMatchObject({ included: true, open: true, ep: { method: 'PURGE', group: 'admin', path: '/orders', name: 'POST /Orders' } });
    expect(plan.endpoints[1]!.method).toBe('POST');
    expect(changed[0]).toBe(rows[0]);
    expect(setAllIncluded(changed, false).map((r) => r.included)).toEqual([false, false, false]);
  });

  it('offers the row’s own method among the choices', () => {
    expect(methodChoices('GET')).toEqual(['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS']);
    expect(methodChoices('PURGE')).toEqual(['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS', 'PURGE']);
  });

  it('summarises the plan', () => {
    const rows = changeRow(rowsFromPlan(plan), 0, { included: false });
    expect(summaryLines(plan, rows)).toEqual([
      ['Endpoints', '3 (2 selected)'],
      ['Confidence', '1 confirmed, 1 inferred, 1 unknown'],
      ['Clients', 'axios (client.ts), supabase (db.ts)'],
      ['Auth', 'Bearer token (from an interceptor)'],
      ['Headers', 'Accept, X-Tenant'],
      ['Duplicates', '1 endpoints seen at several call sites'],
    ]);
    const empty = { ...plan, clients: [], headers: [], auth: { kind: 'none' as const }, duplicates: [] };
    expect(summaryLines(empty, []).slice(2).map(([, value]) => value)).toEqual(['None detected', 'None detected', 'None detected', 'None']);
  });

  it.each([
    ['/home/me/code/shop', 'shop'],
    ['/home/me/code/shop/', 'shop'],
    ['C:\\code\\web-app', 'web-app'],
    ['/', 'Imported API'],
    ['', 'Imported API'],
  ])('names the project after the folder %j: %j', (folder, name) => {
    expect(projectNameOf(folder)).toBe(name);
  });

  it.each([
    ['a short name, whole', 'GET /users', 'GET /users'],
    ['a name of exactly the limit, whole', `GET /${'a'.repeat(115)}`, `GET /${'a'.repeat(115)}`],
    ['one character over, cut', `GET /${'a'.repeat(116)}`, `GET /${'a'.repeat(115)}…`],
    ['a 16 KiB path, cut', `GET ${'/x'.repeat(8192)}`, `GET ${'/x'.repeat(58)}…`],
    ['a pair across the limit, left out whole', `${'a'.repeat(119)}😀b`, `${'a'.repeat(119)}…`],
    ['a pair just inside the limit, kept', `${'a'.repeat(118)}😀b`, `${'a'.repeat(118)}😀…`],
  ])('labels a row by its name: %s', (_case, name, label) => {
    expect(rowLabel(name)).toBe(label);
  });

  it('writes environment lines, source lines and the import toast', () => {
    expect(environmentLine({ name: 'Production', kind: 'production', baseUrl: 'https://shop.test' })).toBe('Production (Production) base_url: https://shop.test');
    expect(environmentLine({ name: 'Default', kind: 'other', baseUrl: '' })).toBe('Default (Other) base_url: not in source');
    expect(sourceLine({ file: 'src/a.ts', line: 3, evidence: '' })).toBe('src/a.ts:3');
    expect(sourceLine({ file: 'src/a.ts', line: 3, evidence: '', via: 'src/b.ts:9' })).toBe('src/a.ts:3 (via src/b.ts:9)');
    expect(importedText(3, 'new')).toBe('Imported 3 requests as a new project.');
    expect(importedText(0, 'merge')).toBe('Imported 0 requests into the current project.');
  });
});
