import type { AuthConfig, RequestData } from '../shell/documents';
import { defaultRequestData } from '../shell/documents';
import {
  MASK,
  maskAuth,
  maskBodyText,
  maskHeaderPairs,
  maskRequestData,
  maskRows,
  maskSecrets,
  maskUrl,
  maskWireRequest,
  sensitiveFieldKey,
  sensitiveHeaderName,
  sensitiveQueryKey,
} from './mask';
import type { WireRequest } from './wire';

const M = MASK;

describe('sensitive names', () => {
  it('MASK is six bullets', () => {
    expect(MASK).toBe('••••••');
    expect([...MASK].every((c) => c === '\u2022')).toBe(true);
  });

  it.each([
    ...['Authorization', 'proxy-authorization', 'COOKIE', 'Set-Cookie', 'x-api-key', 'Api-Key', 'apikey'].map((n) => [n, true] as const),
    ...['X-Auth-Token', 'x-client-secret', 'X-Password-Hint', 'X-Session-Id', 'sessionid'].map((n) => [n, true] as const),
    ...['X-Request-Id', 'x-apikey-id', 'Accept', 'key', 'x-cookie-policy', 'auth'].map((n) => [n, false] as const),
  ])('header %s: %s', (name, yes) => {
    expect(sensitiveHeaderName(name)).toBe(yes);
  });

  const pairs = ['api key', 'access token', 'refresh token', 'client secret'].flatMap((p) => {
    const [a, b] = p.split(' ');
    return [`${a}_${b}`, `${a}-${b}`, `${a}${b}`];
  });
  it.each([
    ...['token', 'KEY', 'secret', 'password', 'signature', ...pairs, 'Access_Token'].map((k) => [k, true] as const),
    ...['my_token', 'tokens', 'page', 'api.key', 'api_token', 'client_id', 'session'].map((k) => [k, false] as const),
  ])('query key %s: %s', (key, yes) => {
    expect(sensitiveQueryKey(key)).toBe(yes);
  });

  it('has twelve joined query pairs', () => {
    expect(new Set(pairs).size).toBe(12);
  });

  it.each([
    ...['password', 'Token', 'secret', 'refresh_token', 'access_token', 'client_secret', 'api_key', 'APIKEY'].map((k) => [k, true] as const),
    ...['key', 'api-key', 'passwords', 'signature', 'my_token', 'client-secret'].map((k) => [k, false] as const),
  ])('field key %s: %s', (key, yes) => {
    expect(sensitiveFieldKey(key)).toBe(yes);
  });
});

describe('maskSecrets', () => {
  it.each([
    ['s3cret and s3cret', ['s3cret'], `${M} and ${M}`],
    ['abcdef abc', ['abc', 'abcdef'], `${M} ${M}`],
    ['abcdef abc', ['abcdef', 'abc'], `${M} ${M}`],
    ['ab abc', ['ab', 'abc'], `ab ${M}`],
    ['x.y x+y $& a.b', ['x.y', '$&', 'a.b'], `${M} x+y $& ${M}`],
    ['q=a%20b%26c and a b&c', ['a b&c'], `q=${M} and ${M}`],
    ['/u/J%C3%B6rg and Jörg', ['Jörg'], `/u/${M} and ${M}`],
    ['no secrets here', [], 'no secrets here'],
    ['', ['abc'], ''],
  ])('%j with %j', (text, secrets, out) => {
    expect(maskSecrets(text, secrets)).toBe(out);
  });

  it('gives what replacing each secret in turn, longest first, gives, for overlapping secrets too', () => {
    // Replacing in turn is the rule; the masking finds every secret in one scan and must agree with it.
    const inTurn = (text: string, secrets: string[]) => {
      const texts = [...new Set(secrets.filter((s) => s.length >= 3).flatMap((s) => [s, encodeURIComponent(s)]))];
      return texts.sort((a, b) => b.length - a.length).reduce((out, s) => out.replaceAll(s, M), text);
    };
    let seed = 0x9e3779b9;
    const next = (n: number) => {
      // xorshift32
      seed ^= seed << 13;
      seed ^= seed >>> 17;
      seed ^= seed << 5;
      return (seed >>> 0) % n;
    };
    const word = (alphabet: string, min: number, max: number) =>
      Array.from({ length: min + next(max - min + 1) }, () => alphabet[next(alphabet.length)]).join('');
    for (let round = 0; round < 4000; round++) {
      const alphabet = ['ab', 'abc', 'a b', 'ab•'][round % 4] as string;
      const secrets = Array.from({ length: 1 + next(4) }, () => word(alphabet, 2, 5));
      // Texts made of secrets, their prefixes and suffixes and stray letters, so occurrences overlap.
      const text = Array.from({ length: next(9) }, () => {
        const secret = secrets[next(secrets.length)] as string;
        const cut = next(secret.length + 1);
        return [secret, secret.slice(cut), secret.slice(0, cut), word(alphabet + '%', 1, 2)][next(4)];
      }).join('');
      expect([text, secrets, maskSecrets(text, secrets)]).toEqual([text, secrets, inTurn(text, secrets)]);
    }
  });

  it('leaves secrets of two characters visible even when encoded longer', () => {
    expect(maskSecrets('a b a%20b', ['a '])).toBe('a b a%20b');
  });
});

