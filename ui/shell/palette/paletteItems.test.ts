import { describe, expect, it } from 'vitest';
import { defaultCollectionData, defaultFolderData, defaultRequestData } from '../documents';
import type { Environment, Node, Project } from '../documents';
import { neighbours } from '../neighbours';
import type { Neighbours } from '../neighbours';
import { PALETTE_COMMANDS, shownCommands } from './commands';
import { bestFirst, folderPath, paletteSections, rankSections, sectionRanker } from './paletteItems';
import type { PaletteInput, PaletteSection } from './paletteItems';

function nodes(): Record<string, Node> {
  const list: Node[] = [
    { id: 'c', projectId: 'p', parentId: null, kind: 'collection', name: 'Billing', sort: 0, data: defaultCollectionData() },
    { id: 'f', projectId: 'p', parentId: 'c', kind: 'folder', name: 'Invoices', sort: 0, data: defaultFolderData() },
    {
      id: 'r1',
      projectId: 'p',
      parentId: 'f',
      kind: 'request',
      name: 'List invoices',
      sort: 0,
      data: defaultRequestData({ method: 'GET', url: 'https://pay.test/v1/invoices' }),
    },
    {
      id: 'r2',
      projectId: 'p',
      parentId: 'c',
      kind: 'request',
      name: 'Refund',
      sort: 1,
      data: defaultRequestData({ method: 'POST', url: 'https://pay.test/v1/refunds' }),
    },
    {
      id: 'r3',
      projectId: 'p',
      parentId: 'c',
      kind: 'request',
      name: 'Token',
      sort: 2,
      data: defaultRequestData({ method: 'POST', url: 'https://auth.test/oauth/token' }),
    },
  ];
  return Object.fromEntries(list.map((n) => [n.id, n]));
}

const env = (id: string, name: string, kind: Environment['kind']): Environment => ({
  id,
  projectId: 'p',
  name,
  kind,
  sort: 0,
  variables: [],
});
const project = (id: string, name: string) => ({ id, name, sort: 0, data: {} }) as unknown as Project;

function input(over: Partial<PaletteInput> = {}): PaletteInput {
  return {
    mode: 'all',
    nodes: nodes(),
    recent: [],
    environments: [env('e1', 'Staging', 'staging')],
    projects: [project('p', 'Pay')],
    projectId: 'p',
    commands: shownCommands(true).map((c) => c.label),
    ...over,
  };
}

const groups = (sections: PaletteSection[]) => sections.map((s) => s.group);
const values = (sections: PaletteSection[], group: string) => sections.find((s) => s.group === group)?.entries.map((e) => e.value);

it('writes a folder path from the collection down to the parent', () => {
  expect(folderPath(nodes(), 'r1')).toBe('Billing / Invoices');
  expect(folderPath(nodes(), 'c')).toBe('');
});

describe('paletteSections', () => {
  it('gives every item a search value of its own', () => {
    const sections = paletteSections(input({ recent: ['r2'], projects: [project('p', 'Pay'), project('q', 'Shop')] }));
    expect(groups(sections)).toEqual(['Recent', 'Requests', 'Commands', 'Switch environment', 'Switch project']);
    expect(values(sections, 'Recent')).toEqual(['recent Refund r2']);
    expect(values(sections, 'Requests')).toEqual([
      'List invoices GET https://pay.test/v1/invoices Billing / Invoices r1',
      'Refund POST https://pay.test/v1/refunds Billing r2',
      'Token POST https://auth.test/oauth/token Billing r3',
    ]);
    expect(values(sections, 'Switch environment')).toEqual(['environment Staging staging']);
    expect(values(sections, 'Switch project')).toEqual(['project Shop']);
    const all = sections.flatMap((s) => s.entries.map((e) => e.value));
    expect(new Set(all).size).toBe(all.length);
  });

  it('offers requests only in the requests mode', () => {
    expect(groups(paletteSections(input({ mode: 'requests', recent: ['r1'] })))).toEqual(['Recent', 'Requests']);
  });

  it('shows the first six recent ids, skipping the ones that are gone or not requests', () => {
    const recent = ['r1', 'gone', 'r2', 'c', 'r3', 'r9', 'r1x', 'r2'];
    expect(values(paletteSections(input({ recent })), 'Recent')).toEqual([
      'recent List invoices r1',
      'recent Refund r2',
      'recent Token r3',
    ]);
  });

  it.each([
    [1, []],
    [3, ['project Two', 'project Three']],
  ])('with %i projects offers to switch to the others', (count, expected) => {
    const projects = [project('p', 'One'), project('q', 'Two'), project('r', 'Three')].slice(0, count);
    expect(values(paletteSections(input({ projects })), 'Switch project') ?? []).toEqual(expected);
  });

  it('leaves out empty groups', () => {
    expect(groups(paletteSections(input({ nodes: {}, environments: [] })))).toEqual(['Commands']);
  });
});

