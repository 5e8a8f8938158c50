import { describe, expect, it } from 'vitest';
import { newExtractor, type Extractor } from '../shell/documents';
import { applyExtractors } from './extractors';
import { makeVariableScope } from './scope';
import type { WireResponse } from './wire';

const response: WireResponse = {
  id: 'w1',
  status: 201,
  statusText: 'Created',
  httpVersion: 'HTTP/1.1',
  headers: [
    ['location', '/items/7'],
    ['x-empty', ''],
  ],
  cookies: [{ name: 'sid', value: 'cookie-value' }],
  bodyText: '{"id":7,"token":"tok-123","blank":"","obj":{"a":[1]}}',
  bodySize: 50,
  truncated: false,
  contentType: 'application/json',
  url: 'http://x/items',
  redirects: [],
  timing: { totalMs: 1, ttfbMs: 1, downloadMs: 0 },
  remoteAddr: null,
};

function run(extractors: Extractor[], options: { hasEnvironment?: boolean; hasCollection?: boolean; body?: string } = {}) {
  const scope = makeVariableScope({
    environment: [{ key: 'kept', value: 'old', enabled: true }],
    runtime: { kept: 'old-runtime' },
  });
  const warnings: string[] = [];
  applyExtractors(extractors, options.body === undefined ? response : { ...response, bodyText: options.body }, scope, {
    hasEnvironment: options.hasEnvironment ?? true,
    hasCollection: options.hasCollection ?? true,
    warn: (m) => warnings.push(m),
  });
  return { changes: scope.changes, warnings, scope };
}

const ex = (fields: Partial<Extractor>) => newExtractor(fields);

describe('applyExtractors', () => {
  it.each<[string, Partial<Extractor>, unknown[]]>([
    ['a body path', { path: '$.id', variable: ' id ' }, [{ scope: 'runtime', key: 'id', value: '7' }]],
    ['an object as compact JSON', { path: 'obj', variable: 'o', scope: 'environment' }, [{ scope: 'environment', key: 'o', value: '{"a":[1]}' }]],
    ['a header, any case', { source: 'header', path: ' Location ', variable: 'loc' }, [{ scope: 'runtime', key: 'loc', value: '/items/7' }]],
    ['a cookie', { source: 'cookie', path: 'sid', variable: 'sid', scope: 'global' }, [{ scope: 'global', key: 'sid', value: 'cookie-value' }]],
    ['the status', { source: 'status', path: 'ignored', variable: 'code', scope: 'collection' }, [{ scope: 'collection', key: 'code', value: '201' }]],
    ['a secret', { path: 'token', variable: 'tok', secret: true, scope: 'environment' }, [{ scope: 'environment', key: 'tok', value: 'tok-123', secret: true }]],
    ['a blank variable name is skipped', { path: 'id', variable: '  ' }, []],
    ['a disabled one is skipped', { path: 'id', variable: 'id', enabled: false }, []],
  ])('%s', (_name, fields, changes) => {
    const result = run([ex(fields)]);
    expect(result.changes).toEqual(changes);
    expect(result.warnings).toEqual([]);
  });

  it.each<[string, Partial<Extractor>, { body?: string; hasEnvironment?: boolean; hasCollection?: boolean }, string, boolean]>([
    ['nothing at a body path', { path: 'nope', variable: 'kept' }, {}, 'Extractor "kept": nothing found at nope. The variable was not changed.', false],
    ['an empty body path on a body that is not JSON', { path: '', variable: 'kept' }, { body: '<html>' }, 'Extractor "kept": nothing found at $ (body is not JSON). The variable was not changed.', false],
    ['a missing header', { source: 'header', path: 'X-Nope', variable: 'kept', scope: 'environment' }, {}, 'Extractor "kept": nothing found at header "X-Nope". The variable was not changed.', false],
    ['a blank header name', { source: 'header', path: ' ', variable: 'kept' }, {}, 'Extractor "kept": nothing found at header " ". The variable was not changed.', false],
    ['a missing cookie', { source: 'cookie', path: 'other', variable: 'kept' }, {}, 'Extractor "kept": nothing found at cookie "other". The variable was not changed.', false],
    ['an empty value for a secret', { path: 'blank', variable: 'kept', secret: true }, {}, 'Extractor "kept": the value is empty, so it wasn\'t saved as a secret.', false],
    ['no environment selected', { path: 'id', variable: 'id', scope: 'environment' }, { hasEnvironment: false }, 'Extractor "id": no environment is selected, so it applies to this run only.', true],
    ['no collection', { path: 'id', variable: 'id', scope: 'collection' }, { hasCollection: false }, 'Extractor "id": this request has no collection, so it applies to this run only.', true],
  ])('warns about %s', (_name, fields, options, warning, written) => {
    const result = run([ex(fields)], options);
    expect(result.warnings).toEqual([warning]);
    expect(result.changes.length > 0).toBe(written);
    expect(result.scope.get('kept')).toBe('old-runtime');
  });

  it('keeps an existing secret flag and applies extractors in order', () => {
    const scope = makeVariableScope({ environment: [{ key: 'tok', value: 'old', enabled: true, secret: true }] });
    applyExtractors([ex({ path: 'id', variable: 'tok', scope: 'environment' }), ex({ path: 'token', variable: 'tok', scope: 'environment' })], response, scope, {
      hasEnvironment: true,
      hasCollection: true,
      warn: () => {},
    });
    expect(scope.changes).toEqual([
      { scope: 'environment', key: 'tok', value: '7', secret: true },
      { scope: 'environment', key: 'tok', value: 'tok-123', secret: true },
    ]);
  });
});
