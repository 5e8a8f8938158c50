import { describe, expect, it } from 'vitest';
import { detectShell, exportCurl, importCurl, shellQuote, tokenizeBash, tokenizeCmd } from './curl';
import { defaultRequestData } from '../shell/documents';
import type { RequestData } from '../shell/documents';

describe('tokenizers', () => {
  const bash: Array<[string, string[]]> = [
    ["curl  'a b'  \"c\\\"d\\x\" e\\ f ''", ['curl', 'a b', 'c"d\\x', 'e f', '']],
    ['a \\\n b \\\r\n c\\', ['a', 'b', 'c']],
    ["$'x\\ny' $'\\x41\\u00e9\\'' $'\\xZZ'", ['x\ny', "Aé'", 'xZZ']],
    ["'open", ['open']],
    ['"$HOME `x`"', ['$HOME `x`']],
  ];
  it.each(bash)('bash %j', (text, args) => expect(tokenizeBash(text)).toEqual(args));

  const cmd: Array<[string, string[]]> = [
    ['curl ^\n "https://x" -d "{\\"a\\":1}"', ['curl', 'https://x', '-d', '{"a":1}']],
    ['curl -d {^"a^":1} x^&y', ['curl', '-d', '{"a":1}', 'x&y']],
    ['curl ^"https://x/a b^" -H ^"accept: */*^" --data-raw ^"^{^\\^"k^\\^":^\\^"v w^\\^"^}^"', ['curl', 'https://x/a b', '-H', 'accept: */*', '--data-raw', '{"k":"v w"}']],
    ['curl ^"a^"b c', ['curl', 'ab', 'c']],
  ];
  it.each(cmd)('cmd %j', (text, args) => expect(tokenizeCmd(text)).toEqual(args));

  it('detects cmd quoting by its carets', () => {
    expect([detectShell('curl ^"x^"'), detectShell('curl x ^\r\n -v'), detectShell("curl 'a^b'")]).toEqual(['cmd', 'cmd', 'bash']);
  });
});

function imported(text: string): { request: RequestData; issues: string[] } {
  const { request, warnings } = importCurl(text);
  return { request, issues: warnings.map((w) => `${w.severity}: ${w.message}`) };
}

