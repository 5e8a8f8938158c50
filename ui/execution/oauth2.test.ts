import { row } from '../tests/support/workspace';
import type { AuthContext } from './auth';
import { AuthError, authorizeUrl, exchangeCode, oauth2Token, pkcePair, type OAuth2Auth } from './oauth2';
import { makeVariableScope } from './scope';
import type { VariableRow } from '../shell/documents';
import type { SendAnswer, WireRequest } from './wire';

const NOW = Date.UTC(2025, 5, 1);

const base: OAuth2Auth = {
  type: 'oauth2',
  grantType: 'client_credentials',
  tokenUrl: '{{issuer}}/token',
  clientId: '{{client_id}}',
  clientSecret: '{{client_secret}}',
  clientAuth: 'body',
  tokenVar: '',
  headerPrefix: 'Bearer',
};

const vars = [row('issuer', 'https://id.test'), row('client_id', 'app'), row('client_secret', 'sh&h'), row('user', 'ann'), row('pw', 'p w')];

function answer(status: number, body: unknown, raw = false): SendAnswer {
  return {
    ok: {
      id: 'x',
      status,
      statusText: '',
      httpVersion: 'HTTP/1.1',
      headers: [],
      cookies: [],
      bodyText: raw ? String(body) : JSON.stringify(body),
      bodySize: 0,
      truncated: false,
      contentType: 'application/json',
      url: '',
      redirects: [],
      timing: { totalMs: 0, ttfbMs: 0, downloadMs: 0 },
      remoteAddr: null,
    },
  };
}

/** A send that answers from a script and records each request's form as "name=value" texts. */
function scripted(answers: SendAnswer[], env: VariableRow[]) {
  const sent: WireRequest[] = [];
  const scope = makeVariableScope({ environment: [...vars, ...env] });
  const ctx: AuthContext = {
    scope,
    warn: (m) => {
      throw new Error(`unexpected warning ${m}`);
    },
    send: async (wire) => {
      sent.push(wire);
      const next = answers.shift();
      if (!next) throw new Error('no scripted answer left');
      return next;
    },
    now: () => NOW,
    projectId: 'p1',
    defaults: { timeoutMs: 1234, verifyTls: false },
  };
  const forms = () => sent.map((w) => (w.body.kind === 'form' ? w.body.fields.map(([k, v]) => `${k}=${v}`).join('&') : '?'));
  return { ctx, sent, scope, forms };
}

const creds = 'client_id=app&client_secret=sh&h';
const good = (extra: Record<string, unknown> = {}) => answer(200, { access_token: 'new-token', ...extra });
const stored = (token: string, expiresAt?: number, refresh?: string) => [
  row('access_token', token, { secret: true }),
  ...(expiresAt === undefined ? [] : [row('access_token_expires_at', String(expiresAt))]),
  ...(refresh === undefined ? [] : [row('access_token_refresh', refresh, { secret: true })]),
];

