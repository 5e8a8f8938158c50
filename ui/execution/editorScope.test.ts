// @vitest-environment jsdom
import { renderHook, act } from '@testing-library/react';
import { workspaceStore } from '../shell/workspace';
import { row, workspaceState } from '../tests/support/workspace';
import { describeVariable, editorVariableScope, owningCollection, resolveMaskedPreview, serverPreview } from './editorScope';
import { MASK } from './mask';
import { makeVariableScope } from './scope';
import { useVariableScope } from './useVariableScope';

describe('owning collection and the editor scope', () => {
  const state = workspaceState();

  it.each([
    ['r1', 'c1'],
    ['f-inner', 'c1'],
    ['c1', 'c1'],
    ['r2', undefined],
    ['nope', undefined],
    [null, undefined],
  ])('owningCollection(%j) is %j', (id, owner) => {
    expect(owningCollection(state.nodes, id)?.id).toBe(owner);
  });

  it('reads every scope from the stores with secret values filled', () => {
    const scope = editorVariableScope(state, 'r1');
    expect(
      ['host', 'token', 'ptok', 'csec', 'gsec', 'rv', 'cv', 'pv', 'gv'].map((n) => [n, scope.get(n), scope.explain(n).scope]),
    ).toEqual([
      ['host', 'staging.test', 'environment'],
      ['token', 'env-secret-token', 'environment'],
      ['ptok', 'project-secret', 'project'],
      ['csec', 'collection-secret', 'collection'],
      ['gsec', 'global-secret', 'global'],
      ['rv', 'runtime', 'runtime'],
      ['cv', 'collection', 'collection'],
      ['pv', 'project', 'project'],
      ['gv', 'global', 'global'],
    ]);
    expect(editorVariableScope(state, 'r2').has('cv')).toBe(false);
    const bare = editorVariableScope({ ...state, envId: null, projectId: null }, 'r1');
    expect([bare.get('host'), bare.get('rv'), bare.get('pv'), bare.get('cv')]).toEqual(['global.test', undefined, undefined, 'collection']);
  });
});

describe('describing a reference', () => {
  const long = 'x'.repeat(81);
  const scope = makeVariableScope({
    runtime: { host: 'runtime.test' },
    environment: [row('host', 'env.test'), row('tok', '', { secret: true }), row('long', long), row('longsecret', 'y'.repeat(100), { secret: true })],
    project: [row('host', 'p'), row('exact', 'z'.repeat(80))],
    globals: [row('host', 'g'), row('tok', 'g')],
  });

  it.each([
    ['$guid', '$guid — generated on send'],
    ['$randomEmail', '$randomEmail — generated on send'],
    ['$nope', '$nope is not defined in any scope'],
    ['ghost', 'ghost is not defined in any scope'],
    ['host', 'Runtime: runtime.test · also in Environment, Project, Global'],
    ['tok', `Environment: ${MASK} · also in Global`],
    ['long', `Environment: ${'x'.repeat(80)}…`],
    ['exact', `Project: ${'z'.repeat(80)}`],
    ['longsecret', `Environment: ${MASK}`],
  ])('%s', (name, text) => {
    expect(describeVariable(scope, name)).toBe(text);
  });
});

describe('masked preview', () => {
  const scope = makeVariableScope({
    environment: [
      row('tok', 'hunter22', { secret: true }),
      row('auth', 'Bearer {{tok}}'),
      row('api key', 's3cr3t-key', { secret: true }),
      row('host', 'api.test'),
    ],
  });

  it.each([
    ['{{host}}/{{tok}}', `api.test/${MASK}`, []],
    ['{{ auth }}', `Bearer ${MASK}`, []],
    ['{{api key}}|{{ api key }}', `${MASK}|${MASK}`, []],
    ['{{ghost}}', '{{ghost}}', ['ghost']],
  ])('%j', (text, value, missing) => {
    const out = resolveMaskedPreview(scope, text);
    expect(out).toEqual({ value, missing, cyclic: [] });
    expect(out.value).not.toContain('hunter22');
  });
});

describe('server preview', () => {
  const base = workspaceState();
  const withEnv = (vars: ReturnType<typeof row>[]) => ({
    ...base,
    environments: [{ ...base.environments[0]!, variables: vars }],
  });

  it.each([
    ['', base, undefined],
    ['   ', base, undefined],
    ['{{base}}/items', base, 'staging.test'],
    ['https://api.test:8443/x?y#z', base, 'api.test:8443'],
    ['api.test/x', base, 'api.test'],
    ['  {{nope}}/x', base, '{{nope}} not set'],
    ['https://{{nope}}/x', base, '{{nope}}'],
    ['{{root}}/items', withEnv([row('root', '')]), '{{root}} is empty'],
    ['{{cv}}/x', base, '{{cv}} not set'],
    ['http://[bad/x', base, undefined],
  ])('%j', (url, state, text) => {
    expect(serverPreview(url, state)).toBe(text);
  });
});

describe('useVariableScope', () => {
  beforeEach(() => workspaceStore.setState(workspaceState(), true));

  it('follows the selected environment and the runtime values', () => {
    const { result } = renderHook(() => useVariableScope('r1'));
    expect(result.current.vars.describe('host')).toBe('Environment: staging.test · also in Project, Global');
    expect(result.current.vars.has('cv')).toBe(true);
    act(() => workspaceStore.setState({ envId: 'e2' }));
    expect(result.current.scope.get('host')).toBe('prod.test');
    act(() => workspaceStore.setState((s) => ({ runtime: { ...s.runtime, p1: { host: 'rt.test' } } })));
    expect(result.current.vars.describe('host')).toBe('Runtime: rt.test · also in Environment, Project, Global');
    expect(result.current.vars.has('rv')).toBe(false);
  });
});
