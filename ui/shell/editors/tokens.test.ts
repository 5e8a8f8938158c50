import { describeName, isKnown, splitTokens, type VariableHints } from './tokens';

const vars: VariableHints = { has: (n) => n === 'host' || n === 'base url' };

describe('variable tokens', () => {
  it.each([
    ['{{host}}', ['host']],
    ['{{ host }}', ['host']],
    ['{{\thost\n}}', ['host']],
    ['{{   host   }}', ['host']],
    ['{{$guid}}-{{$timestamp}}', ['$guid', '$timestamp']],
    ['{{ base url }}', ['base url']],
    ['{{api.v2-key}}', ['api.v2-key']],
    ['{{}} {{ }} {{\t\n}} {{a{b}} {host}', []],
    ['{{{host}}}', ['host']],
    ['a{{x}}b{{y}}', ['x', 'y']],
    ['{{x}} }} {{ {{y}}', ['x', 'y']],
  ])('finds the names in %j', (text, names) => {
    const pieces = splitTokens(text);
    expect(pieces.map((p) => p.text).join('')).toBe(text);
    expect(pieces.flatMap((p) => (p.name === undefined ? [] : [p.name]))).toEqual(names);
  });

  it.each([
    ['host', vars, true],
    ['base url', vars, true],
    ['$guid', vars, true],
    ['$randomEmail', undefined, true],
    ['$nope', vars, false],
    ['$nope', undefined, false],
    ['nope', vars, false],
    ['nope', undefined, true],
  ] as const)('isKnown(%s)', (name, hints, known) => {
    expect(isKnown(name, hints)).toBe(known);
  });

  it.each([
    ['host', vars, 'host'],
    ['$guid', vars, '$guid'],
    ['$nope', vars, '$nope is not defined in any scope'],
    ['nope', vars, 'nope is not defined in any scope'],
    ['host', { ...vars, describe: (n: string) => `Environment: ${n}.test` }, 'Environment: host.test'],
  ] as const)('explains %s', (name, hints, text) => {
    expect(describeName(name, hints)).toBe(text);
  });
});
