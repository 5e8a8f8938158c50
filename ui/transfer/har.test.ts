import { describe, expect, it } from 'vitest';
import { importHar } from './har';
import type { Bundle, RequestNode } from '../shell/documents';

interface EntryShape {
  url: string;
  method?: string;
  status?: number;
  headers?: Array<[string, string]>;
  postData?: Record<string, unknown>;
  resourceType?: string;
  mime?: string;
  body?: string;
  encoding?: string;
  responseHeaders?: Array<[string, string]>;
}

function entry(e: EntryShape): Record<string, unknown> {
  const out: Record<string, unknown> = {
    request: { method: e.method ?? 'GET', url: e.url, headers: (e.headers ?? []).map(([name, value]) => ({ name, value })), ...(e.postData ? { postData: e.postData } : {}) },
    response: {
      status: e.status ?? 200,
      statusText: e.status === 304 ? 'Not Modified' : 'OK',
      headers: (e.responseHeaders ?? []).map(([name, value]) => ({ name, value })),
      content: { mimeType: e.mime ?? 'application/json', text: e.body ?? '{}', ...(e.encoding ? { encoding: e.encoding } : {}) },
    },
  };
  if (e.resourceType) out._resourceType = e.resourceType;
  return out;
}
function har(entries: unknown[], title = 'My app'): string {
  return JSON.stringify({ log: { version: '1.2', pages: [{ title }], entries } });
}
function requests(b: Bundle): RequestNode[] {
  return b.nodes.filter((n): n is RequestNode => n.kind === 'request');
}

const JWT = 'eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.c2lnbmF0dXJlLXZhbHVl';

