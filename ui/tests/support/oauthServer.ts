// Test support: a small OAuth 2.0 authorization server on 127.0.0.1.
//   GET  /authorize  keeps the code_challenge under a new code and redirects
//                    to redirect_uri with code and state
//   POST /token      grants authorization_code (only when the base64url
//                    SHA-256 of code_verifier equals the kept challenge),
//                    client_credentials (Basic client header required),
//                    refresh_token and password
// Every token answer carries a new access token, a new refresh token and
// expires_in 3600; `grants` lists the grant of every token request.
import { createHash } from 'node:crypto';
import { createServer, type IncomingMessage, type Server } from 'node:http';

export interface OAuthServer {
  url: string;
  grants: string[];
  /** Refresh tokens the server still accepts. */
  refreshTokens: Set<string>;
  close(): Promise<void>;
}

export interface OAuthServerOptions {
  clientId: string;
  clientSecret: string;
  username: string;
  password: string;
}

async function readForm(req: IncomingMessage): Promise<URLSearchParams> {
  const chunks: Buffer[] = [];
  for await (const chunk of req) chunks.push(chunk as Buffer);
  return new URLSearchParams(Buffer.concat(chunks).toString('utf8'));
}

/** The client id and secret of a Basic header, each form-decoded. */
function basicClient(header: string | undefined): [string, string] | undefined {
  const m = /^Basic (.+)$/.exec(header ?? '');
  if (!m) return undefined;
  const text = Buffer.from(m[1] as string, 'base64').toString('utf8');
  const at = text.indexOf(':');
  if (at < 0) return undefined;
  const decode = (s: string) => decodeURIComponent(s.replace(/\+/g, ' '));
  return [decode(text.slice(0, at)), decode(text.slice(at + 1))];
}

export async function startOAuthServer(options: OAuthServerOptions): Promise<OAuthServer> {
  const challenges = new Map<string, { challenge: string; redirectUri: string }>();
  const refreshTokens = new Set<string>();
  const grants: string[] = [];
  let serial = 0;

  const issue = () => {
    serial += 1;
    const refresh = `refresh-${serial}`;
    refreshTokens.add(refresh);
    return { access_token: `access-${serial}`, refresh_token: refresh, token_type: 'Bearer', expires_in: 3600 };
  };

  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const reply = (status: number, body: unknown) => {
      res.writeHead(status, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.method === 'GET' && url.pathname === '/authorize') {
      const q = url.searchParams;
      const redirectUri = q.get('redirect_uri') ?? '';
      if (q.get('response_type') !== 'code' || q.get('client_id') !== options.clientId || q.get('code_challenge_method') !== 'S256') {
        reply(400, { error: 'invalid_request' });
        return;
      }
      serial += 1;
      const code = `code-${serial}`;
      challenges.set(code, { challenge: q.get('code_challenge') ?? '', redirectUri });
      const target = new URL(redirectUri);
      target.searchParams.set('code', code);
      target.searchParams.set('state', q.get('state') ?? '');
      res.writeHead(302, { Location: target.toString() });
      res.end();
      return;
    }
    if (req.method !== 'POST' || url.pathname !== '/token') {
      reply(404, { error: 'not_found' });
      return;
    }
    const form = await readForm(req);
    const grant = form.get('grant_type') ?? '';
    grants.push(grant);
    const bodyClient = form.get('client_id') === options.clientId && form.get('client_secret') === options.clientSecret;
    const header = basicClient(req.headers.authorization);
    const headerClient = header?.[0] === options.clientId && header?.[1] === options.clientSecret;
    switch (grant) {
      case 'authorization_code': {
        const kept = challenges.get(form.get('code') ?? '');
        const verifier = form.get('code_verifier') ?? '';
        const derived = createHash('sha256').update(verifier, 'ascii').digest('base64url');
        if (!bodyClient || !kept || derived !== kept.challenge || form.get('redirect_uri') !== kept.redirectUri) {
          reply(400, { error: 'invalid_grant' });
          return;
        }
        challenges.delete(form.get('code') ?? '');
        reply(200, issue());
        return;
      }
      case 'client_credentials':
        if (!headerClient) reply(401, { error: 'invalid_client' });
        else reply(200, issue());
        return;
      case 'refresh_token': {
        const token = form.get('refresh_token') ?? '';
        if ((!bodyClient && !headerClient) || !refreshTokens.delete(token)) reply(400, { error: 'invalid_grant' });
        else reply(200, issue());
        return;
      }
      case 'password':
        if (!bodyClient || form.get('username') !== options.username || form.get('password') !== options.password) {
          reply(400, { error: 'invalid_grant' });
        } else reply(200, issue());
        return;
      default:
        reply(400, { error: 'unsupported_grant_type' });
    }
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const { port } = server.address() as { port: number };
  return {
    url: `http://127.0.0.1:${port}`,
    grants,
    refreshTokens,
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}