describe('importCurl', () => {
  it('reads the common shapes', () => {
    const cases: Array<[string, Partial<RequestData>, string[]]> = [
      ['curl -X POST https://x.test -d a=1 -d b=2', { method: 'POST', body: { mode: 'text', raw: 'a=1&b=2' }, headers: [{ key: 'Content-Type', value: 'application/x-www-form-urlencoded', enabled: true }] }, ['info: Content-Type defaulted to application/x-www-form-urlencoded (curl default)']],
      ["curl https://x.test -H 'Content-Type: application/x-www-form-urlencoded' -d a=%20x+y -d b=2", { method: 'POST', body: { mode: 'form', form: [{ key: 'a', value: ' x y', enabled: true }, { key: 'b', value: '2', enabled: true }] } }, []],
      ['curl -G https://x.test?z=0 -d q=1', { method: 'GET', body: { mode: 'none' }, params: [{ key: 'z', value: '0', enabled: true }, { key: 'q', value: '1', enabled: true }] }, []],
      ["curl -G https://x.test --data-urlencode 'q=a b'", { params: [{ key: 'q', value: 'a%20b', enabled: true }] }, []],
      ["curl https://x.test -F 'file=@photo.png;type=image/png'", { method: 'POST', body: { mode: 'multipart', multipart: [expect.objectContaining({ key: 'file', kind: 'file', value: 'photo.png', contentType: 'image/png' })] } }, []],
      ['curl https://x.test -F a=b -d x', { body: { mode: 'multipart', multipart: [expect.objectContaining({ key: 'a', kind: 'text', value: 'b' })] } }, ['lossy: -F and -d were both given; -d data dropped']],
      ['curl --json \'{"a":1}\' https://x.test', { method: 'POST', body: { mode: 'json', raw: '{"a":1}' }, headers: [{ key: 'Content-Type', value: 'application/json', enabled: true }, { key: 'Accept', value: 'application/json', enabled: true }] }, []],
      ['curl https://a.test && curl https://b.test', { url: 'https://a.test' }, ['unsupported: shell operator "&&": only the first command is imported']],
      ['curl -u alice https://x.test --oauth2-bearer t', { auth: { type: 'basic', username: 'alice', password: '' } }, []],
      ['curl -sSLk -XPOST -m 1.5 --max-redirs 3 https://x.test', { method: 'POST', settings: { followRedirects: true, verifyTls: false, timeoutMs: 1500, maxRedirects: 3 } }, ['lossy: TLS certificate verification disabled for this request (-k)']],
      ['curl -I https://x.test -H X-Flag; -H Odd --retry 3 --frobnicate val --zap -Z extra', { method: 'HEAD', headers: [{ key: 'X-Flag', value: '', enabled: true }, { key: 'Odd', value: '', enabled: true }] }, ['lossy: header "Odd" has no \':\'; imported with an empty value', 'unsupported: option --retry is not supported and was ignored', 'unsupported: option --frobnicate is not supported; its value "val" was ignored', 'unsupported: option --zap is not supported and was ignored', 'unsupported: option -Z is not supported and was ignored', 'unsupported: extra argument "extra" ignored']],
      ['http://x.test --data-binary @body.bin -b sid=1 -b jar.txt', { method: 'POST', body: { mode: 'binary', binaryPath: 'body.bin' }, headers: [{ key: 'Cookie', value: 'sid=1', enabled: true }] }, ['info: input does not start with curl; parsing anyway', 'unsupported: cookie file "jar.txt" not read', 'lossy: file body @body.bin is not read; imported as a binary file reference']],
      ['curl ^"https://x.test/p^" -H ^"accept-language: en-US,en;q=0.9^" --data-raw ^"^{^\\^"a^\\^":1^}^" --compressed', { url: 'https://x.test/p', headers: [{ key: 'accept-language', value: 'en-US,en;q=0.9', enabled: true }, { key: 'Content-Type', value: 'application/x-www-form-urlencoded', enabled: true }], body: { mode: 'text', raw: '{"a":1}' } }, ['info: --compressed: the engine negotiates encodings itself; no header imported', 'info: Content-Type defaulted to application/x-www-form-urlencoded (curl default)']],
      ['curl -X "BAD METHOD" https://x.test', { method: 'GET' }, ['unsupported: invalid method "BAD METHOD" ignored']],
    ];
    for (const [text, expected, issues] of cases) {
      const got = imported(text);
      expect(got.request, text).toMatchObject(expected);
      expect(got.issues, text).toEqual(issues);
    }
  });

  it('throws only when there is no URL', () => {
    expect(() => importCurl('curl -v')).toThrow('No URL found in cURL command');
    expect(importCurl('\ufeffcurl https://x.test').request.url).toBe('https://x.test');
  });
});

function req(fields: Partial<RequestData>): RequestData {
  return defaultRequestData(fields);
}