describe('URLs, headers and rows', () => {
  it.each([
    ['https://a.test/x?access_token=abc&page=2&my_token=zzz', [], `https://a.test/x?access_token=${M}&page=2&my_token=zzz`],
    ['https://a.test/x?my_token=zzz1&Key=1&token&=x#token=1', ['zzz1'], `https://a.test/x?my_token=${M}&Key=${M}&token&=x#token=1`],
    ['https://u:pw-secret@a.test/pw-secret', ['pw-secret'], `https://u:${M}@a.test/${M}`],
    ['https://a.test/x?', [], 'https://a.test/x?'],
  ])('maskUrl(%j)', (url, secrets, out) => {
    expect(maskUrl(url, secrets)).toBe(out);
  });

  it('masks headers by name, else by secret value', () => {
    const pairs: [string, string][] = [
      ['Authorization', 'Bearer x'],
      ['X-Session-Id', 'abc'],
      ['X-Request-Id', 'id-s3cret'],
      ['Accept', '*/*'],
    ];
    const out = maskHeaderPairs(pairs, ['s3cret']);
    expect(out).toEqual([
      ['Authorization', M],
      ['X-Session-Id', M],
      ['X-Request-Id', `id-${M}`],
      ['Accept', '*/*'],
    ]);
    expect(pairs[0]).toEqual(['Authorization', 'Bearer x']);
    const rows = [{ id: 'r', key: 'Cookie', value: 'a=b', enabled: false, description: 'd' }, { key: 'x', value: 's3cret!', enabled: true }];
    expect(maskRows(rows, ['s3cret'])).toEqual([
      { id: 'r', key: 'Cookie', value: M, enabled: false, description: 'd' },
      { key: 'x', value: `${M}!`, enabled: true },
    ]);
    expect(rows[0]?.value).toBe('a=b');
  });
});

describe('maskBodyText', () => {
  it.each([
    [
      '{"user":"ann","password":"pw","token":{"token":"t","id":1},"list":[{"secret":5},{"Access_Token":true}],"api_key":null,"note":"s3cret"}',
      ['s3cret'],
      JSON.stringify(
        { user: 'ann', password: M, token: { token: M, id: 1 }, list: [{ secret: M }, { Access_Token: M }], api_key: null, note: M },
        null,
        2,
      ),
    ],
    ['[1,{"a":2}]', [], '[\n  1,\n  {\n    "a": 2\n  }\n]'],
    ['"just s3cret"', ['s3cret'], `"just ${M}"`],
    ['user=ann&password=hunter2&x=1', [], `user=ann&password=${M}&x=1`],
    ['token="a b"; Secret=xyz <apikey=k1>', [], `token="${M}"; Secret=${M} <apikey=${M}>`],
    ['mytoken=abc&x_token=1&password=', [], 'mytoken=abc&x_token=1&password='],
    ["{'a': 1, \"Secret\" :  \"v\\\"q\", \"token\": 5}", [], `{'a': 1, "Secret" :  "${M}", "token": 5}`],
    ['<pw>s3cret</pw>', ['s3cret'], `<pw>${M}</pw>`],
    ['', [], ''],
  ])('%j', (text, secrets, out) => {
    expect(maskBodyText(text, secrets)).toBe(out);
  });

  it('keeps texts that equal its own placeholder for masked members', () => {
    const spy = vi.spyOn(globalThis.crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(a: T): T => a);
    try {
      const placeholder = 'mask-AAAAAAAAAAAAAAAA';
      for (const body of [{ password: 'x', note: placeholder }, { password: 'x', [placeholder]: 1 }, [placeholder, { token: 't' }]]) {
        const out = maskBodyText(JSON.stringify(body), []);
        expect(out).toContain(placeholder);
        expect(out).toContain(M);
        expect(out.match(new RegExp(placeholder, 'g'))).toHaveLength(1);
      }
    } finally {
      spy.mockRestore();
    }
  });

  it('keeps a "__proto__" member as data', () => {
    expect(JSON.parse(maskBodyText('{"__proto__":{"password":"x"}}', []))).toEqual(JSON.parse(`{"__proto__":{"password":"${M}"}}`));
  });
});

