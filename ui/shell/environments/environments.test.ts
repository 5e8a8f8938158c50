import { describe, expect, it } from 'vitest';
import type { Environment, Node, VariableRow } from '../documents';
import { defaultCollectionData, defaultFolderData, defaultRequestData } from '../documents';
import { makeVariableScope } from '../../execution/scope';
import { slugify } from '../slug';
import { detachedSecretWrites } from './saving';
import { effectiveEnvSelection, type EnvSelection } from './selection';
import { requestTexts, shadowNote, usageKeys, usageText, variableProblems, variableUsage } from './variables';

const row = (key: string, extra: Partial<VariableRow> = {}): VariableRow => ({ key, value: 'v', enabled: true, ...extra });

describe('variableProblems', () => {
  it.each([
    { name: 'clean rows', rows: [row('a'), row('b')], expected: [] },
    { name: 'an empty key, disabled too', rows: [row(''), row('', { enabled: false })], expected: [[1, 'Key is empty, so this row is ignored'], [2, 'Key is empty, so this row is ignored']] },
    {
      name: 'spaces or braces',
      rows: [row('base url'), row('a{b')],
      expected: [
        [1, '"base url" has spaces or braces, so {{base url}} can\'t resolve'],
        [2, '"a{b" has spaces or braces, so {{a{b}} can\'t resolve'],
      ],
    },
    {
      name: 'two enabled rows of one key: a line for each; a disabled duplicate gives none',
      rows: [row('token'), row('token'), row('token', { enabled: false })],
      expected: [
        [1, '"token" is defined more than once; only the first enabled row is used'],
        [2, '"token" is defined more than once; only the first enabled row is used'],
      ],
    },
    { name: 'one enabled and one disabled row of a key', rows: [row('token'), row('token', { enabled: false })], expected: [] },
  ])('$name', ({ rows, expected }) => {
    expect(variableProblems(rows).map((p) => [p.index + 1, p.message])).toEqual(expected);
  });
});

describe('variable usage', () => {
  const nodes: Record<string, Node> = {
    c: { id: 'c', projectId: 'p', parentId: null, kind: 'collection', name: 'Shop', sort: 0, data: defaultCollectionData() },
    f: { id: 'f', projectId: 'p', parentId: 'c', kind: 'folder', name: 'Orders', sort: 0, data: defaultFolderData() },
    r1: { id: 'r1', projectId: 'p', parentId: 'f', kind: 'request', name: 'List', sort: 0, data: defaultRequestData({ url: '{{ base_url }}/orders' }) },
    r2: { id: 'r2', projectId: 'p', parentId: 'c', kind: 'request', name: 'Price', sort: 1, data: defaultRequestData({ url: '{{api.v2}}/x?c={{a+b}}&d={{$cost}}' }) },
    r3: { id: 'r3', projectId: 'p', parentId: 'c', kind: 'request', name: 'Other', sort: 2, data: defaultRequestData({ url: '{{apixv2}}/{{quo"te}}' }) },
  };
  const texts = requestTexts(nodes);

  it.each([
    ['base_url', ['Shop / Orders / List']],
    // Characters that mean something in a pattern are matched as themselves.
    ['api.v2', ['Shop / Price']],
    ['a+b', ['Shop / Price']],
    ['$cost', ['Shop / Price']],
    ['apixv2', ['Shop / Other']],
    ['quo"te', ['Shop / Other']],
    ['base', []],
  ])('%s is used by %j', (key, labels) => {
    expect(variableUsage(key, texts)).toEqual(labels);
  });

  it.each([
    [[], 'Not used by any request'],
    [['A'], 'Used by A'],
    [['A', 'B', 'C'], 'Used by A, B, C'],
    [['A', 'B', 'C', 'D', 'E'], 'Used by A, B, C and 2 more'],
  ])('usage text of %j', (labels, text) => {
    expect(usageText(labels)).toBe(text);
  });

  it('lists each enabled, referable key once, in order', () => {
    expect(usageKeys([row('b'), row(''), row('base url'), row('a', { enabled: false }), row('c'), row('b')])).toEqual(['b', 'c']);
  });
});

describe('shadowNote', () => {
  const scope = makeVariableScope({
    globals: [row('region'), row('token')],
    project: [row('base_url'), row('token'), row('off', { enabled: false })],
    environment: [row('base_url'), row('token'), row('off')],
  });
  it.each([
    ['base_url', 'project', 'Overridden by Environment'],
    ['base_url', 'environment', 'Overrides Project'],
    ['token', 'environment', 'Overrides Project, Globals'],
    ['token', 'global', 'Overridden by Environment'],
    ['region', 'global', undefined],
    // A disabled row defines nothing.
    ['off', 'environment', undefined],
  ] as const)('%s in %s', (key, own, note) => {
    expect(shadowNote(scope, key, own)).toBe(note);
  });
});

describe('effectiveEnvSelection', () => {
  const envs = [{ id: 'e1' }, { id: 'e2' }] as Environment[];
  it.each<[string, EnvSelection | null, string | null, EnvSelection | null]>([
    ['a scope stays', { kind: 'globals' }, 'e1', { kind: 'globals' }],
    ['an environment of the project stays', { kind: 'env', id: 'e2' }, 'e1', { kind: 'env', id: 'e2' }],
    ['an environment of another project gives the active one', { kind: 'env', id: 'gone' }, 'e1', { kind: 'env', id: 'e1' }],
    ['nothing selected gives the active one', null, 'e2', { kind: 'env', id: 'e2' }],
    ['nothing selected and none active', null, null, null],
  ])('%s', (_name, selected, envId, expected) => {
    expect(effectiveEnvSelection(selected, envs, envId)).toEqual(expected);
  });
});

describe('detachedSecretWrites', () => {
  it.each([
    {
      name: 'a secret value with a key is written',
      previous: [row('token', { secret: true, value: '' })],
      rows: [row('token', { secret: true, value: 's3cret' })],
      expected: [{ key: 'token', value: 's3cret' }],
    },
    {
      name: 'an empty secret value leaves the stored secret alone',
      previous: [row('token', { secret: true, value: '' })],
      rows: [row('token', { secret: true, value: '' })],
      expected: [],
    },
    {
      name: 'a key no longer secret, or gone, is removed',
      previous: [row('a', { secret: true, value: '' }), row('b', { secret: true, value: '' })],
      rows: [row('a', { value: 'plain' })],
      expected: [
        { key: 'a', value: null },
        { key: 'b', value: null },
      ],
    },
    { name: 'rows without a key are skipped', previous: [], rows: [row('', { secret: true, value: 'x' })], expected: [] },
  ])('$name', ({ previous, rows, expected }) => {
    expect(detachedSecretWrites(previous, rows)).toEqual(expected);
  });
});

it.each([
  ['Prod EU', 'prod-eu'],
  ['  --Staging (2)--  ', 'staging-2'],
  ['Ünïcode', 'n-code'],
  ['***', 'item'],
  ['', 'item'],
])('slugify %j', (text, slug) => {
  expect(slugify(text)).toBe(slug);
});
