import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { checkJsonSchema } from './jsonSchema';

describe('checkJsonSchema', () => {
  const required30 = Array.from({ length: 30 }, (_, i) => `p${i}`);
  const deep = (levels: number): unknown => (levels === 0 ? { type: 'string' } : { items: deep(levels - 1) });
  const nested = (levels: number): unknown => (levels === 0 ? 'x' : [nested(levels - 1)]);

  it.each<[string, unknown, unknown, string[]]>([
    ['true accepts', 5, true, []],
    ['false refuses', 5, false, ['$: not allowed by the schema']],
    ['a schema that is not an object accepts', 5, 'nonsense', []],
    ['type mismatch skips the rest', 'x', { type: 'number', minimum: 3 }, ['$: expected number, got string']],
    ['a list of types', null, { type: ['string', 'integer'] }, ['$: expected string or integer, got null']],
    ['a whole number is an integer', 2.0, { type: 'integer' }, []],
    ['a fraction is a number', 2.5, { type: 'integer' }, ['$: expected integer, got number']],
    ['an array is not an object', [], { type: 'object' }, ['$: expected object, got array']],
    ['nullable null skips the type', null, { nullable: true, type: 'string' }, []],
    ['enum by JSON text', { a: 1 }, { enum: [{ a: 2 }, 'x'] }, ['$: must be one of [{"a":2},"x"]']],
    ['const by JSON text', [1], { const: [2] }, ['$: must equal [2]']],
    ['minimum and maximum', 0, { minimum: 1, maximum: -1 }, ['$: must be at least 1', '$: must be at most -1']],
    ['exclusive bounds as numbers', 3, { exclusiveMinimum: 3, exclusiveMaximum: 3 }, ['$: must be greater than 3', '$: must be less than 3']],
    ['exclusive bounds as true', 3, { minimum: 3, exclusiveMinimum: true }, ['$: must be greater than 3']],
    ['multipleOf with a float step', 0.3, { multipleOf: 0.1 }, []],
    ['multipleOf refuses', 7, { multipleOf: 2 }, ['$: must be a multiple of 2']],
    ['lengths count UTF-16 units', '\u{1F600}', { maxLength: 1 }, ['$: must be at most 1 characters']],
    ['minLength', 'ab', { minLength: 3 }, ['$: must be at least 3 characters']],
    ['a pattern is searched anywhere', 'xaby', { pattern: 'ab' }, []],
    ['a pattern that does not match', 'xy', { pattern: '^a' }, ['$: must match ^a']],
    ['a pattern that does not compile passes', 'xy', { pattern: '(' }, []],
    ['array sizes and uniqueness', [1, 1], { minItems: 3, maxItems: 1, uniqueItems: true }, ['$: needs at least 3 items', '$: allows at most 1 items', '$: items must be unique']],
    ['items as a list checks the elements that exist', [1, 'a'], { items: [{ type: 'string' }, { type: 'string' }, { type: 'string' }] }, ['$[0]: expected string, got integer']],
    ['items as one schema', [1, 'a'], { items: { type: 'integer' } }, ['$[1]: expected integer, got string']],
    ['required, properties and additionalProperties false', { a: 1, b: 2 }, { required: ['c'], properties: { a: { type: 'string' } }, additionalProperties: false }, ['$: missing required property "c"', '$.a: expected string, got integer', '$: unexpected property "b"']],
    ['additionalProperties as a schema', { a: 1, b: 'x' }, { properties: { a: {} }, additionalProperties: { type: 'integer' } }, ['$.b: expected integer, got string']],
    ['allOf adds every error', 1, { allOf: [{ type: 'string' }, { minimum: 2 }] }, ['$: expected string, got integer', '$: must be at least 2']],
    ['anyOf', 1, { anyOf: [{ type: 'string' }, { type: 'boolean' }] }, ['$: matches none of anyOf']],
    ['oneOf matching two', 1, { oneOf: [{ type: 'integer' }, { minimum: 0 }] }, ['$: must match exactly one of oneOf (matches 2)']],
    ['oneOf matching none', 1, { oneOf: [{ type: 'string' }] }, ['$: must match exactly one of oneOf (matches 0)']],
    ['not', 1, { not: { type: 'integer' } }, ['$: must not match the "not" schema']],
    ['a local $ref, escaped', 'x', { $defs: { 'a/b~c': { type: 'integer' } }, $ref: '#/$defs/a~1b~0c' }, ['$: expected integer, got string']],
    ['$ref alone decides', 'x', { $ref: '#/$defs/s', type: 'integer', $defs: { s: { type: 'string' } } }, []],
    ['a $ref into an array', 5, { $ref: '#/allOf/0', allOf: [{ maximum: 1 }] }, ['$: must be at most 1']],
    ['a missing local definition', 1, { $ref: '#/definitions/nope' }, ['$: unresolved $ref #/definitions/nope']],
    ['a remote reference', 1, { $ref: 'https://example.com/s.json' }, ['$: unresolved $ref https://example.com/s.json']],
    ['an if always fails', 1, { if: { type: 'integer' }, then: {} }, ['$: schema keyword "if" isn\'t supported, so this check can\'t pass']],
    [
      'every unsupported keyword is named',
      {},
      { minProperties: 0, contains: {}, patternProperties: {} },
      [
        '$: schema keyword "patternProperties" isn\'t supported, so this check can\'t pass',
        '$: schema keyword "minProperties" isn\'t supported, so this check can\'t pass',
        '$: schema keyword "contains" isn\'t supported, so this check can\'t pass',
      ],
    ],
    ['paths of members and elements', { list: [{ id: 'x' }] }, { properties: { list: { items: { properties: { id: { type: 'integer' } } } } } }, ['$.list[0].id: expected integer, got string']],
    ['30 missing required properties are all listed', {}, { required: required30 }, required30.map((p) => `$: missing required property "${p}"`)],
    ['the checker stops descending at 20 errors', Array(25).fill('x'), { items: { type: 'integer' } }, Array.from({ length: 20 }, (_, i) => `$[${i}]: expected integer, got string`)],
    ['32 levels of nesting are checked', nested(32), deep(32), []],
    ['33 levels are too deep', nested(33), deep(33), [`$${'[0]'.repeat(33)}: schema nests too deeply`]],
  ])('%s', (_name, value, schema, errors) => {
    expect(checkJsonSchema(value, schema)).toEqual(errors);
  });

  it('looks up a self-referencing schema without fetching', () => {
    const tree = { $ref: '#/definitions/node', definitions: { node: { type: 'object', properties: { kids: { type: 'array', items: { $ref: '#/definitions/node' } } } } } };
    expect(checkJsonSchema({ kids: [{ kids: [] }, { kids: [5] }] }, tree)).toEqual(['$.kids[1].kids[0]: expected object, got integer']);
  });
});

