import { describe, expect, it } from 'vitest';
import { makeVariableScope } from '../../execution';
import { defaultRequestData, type RequestData, type VariableRow } from '../../shell/documents';
import { workspaceStore } from '../../shell/workspace';
import { row, workspaceState } from '../../tests/support/workspace';
import { buildCodegenRequest, codeFor, codeTargetLabel, generateCode } from './codegen';

const vars: Record<string, string> = { n: '5', base: 'https://api.test', who: 'ada', tok: 't0k', sep: 'a\u2028b' };
const R = (text: string) => text.replace(/\{\{\s*([^{}\s]+)\s*\}\}/g, (whole, name: string) => vars[name] ?? whole);
const req = (fields: Partial<RequestData>) => defaultRequestData({ url: 'https://api.test/items', ...fields });
const code = (target: string, fields: Partial<RequestData>) => generateCode(target, req(fields), R);
const lines = (...l: string[]) => l.join('\n');

describe('fetch and axios texts', () => {
  it('a GET without headers or body', () => {
    expect(code('fetch', {})).toBe(
      lines('const response = await fetch("https://api.test/items", {', '  method: "GET",', '});', 'console.log(await response.text());'),
    );
    expect(code('axios', {})).toBe(
      lines(
        'import axios from "axios";',
        '',
        'const response = await axios.request({',
        '  method: "GET",',
        '  url: "https://api.test/items",',
        '});',
        'console.log(response.data);',
      ),
    );
  });

  it('a JSON body with a bare reference becomes a value', () => {
    const fields: Partial<RequestData> = { method: 'POST', body: { mode: 'json', raw: '{"a": {{n}}}' } };
    expect(code('fetch', fields)).toBe(
      lines(
        'const response = await fetch("https://api.test/items", {',
        '  method: "POST",',
        '  headers: {',
        '    "Content-Type": "application/json"',
        '  },',
        '  body: JSON.stringify({',
        '    "a": 5',
        '  }),',
        '});',
        'console.log(await response.text());',
      ),
    );
    expect(code('axios', fields)).toContain(lines('  data: {', '    "a": 5', '  },', '});'));
  });

  it.each([
    ['a JSON body that does not parse is a string', { method: 'POST', body: { mode: 'json', raw: '{"a": {{missing}}}' } }, '  body: "{\\"a\\": {{missing}}}",'],
    ['a text body is a string', { method: 'PUT', body: { mode: 'text', raw: 'hi {{who}}' } }, '  body: "hi ada",'],
    ['U+2028 is written escaped', { method: 'POST', body: { mode: 'text', raw: '{{sep}}' } }, '  body: "a\\u2028b",'],
    ['a form body', { method: 'POST', body: { mode: 'form', form: [row('a', '1'), row('b', '{{who}}'), row('', 'x'), row('c', '3', { enabled: false })] } }, lines('  body: new URLSearchParams([', '    [', '      "a",', '      "1"', '    ],', '    [', '      "b",', '      "ada"', '    ]', '  ]),')],
  ] as [string, Partial<RequestData>, string][])('%s', (_name, fields, expected) => {
    expect(code('fetch', fields)).toContain(expected);
  });

  it('a JSON body left blank sends the content type and no body', () => {
    const text = code('fetch', { method: 'POST', body: { mode: 'json', raw: '  ' } });
    expect(text).toContain('"Content-Type": "application/json"');
    expect(text).not.toContain('body:');
  });

  it('a GraphQL body is a value with its variables parsed and the operation name as written', () => {
    const out = buildCodegenRequest(req({ method: 'POST', body: { mode: 'graphql', graphql: { query: 'query Q { u(id: {{n}}) }', variables: '{"x": {{n}}}', operationName: 'Q{{n}}' } } }), R);
    expect(out.body).toEqual({ kind: 'value', value: { query: 'query Q { u(id: 5) }', variables: { x: 5 }, operationName: 'Q{{n}}' } });
    expect(buildCodegenRequest(req({ body: { mode: 'graphql', graphql: { query: 'q', variables: ' ' } } }), R).body).toEqual({ kind: 'value', value: { query: 'q', variables: {} } });
    expect(buildCodegenRequest(req({ body: { mode: 'graphql', graphql: { query: 'q', variables: 'nope' } } }), R).body).toEqual({ kind: 'value', value: { query: 'q', variables: 'nope' } });
  });

  it('a multipart body with a file part, and a binary body', () => {
    const multipart = code('axios', {
      method: 'POST',
      body: {
        mode: 'multipart',
        multipart: [
          { id: '1', key: 'note', value: 'hi', kind: 'text', enabled: true },
          { id: '2', key: 'file', value: '/home/me/pics/cat\n.png', kind: 'file', enabled: true },
          { id: '3', key: 'off', value: 'x', kind: 'text', enabled: false },
        ],
      },
    });
    expect(multipart).toBe(
      lines(
        'import axios from "axios";',
        '',
        'const form = new FormData();',
        'form.append("note", "hi");',
        '// TODO: attach "cat .png" here; the generator does not read files',
        'form.append("file", new Blob([]), "cat\\n.png");',
        '',
        'const response = await axios.request({',
        '  method: "POST",',
        '  url: "https://api.test/items",',
        '  data: form,',
        '});',
        'console.log(response.data);',
      ),
    );
    expect(code('fetch', { method: 'POST', body: { mode: 'binary', binaryPath: 'C:\\data\\blob.bin' } })).toBe(
      lines(
        '// TODO: attach "blob.bin" here; the generator does not read files',
        '',
        'const response = await fetch("https://api.test/items", {',
        '  method: "POST",',
        '  headers: {',
        '    "Content-Type": "application/octet-stream"',
        '  },',
        '});',
        'console.log(await response.text());',
      ),
    );
  });

  it('fetch leaves out a body it would refuse with GET or HEAD, and says so; axios keeps it', () => {
    const fields: Partial<RequestData> = { method: 'get', body: { mode: 'text', raw: 'x' } };
    expect(code('fetch', fields)).toBe(
      lines(
        '// fetch does not send a body with GET or HEAD',
        '',
        'const response = await fetch("https://api.test/items", {',
        '  method: "get",',
        '  headers: {',
        '    "Content-Type": "text/plain"',
        '  },',
        '});',
        'console.log(await response.text());',
      ),
    );
    expect(code('axios', fields)).toContain('  data: "x",');
    expect(code('fetch', { method: 'HEAD', body: { mode: 'multipart', multipart: [] } })).not.toContain('FormData');
    expect(code('fetch', { method: 'GET', body: { mode: 'json', raw: ' ' } })).not.toContain('// fetch');
  });
});

