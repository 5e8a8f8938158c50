import type { AuthConfig } from '../shell/documents';
import { row } from '../tests/support/workspace';
import { appendQueryParam, applyAuth, setHeader, type AuthContext, type AuthTarget } from './auth';
import { makeVariableScope } from './scope';
import { buildWireRequest, type HeaderPair } from './wire';

const NOW = Date.UTC(2025, 0, 1);

function context() {
  const warnings: string[] = [];
  const scope = makeVariableScope({
    environment: [
      row('tok', 'abc123'),
      row('user', 'Jörg'),
      row('pw', 'pässword'),
      row('empty', ''),
      row('blank', '   '),
      row('kname', 'X-Key'),
      row('sid', 's-1'),
      row('stored', 'stored-token', { secret: true }),
      row('stored_expires_at', String(NOW + 3_600_000)),
    ],
  });
  const ctx: AuthContext = {
    scope,
    warn: (m) => warnings.push(m),
    send: async () => {
      throw new Error('no token request expected');
    },
    now: () => NOW,
    projectId: 'p1',
    defaults: {},
  };
  return { ctx, warnings };
}

const request: AuthTarget = {
  url: 'https://a.test/x?k=1#h',
  headers: [
    ['authorization', 'manual'],
    ['Accept', '*/*'],
    ['Cookie', 'a=1'],
    ['cookie', 'b=2'],
  ],
};
const b64 = (text: string) => Buffer.from(text, 'utf8').toString('base64');
const oauth = (extra: Partial<Extract<AuthConfig, { type: 'oauth2' }>> = {}): AuthConfig => ({
  type: 'oauth2',
  grantType: 'client_credentials',
  tokenUrl: 'https://t.test/token',
  clientId: 'id',
  clientSecret: 'sec',
  clientAuth: 'body',
  tokenVar: 'stored',
  headerPrefix: 'Bearer',
  ...extra,
});

