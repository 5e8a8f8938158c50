// The OAuth 2.0 client: token reuse while it is fresh, a silent refresh, the
// four grants, PKCE, the authorization URL and the code exchange. Tokens live
// only in variables of the run's scope.
import type { AuthConfig } from '../shell/documents';
import type { AuthContext } from './auth';
import { base64Url, base64Utf8 } from './encoding';
import { randomBytes } from './random';
import type { VariableScope } from './scope';
import { encodeOnce } from './url';
import { buildWireRequest, type HeaderPair } from './wire';

export type OAuth2Auth = Extract<AuthConfig, { type: 'oauth2' }>;

/** A stored token is reused only while the clock is earlier than its expiry minus this. */
export const TOKEN_MARGIN_MS = 30_000;

/** A failure of the OAuth 2.0 client; the message is shown as it is. */
export class AuthError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AuthError';
  }
}

export interface TokenVariableNames {
  access: string;
  refresh: string;
  expiresAt: string;
}

export function tokenVariableNames(auth: Pick<OAuth2Auth, 'tokenVar'>): TokenVariableNames {
  const access = auth.tokenVar || 'access_token';
  return { access, refresh: `${access}_refresh`, expiresAt: `${access}_expires_at` };
}

function expiryOf(text: string | undefined): number {
  return text === undefined || text.trim() === '' ? Number.NaN : Number(text);
}

/** The access token to send: the stored one while fresh, else a refreshed one, else one from the configured grant. */
export async function oauth2Token(auth: OAuth2Auth, ctx: AuthContext): Promise<string> {
  const names = tokenVariableNames(auth);
  const access = ctx.scope.get(names.access) ?? '';
  const refresh = ctx.scope.get(names.refresh) ?? '';
  const expiry = expiryOf(ctx.scope.get(names.expiresAt));
  if (access !== '' && Number.isFinite(expiry) && ctx.now() < expiry - TOKEN_MARGIN_MS) return access;
  if (refresh !== '' && auth.grantType !== 'refresh_token') {
    try {
      return await oauth2TokenRequest(auth, [['grant_type', 'refresh_token'], ['refresh_token', refresh]], ctx);
    } catch {
      // A failed refresh is silent: the configured grant is tried next.
    }
  }
  const resolve = (text: string | undefined) => ctx.scope.resolve(text ?? '').value;
  switch (auth.grantType) {
    case 'password':
      return oauth2TokenRequest(
        auth,
        [['grant_type', 'password'], ['username', resolve(auth.username)], ['password', resolve(auth.password)]],
        ctx,
      );
    case 'refresh_token':
      if (refresh === '') throw new AuthError(`No refresh token in ${names.refresh}`);
      return oauth2TokenRequest(auth, [['grant_type', 'refresh_token'], ['refresh_token', refresh]], ctx);
    case 'authorization_code':
      throw new AuthError('OAuth2 access token expired or missing; run the authorization code flow again');
    default:
      return oauth2TokenRequest(auth, [['grant_type', 'client_credentials']], ctx);
  }
}

/** One token request with the given form fields; stores the tokens it gets and answers the access token. */
export async function oauth2TokenRequest(auth: OAuth2Auth, fields: readonly HeaderPair[], ctx: AuthContext): Promise<string> {
  const resolve = (text: string | undefined) => ctx.scope.resolve(text ?? '').value;
  const form: HeaderPair[] = [...fields];
  if (auth.scope) form.push(['scope', resolve(auth.scope)]);
  if (auth.audience) form.push(['audience', resolve(auth.audience)]);
  const headers: HeaderPair[] = [['Content-Type', 'application/x-www-form-urlencoded']];
  if (auth.clientAuth === 'basic') {
    const id = encodeURIComponent(resolve(auth.clientId));
    const secret = encodeURIComponent(resolve(auth.clientSecret));
    headers.push(['Authorization', `Basic ${base64Utf8(`${id}:${secret}`)}`]);
  } else {
    form.push(['client_id', resolve(auth.clientId)], ['client_secret', resolve(auth.clientSecret)]);
  }
  const wire = buildWireRequest(
    { projectId: ctx.projectId, method: 'POST', url: resolve(auth.tokenUrl), headers, body: { kind: 'form', fields: form } },
    ctx.defaults,
  );
  const answer = await ctx.send(wire);
  if (answer.err) throw new AuthError(`OAuth2 token request failed: ${answer.err.message}`);
  const response = answer.ok;
  if (response.status < 200 || response.status > 299) throw new AuthError(`OAuth2 token endpoint returned ${response.status}`);
  let body: unknown;
  try {
    if (typeof response.bodyText !== 'string') throw new SyntaxError('no text');
    body = JSON.parse(response.bodyText);
  } catch {
    throw new AuthError('OAuth2 token response is not JSON');
  }
  // JSON that is not an object (null, an array, a number) carries no token either.
  const record = body !== null && typeof body === 'object' && !Array.isArray(body) ? (body as Record<string, unknown>) : {};
  const accessToken = record.access_token;
  if (typeof accessToken !== 'string' || accessToken === '') throw new AuthError('OAuth2 token response has no access_token');
  const refreshToken = typeof record.refresh_token === 'string' ? record.refresh_token : undefined;
  storeOauth2Tokens(auth, ctx, accessToken, refreshToken, record.expires_in);
  return accessToken;
}