describe('headers and auth', () => {
  const headersOf = (fields: Partial<RequestData>) => buildCodegenRequest(req(fields), R).headers;

  it.each([
    ['an explicit content type keeps its spelling and suppresses the default', { body: { mode: 'json', raw: '{}' }, headers: [row('content-type', 'text/csv')] }, [['content-type', 'text/csv']]],
    ['bearer with the default prefix', { auth: { type: 'bearer', token: '{{tok}}' } }, [['Authorization', 'Bearer t0k']]],
    ['bearer with an empty prefix', { auth: { type: 'bearer', token: '{{tok}}', prefix: ' ' } }, [['Authorization', 't0k']]],
    ['bearer replaces an authorization header of any case', { headers: [row('authorization', 'old'), row('X-A', '1')], auth: { type: 'bearer', token: 'x', prefix: 'Token' } }, [['X-A', '1'], ['Authorization', 'Token x']]],
    ['basic over UTF-8', { auth: { type: 'basic', username: '{{who}}', password: 'pässword' } }, [['Authorization', 'Basic YWRhOnDDpHNzd29yZA==']]],
    ['an API key in a header', { auth: { type: 'apikey', key: 'X-Key', value: '{{tok}}', in: 'header' } }, [['X-Key', 't0k']]],
    ['headers auth, in order', { headers: [row('x-one', 'old')], auth: { type: 'headers', headers: [row('X-One', '1'), row('X-Two', '{{who}}'), row('X-Off', 'x', { enabled: false })] } }, [['X-One', '1'], ['X-Two', 'ada']]],
    ['cookie auth after the request cookie', { headers: [row('Cookie', 'a=1'), row('X-A', '1')], auth: { type: 'cookie', cookies: [row('b', '2')] } }, [['X-A', '1'], ['Cookie', 'a=1; b=2']]],
    ['cookie auth without enabled rows', { headers: [row('Cookie', 'a=1')], auth: { type: 'cookie', cookies: [row('b', '2', { enabled: false })] } }, [['Cookie', 'a=1']]],
    ['disabled and keyless headers are left out', { headers: [row('', 'x'), row('X-Off', '1', { enabled: false }), row('{{who}}', '{{tok}}')] }, [['ada', 't0k']]],
  ] as [string, Partial<RequestData>, [string, string][]][])('%s', (_name, fields, headers) => {
    expect(headersOf(fields)).toEqual(headers);
  });

  it('OAuth 2.0 becomes the first comment of fetch, after the import of axios', () => {
    const auth = { type: 'oauth2', grantType: 'client_credentials', tokenUrl: '', clientId: '', clientSecret: '', clientAuth: 'body', tokenVar: 't', headerPrefix: 'Bearer' } as const;
    expect(code('fetch', { auth }).split('\n').slice(0, 2)).toEqual(['// OAuth2 auth is not exported; attach the access token manually', '']);
    expect(code('axios', { auth }).split('\n').slice(0, 4)).toEqual(['import axios from "axios";', '', '// OAuth2 auth is not exported; attach the access token manually', '']);
  });
});