describe('checkJsonSchema against the draft-4 test suite', () => {
  const suiteDir = join(dirname(createRequire(import.meta.url).resolve('json-schema-test-suite/package.json')), 'tests/draft4');
  // The files whose keywords this checker handles the way the suite expects.
  const files = [
    'allOf', 'anyOf', 'default', 'enum', 'items', 'maxItems', 'maxLength', 'maximum', 'minItems', 'minLength',
    'minimum', 'multipleOf', 'not', 'oneOf', 'pattern', 'ref', 'refRemote', 'required', 'type', 'uniqueItems',
  ];
  // Where this checker decides otherwise, on purpose: lengths in UTF-16 code
  // units, references followed inside the schema only, and pointer parts taken
  // literally (no %-decoding).
  const differs: Record<string, boolean> = {
    'maxLength › maxLength validation › two supplementary Unicode code points is long enough': false,
    'minLength › minLength validation › one supplementary Unicode code point is not long enough': true,
    'ref › escaped pointer ref › percent valid': false,
    'ref › remote ref, containing refs itself › remote ref valid': false,
    'refRemote › remote ref › remote ref valid': false,
    'refRemote › fragment within remote ref › remote fragment valid': false,
    'refRemote › ref within remote ref › ref within ref valid': false,
    'refRemote › change resolution scope › changed scope ref valid': false,
  };
  type Group = { description: string; schema: unknown; tests: { description: string; data: unknown; valid: boolean }[] };
  const cases: [string, unknown, unknown, boolean][] = [];
  for (const file of files) {
    const groups = JSON.parse(readFileSync(join(suiteDir, `${file}.json`), 'utf8')) as Group[];
    for (const group of groups) {
      for (const test of group.tests) {
        const name = `${file} › ${group.description} › ${test.description}`;
        cases.push([name, test.data, group.schema, differs[name] ?? test.valid]);
      }
    }
  }

  it('has every disagreement among its cases', () => {
    const names = new Set(cases.map(([name]) => name));
    expect(Object.keys(differs).filter((name) => !names.has(name))).toEqual([]);
  });

  it.each(cases)('%s', (_name, data, schema, valid) => {
    expect(checkJsonSchema(data, schema).length === 0).toBe(valid);
  });
});