describe('HAR import', () => {
  it('refuses what is not a usable capture', () => {
    expect(() => importHar('x'.repeat(60 * 1_048_576))).toThrow('This HAR file is 60.0 MB; the limit is 50.0 MB. Export a shorter capture.');
    expect(() => importHar('{')).toThrow('HAR import: input is not valid JSON');
    expect(() => importHar('{"log":{}}')).toThrow('Not a HAR file: expected log.entries');
    expect(() => importHar(har([{}, {}, {}]), { maxEntries: 2 })).toThrow('This HAR has 3 entries; the limit is 2. Filter the capture and try again.');
  });

  it('keeps the calls of a single-page app, merges repeats and counts what it skipped', () => {
    const { bundle, warnings } = importHar('\ufeff' + har([
      entry({ url: 'https://app.test/main.js', resourceType: 'script', mime: 'text/javascript' }),
      entry({ url: 'https://app.test/style.CSS', mime: 'text/plain' }),
      entry({ url: 'https://app.test/logo', mime: 'image/png' }),
      entry({ url: 'https://app.test/font.woff2', resourceType: 'font' }),
      entry({ url: 'https://app.test/api/items?page=1&q=a', resourceType: 'xhr' }),
      entry({ url: 'https://app.test/api/items?page=2&q=b', status: 304, resourceType: 'fetch' }),
      entry({ url: 'https://app.test/api/items?page=3&q=c' }),
      entry({ url: 'https://app.test/api/items?page=1' }),
      entry({ url: 'https://app.test/api/items', method: 'OPTIONS' }),
      entry({ url: 'data:text/plain,hi' }),
      entry({ url: 'wss://app.test/live' }),
      7,
    ]));
    expect(bundle.project.name).toBe('My app');
    expect(requests(bundle).map((r) => [r.name, r.data.url, (r.data.examples ?? []).map((e) => e.name)])).toEqual([
      ['GET /api/items', '{{base_url}}/api/items', ['200 OK', '304 Not Modified']],
      ['GET /api/items', '{{base_url}}/api/items', ['200 OK']],
    ]);
    expect(bundle.environments[0]!.variables).toEqual([{ key: 'base_url', value: 'https://app.test', enabled: true }]);
    expect(warnings.map((w) => w.message)).toEqual([
      'skipped 4 static asset request(s)',
      'skipped 1 CORS preflight (OPTIONS) request(s)',
      'skipped 3 non-HTTP or invalid entries (data:, blob:, ws:)',
      'merged 2 duplicate request(s); their response statuses are kept as examples',
    ]);
  });

  it('replaces credentials by secret variables and masks every captured secret', () => {
    const { bundle, warnings } = importHar(har([
      entry({
        url: 'https://alice9:pa55word@api.test:8443/login?api_key=abc&zipcode=12345&token=t%2Fok',
        method: 'POST',
        headers: [['Authorization', `Bearer ${JWT}`], ['X-API-Key', 'key-12345'], ['Cookie', 'theme=dark; pref=yes; sid=s3ss10nvalue; tracking=longtrackingvalue'], ['sec-fetch-mode', 'cors'], [':authority', 'api.test'], ['Accept-Encoding', 'gzip'], ['Content-Type', 'application/json']],
        postData: { mimeType: 'application/json; charset=utf-8', text: JSON.stringify({ user: 'bob', password: 'hunter22', nested: [{ refresh_token: 'r3fr3sh' }], theme: 'dark' }) },
        body: JSON.stringify({ token: JWT, echo: 'hunter22 and key-12345 and longtrackingvalue, theme dark, yes' }),
        responseHeaders: [['Set-Cookie', 'sid=x'], ['X-Session-Id', 'abcdef'], ['Content-Type', 'application/json']],
      }),
      entry({ url: 'http://other.test:8080/form', method: 'POST', postData: { mimeType: 'application/x-www-form-urlencoded', params: [{ name: 'client_secret', value: 'cl1ent' }, { name: 'name', value: 'x' }] }, body: 'see cl1ent r3fr3sh' }),
      entry({ url: 'http://other.test:8080/upload', method: 'POST', headers: [['Content-Type', 'multipart/form-data; boundary=x']], postData: { mimeType: 'multipart/form-data; boundary=x', params: [{ name: 'doc', fileName: 'a.pdf' }, { name: 'session', value: 'abc123' }] } }),
    ]));
    const text = JSON.stringify(bundle);
    for (const secret of [JWT, 'key-12345', 'hunter22', 'r3fr3sh', 's3ss10nvalue', 'longtrackingvalue', 'cl1ent', 'pa55word', 'abc123', 't%2Fok', 't/ok']) {
      expect(text, secret).not.toContain(secret);
    }
    const [login, form, upload] = requests(bundle);
    expect(login!.data).toMatchObject({
      url: '{{api_test_8443_url}}/login',
      auth: { type: 'inherit' },
      params: [{ key: 'api_key', value: '{{api_key}}' }, { key: 'zipcode', value: '12345' }, { key: 'token', value: '{{token}}' }],
      headers: [{ key: 'X-API-Key', value: '{{x_api_key}}' }, { key: 'Content-Type', value: 'application/json' }],
    });
    expect(JSON.parse(login!.data.body.raw!)).toEqual({ user: 'bob', password: '{{password}}', nested: [{ refresh_token: '{{refresh_token}}' }], theme: 'dark' });
    const example = login!.data.examples![0]!;
    expect(example.headers).toEqual([{ key: 'X-Session-Id', value: '••••••', enabled: true }, { key: 'Content-Type', value: 'application/json', enabled: true }]);
    expect(JSON.parse(example.body)).toEqual({ token: '••••••', echo: '•••••• and •••••• and ••••••, theme dark, yes' });
    expect(form!.data).toMatchObject({ url: '{{other_test_8080_url}}/form', auth: { type: 'none' }, body: { mode: 'form', form: [{ key: 'client_secret', value: '{{client_secret}}' }, { key: 'name', value: 'x' }] } });
    expect(upload!.data.headers).toEqual([]);
    expect(upload!.data.body.multipart).toMatchObject([{ key: 'doc', kind: 'file', value: '' }, { key: 'session', kind: 'text', value: '{{session}}' }]);
    expect(bundle.nodes[0]!.data).toMatchObject({ auth: { type: 'bearer', token: '{{access_token}}' } });
    expect(bundle.environments[0]!.variables.map((v) => `${v.key}=${v.value}${v.secret ? '*' : ''}`)).toEqual([
      'api_test_8443_url=https://api.test:8443', 'other_test_8080_url=http://other.test:8080',
      'access_token=*', 'x_api_key=*', 'api_key=*', 'token=*', 'password=*', 'refresh_token=*', 'client_secret=*', 'session=*',
    ]);
    expect(warnings.map((w) => `${w.severity} ${w.path}: ${w.message}`)).toEqual([
      'unsupported POST /login: URL credentials were dropped',
      'unsupported POST /login: Cookie header dropped (theme, pref, sid, tracking); cookies are never imported',
      'lossy POST /upload: file part "doc" has no path; choose the file again',
      'info log.entries: split into 2 base URL variables: api_test_8443_url, other_test_8080_url',
      'lossy log.entries: created empty secret variable(s): access_token, x_api_key, api_key, token, password, refresh_token, client_secret, session. Fill them in the "HAR" environment.',
    ]);
  });

  it('folds a busy host into folders by first segment and omits bodies it cannot keep', () => {
    const many = (n: number, host: string) =>
      Array.from({ length: n }, (_, i) => entry({ url: `https://${host}/${i % 2 ? 'a' : 'b'}/${i}` }));
    const { bundle } = importHar(har([
      ...many(16, 'big.test'),
      ...many(15, 'small.test'),
      entry({ url: 'https://big.test/', body: 'x'.repeat(300_000) }),
      entry({ url: 'https://big.test/bin', body: btoa('\xff\xfe'), encoding: 'base64', mime: 'text/plain' }),
      entry({ url: 'https://big.test/b64', body: btoa('plain'), encoding: 'base64', mime: 'text/plain' }),
    ]), { name: 'Named' });
    const folders = bundle.nodes.filter((n) => n.kind === 'folder').map((f) => `${f.name}:${f.sort}`);
    expect(folders).toEqual(['big.test:0', 'b:0', 'a:1', '(root):2', 'bin:3', 'b64:4', 'small.test:1']);
    expect(bundle.project.name).toBe('Named');
    const byUrl = (suffix: string) => requests(bundle).find((r) => r.data.url.endsWith(suffix))!.data.examples![0]!.body;
    expect([byUrl('}}/'), byUrl('/bin'), byUrl('/b64')]).toEqual(['', '', 'plain']);
  });
});