describe('applyAuth', () => {
  const rest: HeaderPair[] = [
    ['Accept', '*/*'],
    ['Cookie', 'a=1'],
    ['cookie', 'b=2'],
  ];
  const noCookies: HeaderPair[] = [
    ['authorization', 'manual'],
    ['Accept', '*/*'],
  ];

  it.each<[string, AuthConfig, Partial<AuthTarget>, string[]]>([
    ['none', { type: 'none' }, {}, []],
    ['inherit', { type: 'inherit' }, {}, []],
    ['api key in a header', { type: 'apikey', key: '{{kname}}', value: '{{tok}}', in: 'header' }, { headers: [...request.headers, ['X-Key', 'abc123']] }, []],
    ['api key header replaces a manual one', { type: 'apikey', key: 'AUTHORIZATION', value: 'v', in: 'header' }, { headers: [...rest, ['AUTHORIZATION', 'v']] }, []],
    ['api key in the query beside one of the same name', { type: 'apikey', key: 'k', value: 'a b', in: 'query' }, { url: 'https://a.test/x?k=1&k=a%20b#h' }, []],
    ['api key unresolved', { type: 'apikey', key: '{{kname}}', value: '{{nokey}}', in: 'query' }, {}, ['API key {{kname}} not sent: {{nokey}} is undefined or empty']],
    ['bearer', { type: 'bearer', token: '{{tok}}' }, { headers: [...rest, ['Authorization', 'Bearer abc123']] }, []],
    ['bearer with its own prefix', { type: 'bearer', token: 't', prefix: '  Token ' }, { headers: [...rest, ['Authorization', 'Token t']] }, []],
    ['bearer with a blank prefix', { type: 'bearer', token: 't', prefix: ' ' }, { headers: [...rest, ['Authorization', 't']] }, []],
    ['bearer unresolved', { type: 'bearer', token: '{{a}}{{empty}}{{a}}{{blank}}' }, {}, ['Authorization (bearer) not sent: {{a}}, {{empty}}, {{blank}} is undefined or empty']],
    ['basic of UTF-8 bytes', { type: 'basic', username: '{{user}}', password: '{{pw}}' }, { headers: [...rest, ['Authorization', `Basic ${b64('Jörg:pässword')}`]] }, []],
    ['basic with an undefined password', { type: 'basic', username: 'u', password: '{{nopw}}' }, { headers: [...rest, ['Authorization', `Basic ${b64('u:{{nopw}}')}`]] }, []],
    ['basic with an undefined username', { type: 'basic', username: '{{nouser}}', password: 'x' }, {}, ['Authorization (basic) not sent: {{nouser}} is undefined or empty']],
    [
      'headers, row by row',
      {
        type: 'headers',
        headers: [row('X-A', '{{tok}}'), row('X-B', '{{gone}}'), row('X-Off', 'x', { enabled: false }), row('', 'nokey'), row('accept', 'text/plain')],
      },
      { headers: [['authorization', 'manual'], ['Cookie', 'a=1'], ['cookie', 'b=2'], ['X-A', 'abc123'], ['accept', 'text/plain']] },
      ['Header X-B not sent: {{gone}} is undefined or empty'],
    ],
    [
      'cookies after the first existing Cookie header',
      { type: 'cookie', cookies: [row('sid', '{{sid}}'), row('bad', '{{gone}}'), row('x', 'a b')] },
      { headers: [...noCookies, ['Cookie', 'a=1; sid=s-1; x=a b']] },
      ['Cookie bad not sent: {{gone}} is undefined or empty'],
    ],
    ['cookies, none usable', { type: 'cookie', cookies: [row('bad', '{{gone}}')] }, {}, ['Cookie bad not sent: {{gone}} is undefined or empty']],
    ['OAuth 2.0 with a fresh stored token', oauth(), { headers: [...rest, ['Authorization', 'Bearer stored-token']] }, []],
    ['OAuth 2.0 with a blank prefix', oauth({ headerPrefix: '' }), { headers: [...rest, ['Authorization', 'stored-token']] }, []],
  ])('%s', async (_name, auth, change, warnings) => {
    const { ctx, warnings: got } = context();
    const before = structuredClone(request);
    expect(await applyAuth(request, auth, ctx)).toEqual({ ...request, ...change });
    expect(got).toEqual(warnings);
    expect(request).toEqual(before);
  });

  it('adds cookies without an existing Cookie header', async () => {
    const { ctx } = context();
    const out = await applyAuth({ url: 'u', headers: [] }, { type: 'cookie', cookies: [row('a', '1'), row('b', '2')] }, ctx);
    expect(out.headers).toEqual([['Cookie', 'a=1; b=2']]);
  });
});

describe('request helpers', () => {
  it.each([
    ['https://a.test/x', 'k', 'v', 'https://a.test/x?k=v'],
    ['https://a.test/x?', 'k', 'v', 'https://a.test/x?k=v'],
    ['https://a.test/x?a=1#h?x', 'a b', 'c%20d', 'https://a.test/x?a=1&a%20b=c%20d#h?x'],
  ])('appendQueryParam(%j, %j, %j)', (url, key, value, out) => {
    expect(appendQueryParam(url, key, value)).toBe(out);
  });

  it('setHeader drops every pair of the name and appends the new one', () => {
    const pairs: HeaderPair[] = [['A', '1'], ['b', '2'], ['a', '3']];
    expect(setHeader(pairs, 'a', 'x')).toEqual([['b', '2'], ['a', 'x']]);
    expect(pairs).toHaveLength(3);
  });

  it('builds a wire request with a fresh id, the settings and cookies on', () => {
    const parts = { projectId: 'p', method: 'POST', url: 'u', headers: [] as HeaderPair[], body: { kind: 'none' as const } };
    const settings = { timeoutMs: 5, followRedirects: false, maxRedirects: 2, verifyTls: false, caCertPath: '/ca.pem', proxyUrl: null };
    const one = buildWireRequest(parts, settings);
    expect(one).toEqual({ ...parts, ...settings, id: expect.stringMatching(/^[0-9a-f-]{36}$/), sendCookies: true, storeCookies: true });
    expect(buildWireRequest(parts, settings).id).not.toBe(one.id);
    expect(JSON.parse(JSON.stringify(buildWireRequest(parts)))).toEqual({ ...parts, id: expect.any(String), sendCookies: true, storeCookies: true });
  });
});
