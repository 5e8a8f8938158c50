import { describeName, isKnown, splitTokens, type VariableHints } from './tokens';

const vars: VariableHints = { has: (n) => n === 'host' };

describe('variable tokens', () => {
  it.each([
    ['{{host}}', ['host']],
    ['{{ host }}', ['host']],
    ['{{\thost\n}}', ['host']],
    ['{{$guid}}-{{$timestamp}}', ['$guid', '$timestamp']],
    ['{{}} {{ }} {{a b}} {{a{b}} {host}', []],
    ['{{{host}}}', ['host']],
    ['a{{x}}b{{y}}', ['x', 'y']],
  ])('finds the names in %j', (text, names) => {
    const pieces = splitTokens(text);
    expect(pieces.map((p) => p.text).join('')).toBe(text);
    expect(pieces.flatMap((p) => (p.name === undefined ? [] : [p.name]))).toEqual(names);
  });

  it.each([
    ['host', vars, true],
    ['$guid', vars, true],
    ['nope', vars, false],
    ['nope', undefined, true],
  ] as const)('isKnown(%s)', (name, hints, known) => {
    expect(isKnown(name, hints)).toBe(known);
  });

  it.each([
    ['host', vars, 'host'],
    ['$guid', vars, '$guid'],
    ['nope', vars, 'nope is not defined in any scope'],
    ['host', { ...vars, describe: (n: string) => `Environment: ${n}.test` }, 'Environment: host.test'],
  ] as const)('explains %s', (name, hints, text) => {
    expect(describeName(name, hints)).toBe(text);
  });
});