describe('exportCurl', () => {
  it('writes option lines in order, quoted, one per line', () => {
    const text = exportCurl(
      req({
        method: 'post',
        url: '{{base}}/items/:id',
        pathParams: [{ key: 'id', value: 'a b', enabled: true }],
        params: [{ key: 'q', value: "it's", enabled: true }, { key: 'flag', value: '', enabled: true }, { key: 'off', value: '1', enabled: false }],
        headers: [{ key: 'X-Empty', value: '', enabled: true }, { key: 'Content-Type', value: 'application/json', enabled: true }],
        body: { mode: 'json', raw: '{"a":1}' },
        auth: { type: 'headers', headers: [{ key: 'X-A', value: '1', enabled: true }, { key: 'X-Off', value: '0', enabled: false }] },
        settings: { verifyTls: false, followRedirects: true, timeoutMs: 1500 },
      }),
      (t) => t.replace('{{base}}', 'https://x.test'),
    );
    expect(text).toBe(
      [
        "curl --header 'X-A: 1' \\",
        '  --insecure \\',
        '  --location \\',
        '  --max-time 1.5 \\',
        "  --request 'POST' \\",
        "  --url 'https://x.test/items/a%20b?q=it'\\''s&flag=' \\",
        "  --header 'X-Empty;' \\",
        "  --header 'Content-Type: application/json' \\",
        "  --data-raw '{\"a\":1}'",
      ].join('\n'),
    );
  });

  it('makes curl send the method, headers and body the engine sends', () => {
    const cases: Array<[Partial<RequestData>, string[], string[]]> = [
      [{ method: 'GET', body: { mode: 'text', raw: 'x' } }, ["--request 'GET'", "--header 'Content-Type: text/plain'"], []],
      [{ method: 'GET', body: { mode: 'json', raw: '  ' } }, ["--header 'Content-Type: application/json'"], ['--request', '--data-raw']],
      [{ method: 'HEAD' }, ['--head'], ['--request']],
      [{ url: 'https://x.test/a[1]/{b}?f[]=1' }, ['--globoff', "--url 'https://x.test/a[1]/{b}?f%5B%5D=1'"], []],
      [{ method: 'POST', body: { mode: 'multipart', multipart: [{ id: '1', key: 'a', value: '@etc/passwd', kind: 'text', enabled: true }, { id: '2', key: 'b', value: 'x;type=y', kind: 'text', enabled: true }, { id: '3', key: 'c', value: 'plain', kind: 'text', enabled: true }, { id: '4', key: 'f', value: '/tmp/x.png', kind: 'file', enabled: true, contentType: 'image/png' }] } }, ["--form-string 'a=@etc/passwd'", "--form-string 'b=x;type=y'", "--form 'c=plain'", "--form 'f=@/tmp/x.png;type=image/png'"], ['Content-Type']],
      [{ method: 'PUT', body: { mode: 'binary', binaryPath: '/tmp/b.bin' } }, ["--data-binary '@/tmp/b.bin'", "--header 'Content-Type: application/octet-stream'"], []],
      [{ method: 'POST', body: { mode: 'form', form: [{ key: 'a b', value: 'c&d', enabled: true }] }, headers: [{ key: 'content-type', value: 'application/x-www-form-urlencoded; charset=utf-8', enabled: true }] }, ["--data-raw 'a%20b=c%26d'"], ["'Content-Type: application/x-www-form-urlencoded'"]],
      [{ method: 'POST', body: { mode: 'graphql', graphql: { query: '{a}', variables: '' } } }, ['--data-raw \'{"query":"{a}","variables":{}}\''], []],
      [{ auth: { type: 'basic', username: 'u', password: 'p:w' } }, ["--user 'u:p:w'"], []],
      [{ auth: { type: 'bearer', token: 't', prefix: 'Token' } }, ["--header 'Authorization: Token t'"], []],
      [{ auth: { type: 'apikey', key: 'k', value: 'v', in: 'query' }, url: 'https://x.test/?a=1' }, ["--url 'https://x.test/?a=1&k=v'"], []],
      [{ auth: { type: 'cookie', cookies: [{ key: 'a', value: '1', enabled: true }, { key: '', value: 'x', enabled: true }] } }, ["--cookie 'a=1'"], []],
    ];
    for (const [fields, present, absent] of cases) {
      const text = exportCurl(req({ url: 'https://x.test/', ...fields }));
      for (const p of present) expect(text, JSON.stringify(fields)).toContain(p);
      for (const a of absent) expect(text, JSON.stringify(fields)).not.toContain(a);
    }
    const oauth = exportCurl(req({ url: 'u', auth: { type: 'oauth2', grantType: 'client_credentials', tokenUrl: '', clientId: '', clientSecret: '', clientAuth: 'body', tokenVar: 'a', headerPrefix: 'Bearer' } }));
    expect(oauth.split('\n')[0]).toBe('# OAuth2 auth is not exported; attach the token manually');
    expect(shellQuote("it's")).toBe("'it'\\''s'");
  });

  it('reads back what it writes', () => {
    const original = req({ method: 'PATCH', url: 'https://x.test/a', params: [{ key: 'q', value: '1', enabled: true }], headers: [{ key: 'X-A', value: 'b c', enabled: true }], body: { mode: 'json', raw: '{"k": "it\'s"}' } });
    const { request } = importCurl(exportCurl(original));
    expect(request).toMatchObject({ method: 'PATCH', url: 'https://x.test/a', params: original.params, body: { mode: 'json', raw: '{"k": "it\'s"}' } });
    expect(request.headers).toEqual([{ key: 'X-A', value: 'b c', enabled: true }, { key: 'Content-Type', value: 'application/json', enabled: true }]);
  });
});
