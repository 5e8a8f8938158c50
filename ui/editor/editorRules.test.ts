import { describe, expect, it } from 'vitest';
import { defaultRequestData, newAssertion, type AssertionKind } from '../shell/documents';
import { baseName, insertFieldBlock, switchPartKind } from './bodyRules';
import { addAssertion, addExtractor, changeAssertionKind, valuePlaceholder, withAssertions, withExtractors } from './checkRules';
import {
  bodyModes,
  exampleFromResponse,
  initialBodyMode,
  needsFullBody,
  shownBodyMode,
  timelineBars,
} from './responseRules';
import { appendSnippet, SNIPPETS } from './scriptRules';

describe('GraphQL field blocks', () => {
  it.each([
    ['', 'query', 'user', 'query {\n  user {\n    \n  }\n}'],
    ['  \n', 'mutation', 'createUser', 'mutation {\n  createUser {\n    \n  }\n}'],
    ['query { me }', 'subscription', 'ticks', 'query { me }\n\nsubscription {\n  ticks {\n    \n  }\n}'],
    ['query { me }\n', 'query', 'a', 'query { me }\n\nquery {\n  a {\n    \n  }\n}'],
  ] as const)('%j + %s %s', (query, root, field, result) => {
    expect(insertFieldBlock(query, root, field)).toBe(result);
  });
});

describe('multipart parts', () => {
  it.each([
    ['/home/me/cat.png', 'cat.png'],
    ['C:\\Users\\me\\cat.png', 'cat.png'],
    ['cat.png', 'cat.png'],
    ['', ''],
  ])('%j is named %j', (path, name) => {
    expect(baseName(path)).toBe(name);
  });

  it('switches kind and clears the value', () => {
    const part = { id: '1', key: 'f', value: 'hello', kind: 'text' as const, enabled: true, contentType: 'text/plain' };
    expect(switchPartKind(part)).toEqual({ ...part, kind: 'file', value: '' });
    expect(switchPartKind({ ...part, kind: 'file', value: '/a' })).toEqual({ ...part, kind: 'text', value: '' });
  });
});

describe('snippets', () => {
  it('offers five after-response and two before-request snippets, each ending with a line break', () => {
    expect(SNIPPETS.filter((s) => s.phase === 'post').map((s) => s.label)).toEqual([
      'Status is 200',
      'Response time under 500 ms',
      'JSON field exists',
      'Save token to environment',
      'Save ID for the next request',
    ]);
    expect(SNIPPETS.filter((s) => s.phase === 'pre').map((s) => s.label)).toEqual(['Set a timestamp variable', 'Add a header']);
    for (const s of SNIPPETS) expect(s.code.endsWith('\n')).toBe(true);
    expect(SNIPPETS[0]!.code).toBe('vn.test("Status is 200", () => {\n  vn.expect(vn.response.code).to.equal(200);\n});\n');
  });

  it.each([
    ['', 'a();\n', 'a();\n'],
    ['x', 'a();\n', 'x\na();\n'],
    ['x\n', 'a();\n', 'x\na();\n'],
  ])('%j + snippet', (script, code, result) => {
    expect(appendSnippet(script, code)).toBe(result);
  });
});

describe('assertions and extractors', () => {
  it('changes kind to the new default, keeping id and enabled state', () => {
    const status = { ...newAssertion('status'), enabled: false };
    const header = changeAssertionKind(status, 'header');
    expect(header).toEqual({ id: status.id, enabled: false, kind: 'header', name: 'Content-Type', op: 'exists', value: '' });
    expect(changeAssertionKind(header, 'header')).toBe(header);
    const kinds: AssertionKind[] = ['responseTime', 'jsonExists', 'jsonValue', 'jsonLength', 'bodyContains', 'jsonSchema'];
    for (const kind of kinds) expect(changeAssertionKind(status, kind)).toMatchObject({ id: status.id, kind });
    expect(changeAssertionKind(status, 'jsonSchema')).toMatchObject({ schema: '{\n  "type": "object"\n}' });
  });

  it('adds a status assertion and a body extractor, and drops emptied lists', () => {
    const doc = addExtractor(addAssertion(defaultRequestData()));
    expect(doc.assertions).toMatchObject([{ kind: 'status', op: 'equals', value: '200', enabled: true }]);
    expect(doc.extractors).toMatchObject([{ source: 'body', path: '', variable: '', scope: 'runtime', enabled: true }]);
    const emptied = withExtractors(withAssertions(doc, []), []);
    expect('assertions' in emptied || 'extractors' in emptied).toBe(false);
  });

  it.each([
    [{ kind: 'status', op: 'range' }, '2xx or 200-299'],
    [{ kind: 'status', op: 'oneOf' }, '200, 201'],
    [{ kind: 'status', op: 'equals' }, '200'],
    [{ kind: 'jsonValue', op: 'matches' }, '^tok-\\d+$'],
    [{ kind: 'jsonValue', op: 'equals' }, ''],
    [{ kind: 'header', op: 'equals' }, 'application/json'],
  ])('%j has the placeholder %j', (fields, placeholder) => {
    expect(valuePlaceholder({ ...newAssertion(fields.kind as AssertionKind), ...fields } as never)).toBe(placeholder);
  });
});

describe('response body modes', () => {
  it.each([
    ['json', ['pretty', 'raw'], 'pretty'],
    ['xml', ['pretty', 'raw'], 'pretty'],
    ['html', ['pretty', 'raw', 'preview'], 'preview'],
    ['image', ['preview'], 'preview'],
    ['text', ['raw'], 'raw'],
    ['binary', [], undefined],
  ] as const)('%s offers %j and starts on %s', (kind, modes, shown) => {
    expect(bodyModes(kind)).toEqual(modes);
    expect(shownBodyMode(kind, initialBodyMode(kind))).toBe(shown);
  });

  it('falls back to the first mode offered', () => {
    expect(shownBodyMode('image', 'raw')).toBe('preview');
    expect(shownBodyMode('json', 'preview')).toBe('pretty');
  });
});

describe('response helpers', () => {
  it.each([
    [{ totalMs: 200, ttfbMs: 150, downloadMs: 50 }, { wait: { offset: 0, width: 75 }, download: { offset: 75, width: 25 } }],
    [{ totalMs: 0, ttfbMs: 0, downloadMs: 0 }, { wait: { offset: 0, width: 0 }, download: { offset: 0, width: 0 } }],
  ])('timeline of %j', (timing, bars) => {
    expect(timelineBars(timing)).toEqual(bars);
  });

  it('makes an example of a response', () => {
    const example = exampleFromResponse({ status: 201, statusText: 'Created', headers: [['a', '1'], ['a', '2']], bodyText: undefined });
    expect(example).toMatchObject({
      name: '201 Created',
      status: 201,
      headers: [
        { key: 'a', value: '1', enabled: true },
        { key: 'a', value: '2', enabled: true },
      ],
      body: '',
    });
  });

  it.each([
    [{ truncated: true, bodyText: 'x' }, true],
    [{ truncated: false, bodyBase64: 'AA==' }, true],
    [{ truncated: false, bodyText: 'x' }, false],
    [{ truncated: false }, false],
  ])('%j needs the full body: %s', (response, yes) => {
    expect(needsFullBody(response)).toBe(yes);
  });
});