/**
 * Writes the tokens as environment variables: access and refresh tokens
 * secret, the expiry plain. An answer without a positive numeric lifetime
 * removes a stored expiry, so the token is not reused.
 */
export function storeOauth2Tokens(
  auth: Pick<OAuth2Auth, 'tokenVar'>,
  ctx: Pick<AuthContext, 'scope' | 'now'>,
  accessToken: string,
  refreshToken?: string,
  expiresIn?: unknown,
): void {
  const names = tokenVariableNames(auth);
  ctx.scope.set('environment', names.access, accessToken, { secret: true });
  if (typeof refreshToken === 'string') ctx.scope.set('environment', names.refresh, refreshToken, { secret: true });
  if (typeof expiresIn === 'number' && expiresIn > 0) {
    ctx.scope.set('environment', names.expiresAt, String(Math.round(ctx.now() + expiresIn * 1000)), { secret: false });
  } else if (ctx.scope.has(names.expiresAt)) {
    ctx.scope.unset('environment', names.expiresAt);
  }
}

export interface PkcePair {
  verifier: string;
  challenge: string;
  method: 'S256';
}

async function sha256(text: string): Promise<Uint8Array> {
  return new Uint8Array(await globalThis.crypto.subtle.digest('SHA-256', new TextEncoder().encode(text)));
}

/** A fresh code verifier (32 random bytes, 43 characters) and its S256 challenge. */
export async function pkcePair(): Promise<PkcePair> {
  const verifier = base64Url(randomBytes(32));
  return { verifier, challenge: base64Url(await sha256(verifier)), method: 'S256' };
}

export interface AuthorizeRequest {
  url: string;
  state: string;
  /** Present when PKCE is used; the code exchange needs it. */
  codeVerifier?: string;
}

/** The URL that starts the authorization-code sign-in, its state and, with PKCE, the verifier to keep. */
export async function authorizeUrl(auth: OAuth2Auth, scope: VariableScope, state?: string): Promise<AuthorizeRequest> {
  const resolve = (text: string | undefined) => scope.resolve(text ?? '').value;
  const sentState = state ?? base64Url(randomBytes(16));
  const params: HeaderPair[] = [
    ['response_type', 'code'],
    ['client_id', resolve(auth.clientId)],
    ['redirect_uri', resolve(auth.redirectUri)],
    ['state', sentState],
  ];
  if (auth.scope) params.push(['scope', resolve(auth.scope)]);
  if (auth.audience) params.push(['audience', resolve(auth.audience)]);
  let codeVerifier: string | undefined;
  if (auth.usePkce === true) {
    const pkce = await pkcePair();
    codeVerifier = pkce.verifier;
    params.push(['code_challenge', pkce.challenge], ['code_challenge_method', pkce.method]);
  }
  const query = params.map(([name, value]) => `${encodeOnce(name)}=${encodeOnce(value)}`).join('&');
  // The parameters go before any fragment: a server never receives the fragment.
  const endpoint = resolve(auth.authUrl);
  const hashAt = endpoint.indexOf('#');
  const head = hashAt < 0 ? endpoint : endpoint.slice(0, hashAt);
  const fragment = hashAt < 0 ? '' : endpoint.slice(hashAt);
  const url = `${head}${head.includes('?') ? '&' : '?'}${query}${fragment}`;
  return codeVerifier === undefined ? { url, state: sentState } : { url, state: sentState, codeVerifier };
}

/** The access token for an authorization code, through one token request. */
export async function exchangeCode(
  auth: OAuth2Auth,
  code: string,
  codeVerifier: string | undefined,
  ctx: AuthContext,
): Promise<string> {
  const fields: HeaderPair[] = [
    ['grant_type', 'authorization_code'],
    ['code', code],
    ['redirect_uri', ctx.scope.resolve(auth.redirectUri ?? '').value],
  ];
  if (auth.usePkce === true && codeVerifier) fields.push(['code_verifier', codeVerifier]);
  return oauth2TokenRequest(auth, fields, ctx);
}
