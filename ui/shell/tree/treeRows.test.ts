import { describe, expect, it } from 'vitest';
import { defaultCollectionData, defaultFolderData, defaultRequestData } from '../documents';
import type { Node } from '../documents';
import { childIndex } from '../workspace';
import {
  deleteQuestion,
  dropMove,
  dropTargetFor,
  idsBelow,
  parentForNewChild,
  treeKeyAction,
  visibleRows,
} from './treeRows';

// A small project:
//   API (collection)          Admin (collection)
//     Users (folder)            Login (request, POST)
//       List (GET /users)
//       Create (POST /users)
//     Health (GET /health)
function project(): Record<string, Node> {
  const base = { projectId: 'p' };
  const list: Node[] = [
    { ...base, id: 'api', parentId: null, kind: 'collection', name: 'API', sort: 0, data: defaultCollectionData() },
    { ...base, id: 'admin', parentId: null, kind: 'collection', name: 'Admin', sort: 1, data: defaultCollectionData() },
    { ...base, id: 'users', parentId: 'api', kind: 'folder', name: 'Users', sort: 0, data: defaultFolderData() },
    {
      ...base,
      id: 'list',
      parentId: 'users',
      kind: 'request',
      name: 'List',
      sort: 0,
      data: defaultRequestData({ method: 'GET', url: 'https://shop.test/users' }),
    },
    {
      ...base,
      id: 'create',
      parentId: 'users',
      kind: 'request',
      name: 'Create',
      sort: 1,
      data: defaultRequestData({ method: 'POST', url: 'https://shop.test/users' }),
    },
    {
      ...base,
      id: 'health',
      parentId: 'api',
      kind: 'request',
      name: 'Health',
      sort: 1,
      data: defaultRequestData({ method: 'GET', url: 'https://shop.test/health' }),
    },
    {
      ...base,
      id: 'login',
      parentId: 'admin',
      kind: 'request',
      name: 'Login',
      sort: 0,
      data: defaultRequestData({ method: 'POST', url: 'https://auth.test/login' }),
    },
  ];
  return Object.fromEntries(list.map((n) => [n.id, n]));
}

const ids = (rows: { node: Node }[]) => rows.map((r) => r.node.id);

describe('visibleRows', () => {
  const nodes = project();

  it.each([
    ['all collapsed', {}, '', ['api', 'admin']],
    ['one collection open', { api: true }, '', ['api', 'users', 'health', 'admin']],
    ['a folder open inside a closed collection', { users: true }, '', ['api', 'admin']],
    ['everything open', { api: true, users: true, admin: true }, '', ['api', 'users', 'list', 'create', 'health', 'admin', 'login']],
    ['a method word shows its requests with their ancestors open', {}, ' POST ', ['api', 'users', 'create', 'admin', 'login']],
    ['part of a URL', {}, 'health', ['api', 'health']],
    ['a folder name keeps the folder, closed branches below it shown open', {}, 'users', ['api', 'users', 'list', 'create']],
    ['nothing matches', { api: true }, 'nope', []],
  ])('%s', (_label, expanded, filter, expected) => {
    expect(ids(visibleRows(nodes, expanded, filter))).toEqual(expected);
  });

  it('gives each row its depth and whether it has children', () => {
    const rows = visibleRows(nodes, { api: true, users: true }, '');
    expect(rows.map((r) => [r.node.id, r.depth, r.hasChildren])).toEqual([
      ['api', 0, true],
      ['users', 1, true],
      ['list', 2, false],
      ['create', 2, false],
      ['health', 1, false],
      ['admin', 0, true],
    ]);
  });

  it('orders siblings by sort, then by name', () => {
    const n = project();
    n.health = { ...n.health!, sort: 0 };
    n.users = { ...n.users!, sort: 0, name: 'Zeta' };
    expect(ids(visibleRows(n, { api: true }, ''))).toEqual(['api', 'health', 'users', 'admin']);
  });

  it('survives stored data whose parents form a loop', () => {
    const n = project();
    n.users = { ...n.users!, parentId: 'list' };
    expect(ids(visibleRows(n, { api: true }, 'x'))).toEqual([]);
    expect(ids(visibleRows(n, { api: true }, ''))).toEqual(['api', 'health', 'admin']);
  });
});