describe('wire requests, auth records and request documents', () => {
  const wire: WireRequest = {
    id: 'w',
    projectId: 'p',
    method: 'POST',
    url: 'https://a.test/u/a%20b%26c?token=t1&q=a%20b%26c',
    headers: [
      ['Authorization', 'Basic x'],
      ['X-Echo', 'a b&c'],
    ],
    body: { kind: 'text', text: '{"password":"p","v":"a b&c"}' },
    timeoutMs: 1000,
  };

  it('masks every part of a wire request and keeps the rest', () => {
    expect(maskWireRequest(wire, ['a b&c'])).toEqual({
      ...wire,
      url: `https://a.test/u/${M}?token=${M}&q=${M}`,
      headers: [
        ['Authorization', M],
        ['X-Echo', M],
      ],
      body: { kind: 'text', text: `{\n  "password": "${M}",\n  "v": "${M}"\n}` },
    });
    expect(wire.body).toEqual({ kind: 'text', text: '{"password":"p","v":"a b&c"}' });
  });

  it.each([
    [
      { kind: 'form', fields: [['user', 'ann s3cret'], ['Password', 'x'], ['X-Api-Key', 'k'], ['client_secret', 'c']] },
      { kind: 'form', fields: [['user', `ann ${M}`], ['Password', M], ['X-Api-Key', M], ['client_secret', M]] },
    ],
    [
      { kind: 'multipart', parts: [{ name: 'password', text: 's3cret' }, { name: 'f', filePath: '/tmp/s3cret', contentType: 'a/b' }] },
      { kind: 'multipart', parts: [{ name: 'password', text: M }, { name: 'f', filePath: '/tmp/s3cret', contentType: 'a/b' }] },
    ],
    [{ kind: 'file', path: '/tmp/s3cret' }, { kind: 'file', path: '/tmp/s3cret' }],
    [{ kind: 'none' }, { kind: 'none' }],
  ] as const)('body %j', (body, masked) => {
    const out = maskWireRequest({ ...wire, body: body as WireRequest['body'] }, ['s3cret']);
    expect(out.body).toEqual(masked);
  });

  it.each<[AuthConfig, AuthConfig]>([
    [{ type: 'apikey', key: 'X-Key', value: '{{k}}', in: 'header' }, { type: 'apikey', key: 'X-Key', value: M, in: 'header' }],
    [{ type: 'bearer', token: '', prefix: 'Bearer' }, { type: 'bearer', token: M, prefix: 'Bearer' }],
    [{ type: 'basic', username: 'u', password: '' }, { type: 'basic', username: 'u', password: M }],
    [
      { type: 'headers', headers: [{ key: 'X-Token', value: 'a', enabled: true }, { key: 'X-Name', value: 's3cret', enabled: true }] },
      { type: 'headers', headers: [{ key: 'X-Token', value: M, enabled: true }, { key: 'X-Name', value: M, enabled: true }] },
    ],
    [
      { type: 'cookie', cookies: [{ key: 'sid', value: '', enabled: false }] },
      { type: 'cookie', cookies: [{ key: 'sid', value: M, enabled: false }] },
    ],
    [{ type: 'inherit' }, { type: 'inherit' }],
    [{ type: 'none' }, { type: 'none' }],
  ])('maskAuth %j', (auth, masked) => {
    expect(maskAuth(auth, ['s3cret'])).toEqual(masked);
  });

  it('masks the client secret of OAuth 2.0, and the password only when the record has one', () => {
    const base = {
      type: 'oauth2' as const,
      grantType: 'client_credentials' as const,
      tokenUrl: 'https://t',
      clientId: 'id',
      clientSecret: '',
      clientAuth: 'body' as const,
      tokenVar: 'access_token',
      headerPrefix: 'Bearer',
    };
    expect(maskAuth(base, [])).toEqual({ ...base, clientSecret: M });
    expect(maskAuth({ ...base, username: 'u', password: '' }, [])).toEqual({ ...base, clientSecret: M, username: 'u', password: M });
  });

  it('masks the request document a history entry keeps', () => {
    const doc: RequestData = defaultRequestData({
      method: 'POST',
      url: 'https://a.test/{{id}}?api_key=k&q=s3cret',
      params: [{ key: 'api_key', value: 'k', enabled: true }, { key: 'q', value: 's3cret', enabled: true }, { key: 'page', value: '1', enabled: true }],
      pathParams: [{ key: 'id', value: 's3cret', enabled: true }],
      headers: [{ key: 'X-Session', value: 'v', enabled: true }],
      body: {
        mode: 'json',
        raw: '{"token":"t"}',
        form: [{ key: 'api_key', value: 'p', enabled: true }, { key: 'user', value: 'u', enabled: true }],
        binaryPath: '/s3cret',
      },
      auth: { type: 'bearer', token: '{{tok}}' },
      description: 's3cret',
    });
    const before = JSON.stringify(doc);
    expect(maskRequestData(doc, ['s3cret'])).toEqual({
      ...doc,
      url: `https://a.test/{{id}}?api_key=${M}&q=${M}`,
      params: [{ key: 'api_key', value: M, enabled: true }, { key: 'q', value: M, enabled: true }, { key: 'page', value: '1', enabled: true }],
      headers: [{ key: 'X-Session', value: M, enabled: true }],
      body: {
        mode: 'json',
        raw: `{\n  "token": "${M}"\n}`,
        form: [{ key: 'api_key', value: M, enabled: true }, { key: 'user', value: 'u', enabled: true }],
        binaryPath: '/s3cret',
      },
      auth: { type: 'bearer', token: M },
    });
    expect(JSON.stringify(doc)).toBe(before);
  });
});
