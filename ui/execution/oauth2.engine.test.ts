// OAuth 2.0 against a local authorization server, every request sent by the
// real engine's http.send.
import { EngineProcess } from '../tests/support/engine';
import { startOAuthServer, type OAuthServer } from '../tests/support/oauthServer';
import { row } from '../tests/support/workspace';
import type { AuthContext } from './auth';
import { headerValue } from './jsonPath';
import { authorizeUrl, exchangeCode, oauth2Token, type OAuth2Auth } from './oauth2';
import { makeVariableScope } from './scope';
import { buildWireRequest, type SendAnswer, type WireRequest } from './wire';

const T0 = Date.UTC(2025, 2, 1);
const HOUR = 3_600_000;

let engine: EngineProcess;
let server: OAuthServer;

beforeAll(async () => {
  engine = await EngineProcess.start();
  server = await startOAuthServer({ clientId: 'app', clientSecret: 's3c ret/ü', username: 'ann', password: 'p&w' });
});

afterAll(async () => {
  await server?.close();
  await engine?.stop();
});

function setup(auth: Partial<OAuth2Auth>) {
  let clock = T0;
  const scope = makeVariableScope({
    environment: [row('issuer', server.url), row('client_id', 'app'), row('client_secret', 's3c ret/ü', { secret: true })],
    now: () => clock,
  });
  const ctx: AuthContext = {
    scope,
    warn: (m) => {
      throw new Error(`unexpected warning ${m}`);
    },
    send: (wire: WireRequest) => engine.call<SendAnswer>('http.send', wire),
    now: () => clock,
    projectId: 'p1',
    defaults: { timeoutMs: 10_000 },
  };
  const full: OAuth2Auth = {
    type: 'oauth2',
    grantType: 'client_credentials',
    tokenUrl: '{{issuer}}/token',
    clientId: '{{client_id}}',
    clientSecret: '{{client_secret}}',
    clientAuth: 'body',
    tokenVar: '',
    headerPrefix: 'Bearer',
    ...auth,
  };
  return { scope, ctx, auth: full, setClock: (ms: number) => (clock = ms) };
}

const grantsSince = (mark: number) => server.grants.slice(mark);

describe('OAuth 2.0 through the engine', () => {
  it('signs in with an authorization code and PKCE, then reuses and refreshes the token', async () => {
    const { scope, ctx, auth, setClock } = setup({
      grantType: 'authorization_code',
      authUrl: '{{issuer}}/authorize',
      redirectUri: 'http://127.0.0.1:9/callback',
      usePkce: true,
      scope: 'openid profile',
    });
    const mark = server.grants.length;
    const start = await authorizeUrl(auth, scope);
    const hop = await ctx.send(
      buildWireRequest({ projectId: 'p1', method: 'GET', url: start.url, headers: [], body: { kind: 'none' } }, { followRedirects: false }),
    );
    expect(hop.ok?.status).toBe(302);
    const landing = new URL(headerValue(hop.ok?.headers ?? [], 'Location') ?? '');
    expect(`${landing.origin}${landing.pathname}`).toBe('http://127.0.0.1:9/callback');
    expect(landing.searchParams.get('state')).toBe(start.state);
    const code = landing.searchParams.get('code') ?? '';

    await expect(exchangeCode(auth, code, `${start.codeVerifier}x`, ctx)).rejects.toThrow('OAuth2 token endpoint returned 400');
    await expect(exchangeCode(auth, code, undefined, ctx)).rejects.toThrow('OAuth2 token endpoint returned 400');
    const token = await exchangeCode(auth, code, start.codeVerifier, ctx);
    expect(token).toMatch(/^access-\d+$/);
    const refresh = scope.get('access_token_refresh');
    expect(scope.changes).toEqual([
      { scope: 'environment', key: 'access_token', value: token, secret: true },
      { scope: 'environment', key: 'access_token_refresh', value: refresh, secret: true },
      { scope: 'environment', key: 'access_token_expires_at', value: String(T0 + HOUR) },
    ]);

    setClock(T0 + HOUR - 30_001);
    expect(await oauth2Token(auth, ctx)).toBe(token);
    setClock(T0 + HOUR - 20_000);
    const refreshed = await oauth2Token(auth, ctx);
    expect(refreshed).not.toBe(token);
    expect(scope.get('access_token_expires_at')).toBe(String(T0 + 2 * HOUR - 20_000));

    server.refreshTokens.clear();
    setClock(T0 + 3 * HOUR);
    await expect(oauth2Token(auth, ctx)).rejects.toThrow('OAuth2 access token expired or missing; run the authorization code flow again');
    expect(grantsSince(mark)).toEqual(['authorization_code', 'authorization_code', 'authorization_code', 'refresh_token', 'refresh_token']);
  });

  it('gets client credentials with a Basic client header, refreshes, and falls back to the grant', async () => {
    const { scope, ctx, auth, setClock } = setup({ clientAuth: 'basic' });
    const mark = server.grants.length;
    const first = await oauth2Token(auth, ctx);
    expect(await oauth2Token(auth, ctx)).toBe(first);
    setClock(T0 + HOUR - 30_000);
    const second = await oauth2Token(auth, ctx);
    server.refreshTokens.clear();
    setClock(T0 + 5 * HOUR);
    const third = await oauth2Token(auth, ctx);
    expect(new Set([first, second, third]).size).toBe(3);
    expect(grantsSince(mark)).toEqual(['client_credentials', 'refresh_token', 'refresh_token', 'client_credentials']);
    expect(scope.get('access_token')).toBe(third);
    expect(scope.get('access_token_expires_at')).toBe(String(T0 + 6 * HOUR));
  });

  it('gets a token with the password grant and reports a refused client', async () => {
    const { ctx, auth } = setup({ grantType: 'password', username: 'ann', password: 'p&w', tokenVar: 'pw_token' });
    expect(await oauth2Token(auth, ctx)).toMatch(/^access-\d+$/);
    expect(ctx.scope.has('pw_token_refresh')).toBe(true);
    const wrong = setup({ clientAuth: 'basic', clientSecret: 'nope' });
    await expect(oauth2Token(wrong.auth, wrong.ctx)).rejects.toThrow('OAuth2 token endpoint returned 401');
    const closed = setup({ tokenUrl: 'http://127.0.0.1:9/token' });
    await expect(oauth2Token(closed.auth, closed.ctx)).rejects.toThrow(/^OAuth2 token request failed: ./);
  });
});