describe('rankSections', () => {
  const sections = paletteSections(input({ recent: ['r1'] }));

  it.each([
    ['v1/refu', ['Refund POST https://pay.test/v1/refunds Billing r2']],
    ['Invoices', ['List invoices GET https://pay.test/v1/invoices Billing / Invoices r1']],
    ['oauth', ['Token POST https://auth.test/oauth/token Billing r3']],
  ])('finds requests by their URL or folder path: %s', (query, expected) => {
    expect(values(rankSections(sections, query), 'Requests')).toEqual(expected);
  });

  it('finds every request below a collection by its name', () => {
    expect(values(rankSections(sections, 'Billing'), 'Requests')).toHaveLength(3);
  });

  it('drops the Recent group while a query is typed and orders groups by their best item', () => {
    const ranked = rankSections(sections, 'staging');
    expect(groups(ranked)[0]).toBe('Switch environment');
    expect(groups(ranked)).not.toContain('Recent');
  });

  it('finds no environment in the requests mode', () => {
    expect(rankSections(paletteSections(input({ mode: 'requests' })), 'Staging')).toEqual([]);
  });

  it('ranks with the score it is given, best first, ties in list order', () => {
    const score = (value: string, q: string) => (value.includes(q) ? value.length : 0);
    const ranked = rankSections(sections, 'POST', score);
    expect(values(ranked, 'Requests')).toEqual([
      'Token POST https://auth.test/oauth/token Billing r3',
      'Refund POST https://pay.test/v1/refunds Billing r2',
    ]);
  });
});

describe('commands', () => {
  it('lists 23 commands with a project open and leaves out the two that need one otherwise', () => {
    expect(PALETTE_COMMANDS).toHaveLength(23);
    const closed = shownCommands(false).map((c) => c.label);
    expect(closed).toHaveLength(21);
    expect(closed).not.toContain('Export OpenAPI contract…');
    expect(closed).not.toContain('New change package…');
  });

  it('marks the commands whose part is missing as unavailable', () => {
    const bare: Neighbours = { RequestWorkbench: neighbours.RequestWorkbench, makeVariableScope: neighbours.makeVariableScope, historyBus: new EventTarget() };
    const unavailable = (n: Neighbours) => PALETTE_COMMANDS.filter((c) => !c.available(n)).map((c) => c.label);
    expect(unavailable(bare)).toEqual([
      'Import…',
      'Manage environments',
      'Open collection runner',
      'Browse API docs',
      'Compare API contracts…',
      'Open API design',
      'Export OpenAPI contract…',
      'Manage cookies',
      'Start mock server',
      'Show API changes',
      'New change package…',
      'Project settings',
      'Open team workspace…',
    ]);
    expect(unavailable({ ...bare, openImportDialog: () => {}, RunnerPage: () => null })).not.toContain('Import…');
    expect(unavailable({ ...bare, RunnerPage: () => null })).not.toContain('Open collection runner');
  });
});

describe('sectionRanker', () => {
  it('ranks queries typed one after another exactly as ranking each from scratch', () => {
    const many: Record<string, Node> = { ...nodes() };
    const words = ['orders', 'order', 'roster', 'dorm', 'odd', 'rod', 'or', 'd-r', 'o r d'];
    for (let i = 0; i < 300; i++) {
      many[`x${i}`] = {
        id: `x${i}`,
        projectId: 'p',
        parentId: 'c',
        kind: 'request',
        name: `${words[i % words.length]} ${i}`,
        sort: i,
        data: defaultRequestData({ method: i % 2 ? 'GET' : 'POST', url: `https://h${i % 7}.test/${words[(i * 5) % words.length]}/${i}` }),
      };
    }
    const sections = paletteSections(input({ nodes: many }));
    const rank = sectionRanker(sections);
    for (const query of ['o', 'or', 'ord', 'ord ', 'ord 1', 'ord', 'or', 'ro', 'rod', 'rdo', 'Staging', 'st', 'p', 'po', 'pos', 'post 2', '']) {
      expect(rank(query), query).toEqual(rankSections(sections, query));
    }
  });
});

describe('bestFirst', () => {
  it.each([
    [[], []],
    [[0.5], [0]],
    [[0.2, 0.9, 0.2, 0.9, 0.5], [1, 3, 4, 0, 2]],
    [[1, 0.99, 1, 0.17 * 0.999, 0.17 * 0.999 * 1], [0, 2, 1, 3, 4]],
    [[0.1, 0.2, 0.3], [2, 1, 0]],
  ])('orders %j best first, equal scores in their order', (scores, order) => {
    expect(Array.from(bestFirst(new Float64Array(scores)))).toEqual(order);
  });

  it('gives the order a stable sort by score gives', () => {
    let x = 12345;
    const next = () => ((x = (x * 1103515245 + 12345) % 2147483648) / 2147483648);
    const scores = Array.from({ length: 2000 }, () => Math.floor(next() * 40) / 40 + (next() < 0.1 ? next() : 0));
    const expected = scores.map((_, k) => k).sort((a, b) => scores[b]! - scores[a]!);
    expect(Array.from(bestFirst(new Float64Array(scores)))).toEqual(expected);
  });
});
