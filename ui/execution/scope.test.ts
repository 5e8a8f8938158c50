import type { VariableRow } from '../shell/documents';
import { dynamicValue, FIRST_NAMES } from './dynamic';
import { DYNAMIC_NAMES } from '../shell/editors/tokens';
import { makeVariableScope, referencedVariables, unresolvedVariables, type VariableScopeInit } from './scope';

const row = (key: string, value: string, extra: Partial<VariableRow> = {}): VariableRow => ({
  key,
  value,
  enabled: true,
  ...extra,
});

/** v1 → {{v2}} → … → v11 → "end". */
const chain11 = Array.from({ length: 11 }, (_, i) => row(`v${i + 1}`, i === 10 ? 'end' : `<{{v${i + 2}}}>`));

describe('variable scope: precedence and rows', () => {
  const init: VariableScopeInit = {
    runtime: { who: 'runtime' },
    environment: [row('who', 'env'), row('host', 'env.test'), row('dup', 'first'), row('dup', 'second')],
    collection: [row('who', 'coll'), row('coll', 'c')],
    project: [row('who', 'proj'), row('host', 'proj.test'), row('off', 'x', { enabled: false }), row('', 'nokey')],
    globals: [row('who', 'glob'), row('g', 'global'), row('off', 'later')],
  };
  const scope = makeVariableScope(init);

  it.each([
    ['who', 'runtime'],
    ['host', 'env.test'],
    ['dup', 'first'],
    ['coll', 'c'],
    ['g', 'global'],
    ['off', 'later'],
    ['', undefined],
    ['nothing', undefined],
  ])('get(%j) = %j', (name, value) => {
    expect(scope.get(name)).toBe(value);
    expect(scope.has(name)).toBe(value !== undefined);
  });

  it('explains where a name comes from', () => {
    expect(scope.explain('host')).toEqual({ name: 'host', scope: 'environment', value: 'env.test', defined: ['environment', 'project'] });
    expect(scope.explain('who').defined).toEqual(['runtime', 'environment', 'collection', 'project', 'global']);
    expect(scope.explain('nothing')).toEqual({ name: 'nothing', scope: null, defined: [] });
    expect(scope.explain('$guid')).toEqual({ name: '$guid', scope: 'dynamic', defined: [] });
    expect(scope.explain('$nope')).toEqual({ name: '$nope', scope: null, defined: [] });
  });

  it('takes secret values from the caller first, else from the filled row, and hides them from explain', () => {
    const s = makeVariableScope({
      environment: [row('tok', '', { secret: true }), row('filled', 'from-row', { secret: true }), row('plain', 'p')],
      globals: [row('gs', 'g-row', { secret: true })],
      secretValues: { environment: { tok: 'from-map', plain: 'ignored' }, global: { gs: 'g-map' } },
    });
    expect([s.get('tok'), s.get('filled'), s.get('plain'), s.get('gs')]).toEqual(['from-map', 'from-row', 'p', 'g-map']);
    expect(s.explain('tok')).toEqual({ name: 'tok', scope: 'environment', defined: ['environment'] });
    expect(s.values('environment')).toEqual({ tok: 'from-map', filled: 'from-row', plain: 'p' });
  });

  it('without an environment, environment names are missing unless another scope defines them', () => {
    const s = makeVariableScope({ project: [row('host', 'proj.test')] });
    expect(s.resolve('{{host}}/{{token}}')).toEqual({ value: 'proj.test/{{token}}', missing: ['token'], cyclic: [] });
  });

  it('keeps a key "__proto__" as an ordinary entry', () => {
    const s = makeVariableScope({ environment: [row('__proto__', 'p')] });
    expect(s.get('__proto__')).toBe('p');
    expect(Object.getPrototypeOf(s.values('environment'))).toBe(Object.prototype);
    expect(Object.keys(s.values('environment'))).toEqual(['__proto__']);
  });
});

describe('variable scope: set, unset and change records', () => {
  it('records every change in order, with secret only on secret entries', () => {
    const s = makeVariableScope({ environment: [row('tok', 'old', { secret: true }), row('plain', 'p')] });
    s.set('environment', 'tok', 'new');
    s.set('environment', 'plain', 'q');
    s.set('runtime', 'fresh', 'f', { secret: true });
    s.set('environment', 'tok', 'open', { secret: false });
    s.unset('environment', 'plain');
    s.set('global', 'gone', null);
    expect(s.changes).toEqual([
      { scope: 'environment', key: 'tok', value: 'new', secret: true },
      { scope: 'environment', key: 'plain', value: 'q' },
      { scope: 'runtime', key: 'fresh', value: 'f', secret: true },
      { scope: 'environment', key: 'tok', value: 'open' },
      { scope: 'environment', key: 'plain', value: null },
      { scope: 'global', key: 'gone', value: null },
    ]);
    expect([s.get('tok'), s.get('plain'), s.get('fresh')]).toEqual(['open', undefined, 'f']);
    const copy = s.changes;
    copy.length = 0;
    expect(s.changes).toHaveLength(6);
  });

  it('sees its own writes at once', () => {
    const s = makeVariableScope({ project: [row('a', 'project')] });
    s.set('runtime', 'a', 'runtime');
    expect(s.resolve('{{a}}').value).toBe('runtime');
  });
});