describe('dropTargetFor', () => {
  const nodes = project();
  it.each([
    // dragged, target, fraction, expected
    ['admin', 'api', 0.9, { id: 'api', pos: 'after' }],
    ['admin', 'api', 0.5, { id: 'api', pos: 'after' }],
    ['admin', 'api', 0.1, { id: 'api', pos: 'before' }],
    ['admin', 'users', 0.5, null],
    ['admin', 'health', 0.5, null],
    ['login', 'users', 0.5, { id: 'users', pos: 'inside' }],
    ['login', 'health', 0.5, { id: 'health', pos: 'after' }],
    ['login', 'health', 0.2, { id: 'health', pos: 'before' }],
    ['login', 'api', 0.5, { id: 'api', pos: 'inside' }],
    ['login', 'api', 0.1, null],
    ['users', 'list', 0.5, null],
    ['api', 'list', 0.5, null],
    ['users', 'users', 0.5, null],
    ['nobody', 'users', 0.5, null],
  ] as const)('%s over %s at %f', (dragged, target, fraction, expected) => {
    expect(dropTargetFor(nodes, dragged, target, fraction)).toEqual(expected);
  });

  it('refuses a drop without a dragged node', () => {
    expect(dropTargetFor(nodes, null, 'users', 0.5)).toBeNull();
  });
});

describe('dropMove', () => {
  const nodes = project();
  it.each([
    ['login', { id: 'users', pos: 'inside' }, { parentId: 'users', index: Number.MAX_SAFE_INTEGER }],
    ['login', { id: 'health', pos: 'after' }, { parentId: 'api', index: 2 }],
    ['login', { id: 'users', pos: 'before' }, { parentId: 'api', index: 0 }],
    ['health', { id: 'users', pos: 'before' }, { parentId: 'api', index: 0 }],
    ['admin', { id: 'api', pos: 'before' }, { parentId: null, index: 0 }],
    ['api', { id: 'admin', pos: 'after' }, { parentId: null, index: 1 }],
  ] as const)('%s to %o', (dragged, drop, expected) => {
    expect(dropMove(nodes, dragged, drop)).toEqual(expected);
  });
});

describe('deleting', () => {
  it('counts everything below a node and asks accordingly', () => {
    const index = childIndex(project());
    expect(idsBelow('api', index).sort()).toEqual(['create', 'health', 'list', 'users']);
    expect(idsBelow('list', index)).toEqual([]);
  });

  it.each([
    ['API', 5, { title: 'Delete API?', message: 'This also deletes 5 items inside it.' }],
    ['Users', 1, { title: 'Delete Users?', message: 'This also deletes 1 item inside it.' }],
    ['List', 0, { title: 'Delete List?', message: "This can't be undone." }],
  ] as const)('%s with %i below', (name, below, expected) => {
    expect(deleteQuestion(name, below)).toEqual(expected);
  });
});

it.each([
  ['list', 'users'],
  ['users', 'users'],
  ['api', 'api'],
])('a child made from %s goes under %s', (id, parent) => {
  expect(parentForNewChild(project()[id]!)).toBe(parent);
});

describe('treeKeyAction', () => {
  const nodes = project();
  const expanded = { api: true, users: true };
  const rows = visibleRows(nodes, expanded, '');
  it.each([
    ['ArrowDown', null, { kind: 'focus', id: 'api' }],
    ['ArrowUp', null, { kind: 'focus', id: 'api' }],
    ['Enter', null, null],
    ['ArrowDown', 'api', { kind: 'focus', id: 'users' }],
    ['ArrowDown', 'admin', { kind: 'focus', id: 'admin' }],
    ['ArrowUp', 'api', { kind: 'focus', id: 'api' }],
    ['ArrowRight', 'api', { kind: 'focus', id: 'users' }],
    ['ArrowRight', 'admin', { kind: 'expand', id: 'admin', open: true }],
    ['ArrowRight', 'list', null],
    ['ArrowLeft', 'users', { kind: 'expand', id: 'users', open: false }],
    ['ArrowLeft', 'list', { kind: 'focus', id: 'users' }],
    ['ArrowLeft', 'admin', null],
    ['Enter', 'list', { kind: 'open', id: 'list' }],
    ['Enter', 'api', { kind: 'expand', id: 'api', open: false }],
    ['Enter', 'admin', { kind: 'expand', id: 'admin', open: true }],
    ['F2', 'health', { kind: 'rename', id: 'health' }],
    ['Delete', 'users', { kind: 'delete', id: 'users' }],
    ['Backspace', 'users', { kind: 'delete', id: 'users' }],
    ['a', 'users', null],
  ] as const)('%s on %s', (key, focused, expected) => {
    expect(treeKeyAction(key, rows, focused, expanded, false)).toEqual(expected);
  });
});
