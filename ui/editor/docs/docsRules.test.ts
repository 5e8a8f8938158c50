import { describe, expect, it } from 'vitest';
import type { AuthConfig, Node, RequestNode } from '../../shell/documents';
import { row, workspaceState } from '../../tests/support/workspace';
import { authChain, authText, containsText, docsRows, effectiveDocHeaders, shownNode, sourceBadge } from './docsRules';

const labels: Record<string, string> = { none: 'No auth', bearer: 'Bearer token', basic: 'Basic', inherit: 'Inherit' };
const label = (auth: AuthConfig) => labels[auth.type] ?? auth.type;

function nodes(): Record<string, Node> {
  const state = workspaceState();
  const all = { ...state.nodes } as Record<string, Node>;
  const r1 = all.r1 as RequestNode;
  all.r1 = { ...r1, data: { ...r1.data, description: 'Lists the catalogue items' } };
  all.r3 = { ...r1, id: 'r3', name: 'Create', sort: 1, data: { ...r1.data, method: 'POST', url: '{{base}}/orders', description: '' } };
  all.f2 = { ...all['f-outer']!, id: 'f2', name: 'Billing', sort: 5, parentId: 'c1' } as Node;
  all.r4 = { ...r1, id: 'r4', parentId: 'f2', name: 'Invoices', data: { ...r1.data, url: '{{base}}/invoices', description: '' } };
  return all;
}

const ids = (search: string) => docsRows(nodes(), search).map((r) => `${'  '.repeat(r.depth)}${r.node.id}:${r.childCount}`);

describe('the list', () => {
  it.each([
    ['', ['c1:2', '  f-outer:1', '    f-inner:2', '      r1:0', '      r3:0', '  f2:1', '    r4:0', 'r2:0']],
    ['catalogue', ['c1:2', '  f-outer:1', '    f-inner:2', '      r1:0']],
    ['  ORDERS ', ['c1:2', '  f-outer:1', '    f-inner:2', '      r3:0']],
    ['billing', ['c1:2', '  f2:1']],
    ['invoices', ['c1:2', '  f2:1', '    r4:0']],
    ['nothing like it', []],
  ])('search %j', (search, expected) => {
    expect(ids(search)).toEqual(expected);
  });

  it('shows the shared selection, else the first listed request', () => {
    const all = nodes();
    const rows = docsRows(all, '');
    expect(shownNode(all, rows, null)?.id).toBe('r1');
    expect(shownNode(all, rows, 'f2')?.id).toBe('f2');
    expect(shownNode(all, rows, 'gone')?.id).toBe('r1');
    expect(shownNode(all, docsRows(all, 'billing'), null)).toBeUndefined();
  });
});

describe('what a request inherits', () => {
  function chainWith(auths: { request?: AuthConfig; inner?: AuthConfig; outer?: AuthConfig; collection?: AuthConfig; project?: AuthConfig }) {
    const state = workspaceState();
    const all = { ...state.nodes } as Record<string, Node>;
    const set = (id: string, auth: AuthConfig | undefined) => {
      if (auth) all[id] = { ...all[id]!, data: { ...all[id]!.data, auth } } as Node;
    };
    set('r1', auths.request);
    set('f-inner', auths.inner);
    set('f-outer', auths.outer);
    set('c1', auths.collection);
    const project = { ...state.projects[0]!, data: { ...state.projects[0]!.data, auth: auths.project ?? { type: 'inherit' } } };
    return authChain(all, all.r1 as RequestNode, project);
  }

  it('labels every level', () => {
    expect(chainWith({}).map((e) => e.label)).toEqual(['request “List”', 'folder “Inner”', 'folder “Outer”', 'collection “API”', 'project “Shop”']);
  });

  const inherit: AuthConfig = { type: 'inherit' };
  it.each([
    ['a folder bearer', { request: inherit, inner: { type: 'bearer', token: 'x' }, collection: inherit }, 'Bearer token · from folder “Inner”'],
    ['everything inherits', { request: inherit, collection: inherit, project: inherit }, 'No auth'],
    ['the project says none', { request: inherit, collection: inherit, project: { type: 'none' } }, 'No auth · from project “Shop”'],
    ['the request itself', { request: { type: 'basic', username: 'u', password: 'p' } }, 'Basic · from request “List”'],
  ] as [string, Parameters<typeof chainWith>[0], string][])('%s', (_name, auths, text) => {
    expect(authText(chainWith(auths), label)).toBe(text);
  });

  it('merges headers from the request outwards, marking its own', () => {
    const chain = chainWith({});
    chain[0]!.headers = [row('x-trace', 'request'), row('X-Off', '1', { enabled: false })];
    expect(effectiveDocHeaders(chain)).toEqual([
      { key: 'x-trace', value: 'request', source: 'Request' },
      { key: 'Accept', value: 'application/json', source: 'Inherited' },
      { key: 'X-Project', value: '1', source: 'Inherited' },
      { key: 'X-Collection', value: '1', source: 'Inherited' },
      { key: 'X-Folder', value: 'inner', source: 'Inherited' },
      { key: 'X-Inner', value: '1', source: 'Inherited' },
    ]);
  });
});

it.each([
  [undefined, undefined],
  [{ file: 'src/api.ts' }, undefined],
  [{ file: 'a.ts', confidence: 'confirmed' }, { text: 'Confirmed', tone: 'ok' }],
  [{ file: 'a.ts', confidence: 'inferred' }, { text: 'Inferred · check against the server', tone: 'warn' }],
  [{ file: 'a.ts', confidence: 'unknown' }, { text: 'Unknown origin', tone: 'info' }],
] as const)('source %j gives the badge %j', (source, badge) => {
  expect(sourceBadge(source)).toEqual(badge);
});

it.each([
  [0, 'Contains 0 items'],
  [1, 'Contains 1 item'],
  [2, 'Contains 2 items'],
])('%i children', (n, text) => {
  expect(containsText(n)).toBe(text);
});