describe('variable scope: resolve', () => {
  const scope = makeVariableScope({
    environment: [
      row('base', 'https://{{host}}/v1'),
      row('host', 'api.test'),
      row('a', 'A{{b}}'),
      row('b', 'B{{a}}'),
      row('self', '{{self}}'),
      row('empty', ''),
      row('blank', '  '),
      row('base url', 'https://spaced.test'),
      row('api.v2-key', 'dotted'),
      row('$hidden', 'never'),
      row('deep', '{{base}}|{{ghost}}'),
      row('braces', '{{host}}}'),
      ...chain11,
    ],
  });

  it.each([
    ['plain text', 'plain text', [], []],
    ['{{base}}/users', 'https://api.test/v1/users', [], []],
    ['{{   host   }}|{{host}}|{{\thost\n}}', 'api.test|api.test|api.test', [], []],
    ['{{ base url }}', 'https://spaced.test', [], []],
    ['{{api.v2-key}}', 'dotted', [], []],
    ['{{a}}', 'AB{{a}}', [], ['a']],
    ['{{self}}', '{{self}}', [], ['self']],
    ['[{{empty}}]', '[]', [], []],
    ['{{ghost}} and {{ghost}} and {{other}}', '{{ghost}} and {{ghost}} and {{other}}', ['ghost', 'other'], []],
    ['{{deep}}', 'https://api.test/v1|{{ghost}}', ['ghost'], []],
    ['{{$hidden}}', '{{$hidden}}', ['$hidden'], []],
    ['{{$nope}}', '{{$nope}}', ['$nope'], []],
    ['{{ }} {{}} {', '{{ }} {{}} {', [], []],
    ['{{{host}}}', '{api.test}', [], []],
    ['{{braces}}', 'api.test}', [], []],
    ['{{v1}}', '<<<<<<<<<<{{v11}}>>>>>>>>>>', [], ['v11']],
    ['{{v2}}', '<<<<<<<<<end>>>>>>>>>', [], []],
  ])('%j', (text, value, missing, cyclic) => {
    expect(scope.resolve(text)).toEqual({ value, missing, cyclic });
    expect(scope.missingVariables(text)).toEqual(missing);
  });

  it('does not scan a substituted value again at the same level', () => {
    const s = makeVariableScope({ environment: [row('x', '{'), row('y', '{x}}')] });
    expect(s.resolve('{{x}}{x}}').value).toBe('{{x}}');
    expect(s.resolve('{{y}}').value).toBe('{x}}');
  });

  it('lists referenced names once, in order, and the unusable ones', () => {
    const text = '{{b}} {{ a }} {{b}} {{$guid}} {{ghost}} {{empty}} {{blank}} {{host}} {{self}} {{ }}';
    expect(referencedVariables(text)).toEqual(['b', 'a', '$guid', 'ghost', 'empty', 'blank', 'host', 'self']);
    expect(unresolvedVariables(text, scope)).toEqual(['ghost', 'empty', 'blank']);
    expect(unresolvedVariables('{{deep}}', scope)).toEqual(['deep']);
  });
});

describe('dynamic values', () => {
  const clock = Date.UTC(2024, 1, 29, 12, 34, 56, 7);
  const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  it.each([
    ['$guid', uuid],
    ['$randomUUID', uuid],
    ['$timestamp', /^1709210096$/],
    ['$isoTimestamp', /^2024-02-29T12:34:56\.007Z$/],
    ['$randomInt', /^(?:\d|[1-9]\d|[1-9]\d\d|1000)$/],
    ['$randomFirstName', new RegExp(`^(?:${FIRST_NAMES.join('|')})$`)],
    ['$randomEmail', new RegExp(`^(?:${FIRST_NAMES.join('|').toLowerCase()})(?:0|[1-9]\\d{0,4})@example\\.com$`)],
  ])('%s', (name, shape) => {
    for (let i = 0; i < 50; i++) expect(dynamicValue(name, clock)).toMatch(shape);
  });

  it('knows exactly the seven names', () => {
    expect(DYNAMIC_NAMES).toHaveLength(7);
    for (const name of DYNAMIC_NAMES) expect(dynamicValue(name, clock)).toBeDefined();
    expect(dynamicValue('$random', clock)).toBeUndefined();
    expect(dynamicValue('guid', clock)).toBeUndefined();
  });

  it('generates each name once per scope, at the scope clock, independently per name', () => {
    let now = clock;
    const s = makeVariableScope({ now: () => now });
    const first = s.resolve('{{$guid}} {{$guid}} {{$randomUUID}} {{$timestamp}}').value.split(' ');
    now += 5000;
    const again = s.resolve('{{$guid}}|{{ $timestamp }}|{{$isoTimestamp}}').value.split('|');
    expect(first[0]).toBe(first[1]);
    expect(first[2]).not.toBe(first[0]);
    expect(first[3]).toBe('1709210096');
    expect(again).toEqual([first[0], '1709210096', '2024-02-29T12:35:01.007Z']);
    const other = makeVariableScope({ now: clock });
    expect(other.resolve('{{$guid}}').value).not.toBe(first[0]);
    expect(other.resolve('{{$timestamp}}').value).toBe('1709210096');
  });

  it('reaches every pick over many draws', () => {
    const seen = new Set<string>();
    for (let i = 0; i < 2000; i++) seen.add(dynamicValue('$randomFirstName', clock) ?? '');
    expect([...seen].sort()).toEqual([...FIRST_NAMES].sort());
    const ints = Array.from({ length: 4000 }, () => Number(dynamicValue('$randomInt', clock)));
    expect(Math.min(...ints)).toBeLessThan(20);
    expect(Math.max(...ints)).toBeGreaterThan(980);
  });
});