describe('oauth2Token', () => {
  it.each<[string, Partial<OAuth2Auth>, VariableRow[], SendAnswer[], string, string[] | 1]>([
    ['reuses a token fresh beyond the margin', {}, stored('old', NOW + 30_001), [], 'old', []],
    ['does not reuse a token inside the margin', {}, stored('old', NOW + 20_000), [good()], 'new-token', [`grant_type=client_credentials&${creds}`]],
    ['never reuses a token without a stored expiry', {}, stored('old'), [good()], 'new-token', [`grant_type=client_credentials&${creds}`]],
    ['does not reuse an expiry that is not a number', {}, [...stored('old'), row('access_token_expires_at', 'soon')], [good()], 'new-token', [`grant_type=client_credentials&${creds}`]],
    ['refreshes silently first', {}, stored('old', NOW, 'r1'), [good()], 'new-token', [`grant_type=refresh_token&refresh_token=r1&${creds}`]],
    [
      'falls back to the grant after a failed refresh',
      {},
      stored('old', NOW, 'r1'),
      [answer(400, { error: 'invalid_grant' }), good()],
      'new-token',
      [`grant_type=refresh_token&refresh_token=r1&${creds}`, `grant_type=client_credentials&${creds}`],
    ],
    [
      'falls back after a refresh the network refused',
      {},
      stored('', undefined, 'r1'),
      [{ err: { kind: 'connect', message: 'refused' } }, good()],
      'new-token',
      [`grant_type=refresh_token&refresh_token=r1&${creds}`, `grant_type=client_credentials&${creds}`],
    ],
    [
      'password grant with scope and audience, resolved, in order',
      { grantType: 'password', username: '{{user}}', password: '{{pw}}', scope: 'read {{user}}', audience: 'api' },
      [],
      [good()],
      'new-token',
      [`grant_type=password&username=ann&password=p w&scope=read ann&audience=api&${creds}`],
    ],
    ['refresh grant', { grantType: 'refresh_token' }, stored('', undefined, 'r9'), [good()], 'new-token', [`grant_type=refresh_token&refresh_token=r9&${creds}`]],
    ['refresh grant without a refresh token', { grantType: 'refresh_token', tokenVar: 'tk' }, [], [], 'No refresh token in tk_refresh', []],
    ['authorization code expired', { grantType: 'authorization_code' }, stored('old', NOW), [], 'OAuth2 access token expired or missing; run the authorization code flow again', []],
    ['authorization code still fresh', { grantType: 'authorization_code' }, stored('old', NOW + 60_000), [], 'old', []],
    ['send error', {}, [], [{ err: { kind: 'dns', message: 'no such host' } }], 'OAuth2 token request failed: no such host', 1],
    ['status outside 2xx', {}, [], [answer(302, {})], 'OAuth2 token endpoint returned 302', 1],
    ['body not JSON', {}, [], [answer(200, '<html>', true)], 'OAuth2 token response is not JSON', 1],
    ['JSON null', {}, [], [answer(200, null)], 'OAuth2 token response has no access_token', 1],
    ['JSON array', {}, [], [answer(200, [{ access_token: 'x' }])], 'OAuth2 token response has no access_token', 1],
    ['JSON number', {}, [], [answer(200, 42)], 'OAuth2 token response has no access_token', 1],
    ['JSON text', {}, [], [answer(200, 'access_token')], 'OAuth2 token response has no access_token', 1],
    ['empty token', {}, [], [answer(200, { access_token: '' })], 'OAuth2 token response has no access_token', 1],
    ['token not text', {}, [], [answer(200, { access_token: 7 })], 'OAuth2 token response has no access_token', 1],
  ])('%s', async (_name, extra, env, answers, outcome, forms) => {
    const run = scripted(answers, env);
    const got = await oauth2Token({ ...base, ...extra }, run.ctx).then(
      (token) => token,
      (err: unknown) => {
        expect(err).toBeInstanceOf(AuthError);
        return (err as Error).message;
      },
    );
    expect(got).toBe(outcome);
    if (forms === 1) expect(run.sent).toHaveLength(1);
    else expect(run.forms()).toEqual(forms);
    expect(answers).toEqual([]);
  });

  it('posts a form to the resolved token URL with the context settings', async () => {
    const run = scripted([good()], []);
    await oauth2Token(base, run.ctx);
    expect(run.sent[0]).toMatchObject({
      projectId: 'p1',
      method: 'POST',
      url: 'https://id.test/token',
      headers: [['Content-Type', 'application/x-www-form-urlencoded']],
      timeoutMs: 1234,
      verifyTls: false,
      sendCookies: true,
      storeCookies: true,
    });
  });

  it('sends client credentials in a Basic header as encoded URI components', async () => {
    const run = scripted([good()], []);
    const auth = { ...base, clientAuth: 'basic' as const };
    run.scope.set('environment', 'client_id', 'my app:1');
    run.scope.set('environment', 'client_secret', 'sé/cret');
    await oauth2Token(auth, run.ctx);
    const expected = Buffer.from('my%20app%3A1:s%C3%A9%2Fcret').toString('base64');
    expect(run.sent[0]?.headers).toEqual([
      ['Content-Type', 'application/x-www-form-urlencoded'],
      ['Authorization', `Basic ${expected}`],
    ]);
    expect(run.forms()).toEqual(['grant_type=client_credentials']);
  });

  it.each<[string, Record<string, unknown>, VariableRow[], object[]]>([
    [
      'all three, expiry from a numeric lifetime',
      { refresh_token: 'r2', expires_in: 3600 },
      [],
      [
        { scope: 'environment', key: 'access_token', value: 'new-token', secret: true },
        { scope: 'environment', key: 'access_token_refresh', value: 'r2', secret: true },
        { scope: 'environment', key: 'access_token_expires_at', value: String(NOW + 3_600_000) },
      ],
    ],
    [
      'a lifetime given as text removes the old expiry',
      { expires_in: '3600', refresh_token: 5 },
      stored('old', NOW - 1),
      [
        { scope: 'environment', key: 'access_token', value: 'new-token', secret: true },
        { scope: 'environment', key: 'access_token_expires_at', value: null },
      ],
    ],
    ['no lifetime and no old expiry', { expires_in: 0 }, [], [{ scope: 'environment', key: 'access_token', value: 'new-token', secret: true }]],
  ])('stores tokens: %s', async (_name, body, env, changes) => {
    const run = scripted([good(body)], env);
    await oauth2Token(base, run.ctx);
    expect(run.scope.changes).toEqual(changes);
    expect(run.scope.get('access_token')).toBe('new-token');
  });
});

