import { describe, expect, it } from 'vitest';
import { checkJsonWithVariables, formatJsonWithVariables } from './jsonVariables';

describe('checkJsonWithVariables', () => {
  it.each([
    ['', null],
    ['  \n ', null],
    ['{"a": {{n}}}', null],
    ['{"a": "x{{n}}y"}', null],
    ['{"id": {{id}}, "auth": "Bearer {{token}}"}', null],
    ['[{{a}}, "{{b}}", {{ c }}]', null],
    ['{"a": "quote \\" then {{n}}", "b": {{m}}}', null],
    ['{"a": 1}', null],
  ])('%j is fine', (text, result) => {
    expect(checkJsonWithVariables(text)).toBe(result);
  });

  it.each(['{"a": {{n}}', '{"a": }', '{a: 1}', '{"a": "{{n}}" "b"}'])('%j gives the parser message', (text) => {
    const message = checkJsonWithVariables(text);
    expect(message).toBeTypeOf('string');
    let expected = '';
    try {
      JSON.parse(text.replace(/\{\{[^}]*\}\}/g, (m, at: number) => (text[at - 1] === '"' ? m : '0')));
    } catch (err) {
      expected = (err as Error).message;
    }
    expect(message).toBe(expected);
  });
});

describe('formatJsonWithVariables', () => {
  it.each([
    ['bare references stay bare, strings stay as written', '{"id": {{id}}, "auth": "Bearer {{token}}"}',
      '{\n  "id": {{id}},\n  "auth": "Bearer {{token}}"\n}'],
    ['a reference mid-string', '{"a":"x{{n}}y","b":[{{ list }}]}', '{\n  "a": "x{{n}}y",\n  "b": [\n    {{ list }}\n  ]\n}'],
    ['the same reference twice', '[{{a}},{{a}}]', '[\n  {{a}},\n  {{a}}\n]'],
    ['no references', '{"a":[1,2]}', '{\n  "a": [\n    1,\n    2\n  ]\n}'],
    ['text that looks like a placeholder stays', '{"k":"__velkin_ref_0","v":{{v}}}', '{\n  "k": "__velkin_ref_0",\n  "v": {{v}}\n}'],
  ])('%s', (_, text, formatted) => {
    expect(formatJsonWithVariables(text)).toBe(formatted);
  });

  it('throws on text that is not JSON', () => {
    expect(() => formatJsonWithVariables('{"a": {{n}}')).toThrow();
  });
});