describe('URL', () => {
  const urlOf = (fields: Partial<RequestData>) => buildCodegenRequest(req(fields), R).url;
  const params = (...rows: VariableRow[]) => rows;

  it.each([
    ['path filled and encoded, query kept, fragment dropped', { url: '{{base}}/items/:id?x=1#top', pathParams: [row('id', 'a b')] }, 'https://api.test/items/a%20b?x=1'],
    ['a path name without a row stays', { url: '{{base}}/items/:id/{part}' }, 'https://api.test/items/:id/{part}'],
    ['the first enabled row gives the value', { url: '{{base}}/u/:id', pathParams: [row('id', 'no', { enabled: false }), row('id', '{{who}}')] }, 'https://api.test/u/ada'],
    ['query rows win over the URL text', { url: '{{base}}/s?x=1', params: params(row('q', 'a b'), row('off', '1', { enabled: false })) }, 'https://api.test/s?q=a%20b'],
    ['rows present but all disabled send no query', { url: '{{base}}/s?x=1', params: params(row('x', '1', { enabled: false })) }, 'https://api.test/s'],
    ['text already encoded is not encoded twice', { url: '{{base}}/s?q=a%20b&r=c d' }, 'https://api.test/s?q=a%20b&r=c%20d'],
    ['an API key in the query comes last', { url: '{{base}}/s?x=1', auth: { type: 'apikey', key: 'api key', value: '{{tok}}', in: 'query' } }, 'https://api.test/s?x=1&api%20key=t0k'],
  ] as [string, Partial<RequestData>, string][])('%s', (_name, fields, url) => {
    expect(urlOf(fields)).toBe(url);
  });
});

describe('targets', () => {
  it('writes cURL through the command exporter, and nothing for an unknown target', () => {
    const text = code('curl', { method: 'POST', url: '{{base}}/x', body: { mode: 'json', raw: '{"a": {{n}}}' } });
    expect(text).toContain("--url 'https://api.test/x'");
    expect(text).toContain(`--data-raw '{"a": 5}'`);
    expect(code('ruby', {})).toBe('');
    expect([codeTargetLabel('curl'), codeTargetLabel('fetch'), codeTargetLabel('axios'), codeTargetLabel('ruby')]).toEqual(['cURL', 'fetch', 'axios', 'ruby']);
  });

  it('shows secrets masked and copies them real, with inherited headers and auth', () => {
    workspaceStore.setState(workspaceState());
    const state = workspaceStore.getState();
    const scope = makeVariableScope({
      environment: [row('host', 'staging.test'), row('token', 'env-secret-token', { secret: true })],
    });
    const doc = (state.nodes.r1!.data as RequestData);
    const shown = codeFor('fetch', { ...doc, url: 'https://{{host}}/items' }, 'r1', scope, true);
    const copied = codeFor('fetch', { ...doc, url: 'https://{{host}}/items' }, 'r1', scope);
    expect(shown).toContain('"Authorization": "Bearer ••••••"');
    expect(shown).not.toContain('env-secret-token');
    expect(copied).toContain('"Authorization": "Bearer env-secret-token"');
    expect(copied).toContain('"X-Folder": "inner"');
    expect(copied).toContain('fetch("https://staging.test/items"');
  });
});