describe('PKCE and the authorization code', () => {
  afterEach(() => vi.restoreAllMocks());

  const rfcBytes = [
    116, 24, 223, 180, 151, 153, 224, 37, 79, 250, 96, 125, 216, 173, 187, 186, 22, 212, 37, 77, 105, 214, 191, 240, 91, 88,
    5, 88, 83, 132, 141, 121,
  ];

  it('derives the verifier and the S256 challenge of the published example', async () => {
    vi.spyOn(globalThis.crypto, 'getRandomValues').mockImplementation(<T extends ArrayBufferView | null>(array: T): T => {
      (array as unknown as Uint8Array).set(rfcBytes);
      return array;
    });
    expect(await pkcePair()).toEqual({
      verifier: 'dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk',
      challenge: 'E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM',
      method: 'S256',
    });
  });

  it('makes fresh 43-character verifiers', async () => {
    const [a, b] = await Promise.all([pkcePair(), pkcePair()]);
    expect(a.verifier).toMatch(/^[A-Za-z0-9_-]{43}$/);
    expect(a.verifier).not.toBe(b.verifier);
  });

  const auth: OAuth2Auth = {
    ...base,
    grantType: 'authorization_code',
    authUrl: '{{issuer}}/authorize',
    redirectUri: 'http://127.0.0.1:5000/callback',
    scope: 'openid email',
  };

  it.each([
    ['{{issuer}}/authorize', 'https://id.test/authorize?', ''],
    ['https://id.test/authorize?tenant=a b', 'https://id.test/authorize?tenant=a b&', ''],
    ['https://id.test/authorize#/spa?x=1', 'https://id.test/authorize?', '#/spa?x=1'],
    ['https://id.test/a?t=1#f', 'https://id.test/a?t=1&', '#f'],
  ])('authorizeUrl at %j', async (authUrl, head, fragment) => {
    const scope = makeVariableScope({ environment: vars });
    const out = await authorizeUrl({ ...auth, authUrl, usePkce: false, audience: 'api://x' }, scope, 'st/1');
    expect(out).toEqual({
      url: `${head}response_type=code&client_id=app&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Fcallback&state=st%2F1&scope=openid%20email&audience=api%3A%2F%2Fx${fragment}`,
      state: 'st/1',
    });
  });

  it('adds the challenge with PKCE and makes a 16-byte state when none is given', async () => {
    const scope = makeVariableScope({ environment: vars });
    const out = await authorizeUrl({ ...auth, usePkce: true }, scope);
    const params = new URL(out.url).searchParams;
    expect([...params.keys()]).toEqual(['response_type', 'client_id', 'redirect_uri', 'state', 'scope', 'code_challenge', 'code_challenge_method']);
    expect(out.state).toMatch(/^[A-Za-z0-9_-]{22}$/);
    expect(params.get('state')).toBe(out.state);
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(out.codeVerifier)));
    expect(params.get('code_challenge')).toBe(Buffer.from(digest).toString('base64url'));
    expect(params.get('code_challenge_method')).toBe('S256');
  });

  it.each([
    [true, 'ver', 'grant_type=authorization_code&code=c 1&redirect_uri=http://127.0.0.1:5000/callback&code_verifier=ver'],
    [false, 'ver', 'grant_type=authorization_code&code=c 1&redirect_uri=http://127.0.0.1:5000/callback'],
    [true, undefined, 'grant_type=authorization_code&code=c 1&redirect_uri=http://127.0.0.1:5000/callback'],
  ])('exchangeCode with PKCE %s and verifier %j', async (usePkce, verifier, form) => {
    const run = scripted([good({ expires_in: 60 })], []);
    expect(await exchangeCode({ ...auth, usePkce }, 'c 1', verifier, run.ctx)).toBe('new-token');
    expect(run.forms()).toEqual([`${form}&scope=openid email&${creds}`]);
  });

  it('exchangeCode sends an empty redirect_uri when none is set', async () => {
    const run = scripted([good()], []);
    await exchangeCode({ ...auth, redirectUri: undefined, scope: undefined }, 'c', undefined, run.ctx);
    expect(run.forms()).toEqual([`grant_type=authorization_code&code=c&redirect_uri=&${creds}`]);
  });
});
