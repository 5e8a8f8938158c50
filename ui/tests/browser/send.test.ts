// Sending from the request editor against the real engine and a local
// server: scripts, variables, auth and checks; the confirmation before a
// changing request reaches production; the token flow; cancelling; history
// and saved variables read back; the OAuth 2.0 sign-in with PKCE.
import { createHash } from 'node:crypto';
import { createServer, type IncomingMessage, type Server } from 'node:http';
import { describe, expect, it } from 'vitest';
import { canonicalJson } from '../../shell/tabs/canonical';
import { newAssertion, newExtractor, newId, type Node, type RequestData } from '../../shell/documents';
import { startApp, type App } from '../harness';

const MASK = '••••••';
const POLL = { timeout: 15_000 };

interface Seen {
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}

/** The test's own server: echo, a protected resource with its login, a slow answer, and an authorization server. */
async function startServer() {
  const seen: Seen[] = [];
  const challenges = new Map<string, string>();
  const read = async (req: IncomingMessage) => {
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    return Buffer.concat(chunks).toString('utf8');
  };
  const server: Server = createServer(async (req, res) => {
    const url = new URL(req.url ?? '/', 'http://127.0.0.1');
    const body = await read(req);
    seen.push({ method: req.method ?? '', path: url.pathname, headers: req.headers, body });
    const json = (status: number, value: unknown) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(value));
    };
    switch (url.pathname) {
      case '/echo':
        return json(200, { method: req.method, path: req.url, authorization: req.headers.authorization ?? null, body, ticket: 'tk-7781' });
      case '/items':
        return req.headers.authorization === 'Bearer fresh-token' ? json(200, { items: [1, 2] }) : json(401, { error: 'expired' });
      case '/login':
        return json(200, { token: 'fresh-token' });
      case '/slow':
        setTimeout(() => json(200, { late: true }), 15_000).unref();
        return;
      case '/authorize': {
        const state = url.searchParams.get('state') ?? '';
        challenges.set('the-code', url.searchParams.get('code_challenge') ?? '');
        const to = new URL(url.searchParams.get('redirect_uri') ?? '');
        to.searchParams.set('code', 'the-code');
        to.searchParams.set('state', state);
        res.writeHead(302, { location: to.toString() });
        return res.end();
      }
      case '/token': {
        const form = new URLSearchParams(body);
        const verifier = form.get('code_verifier') ?? '';
        const challenge = createHash('sha256').update(verifier).digest('base64url');
        if (form.get('code') !== 'the-code' || challenges.get('the-code') !== challenge) return json(400, { error: 'invalid_grant' });
        return json(200, { access_token: 'tok-pkce-123', token_type: 'Bearer', expires_in: 3600 });
      }
      default:
        return json(404, {});
    }
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('no address');
  return {
    url: `http://127.0.0.1:${address.port}`,
    seen,
    paths: () => seen.map((s) => `${s.method} ${s.path}`),
    close: () => new Promise<void>((done) => server.close(() => done())),
  };
}

type Env = 'staging' | 'production';

interface Workspace {
  projectId: string;
  envIds: Record<Env, string>;
  requests: Record<string, Node>;
}

/**
 * Project "Shop" with a staging and a production environment (both with
 * `base` and a secret `token`), a collection "API" whose bearer auth uses the
 * token, a folder "Orders" with a pre-request script, the given requests, and
 * one stored tab per request with `active` selected.
 */
async function seed(app: App, base: string, env: Env, requests: Record<string, Partial<RequestData>>, active: string, projectData: Record<string, unknown> = {}): Promise<Workspace> {
  const project = await app.seed.project({ name: 'Shop' });
  if (Object.keys(projectData).length > 0) {
    await app.rpc('projects.upsert', { ...project, data: { ...project.data, ...projectData } });
  }
  const envIds = {} as Record<Env, string>;
  for (const [kind, name] of [['staging', 'Staging'], ['production', 'Prod']] as const) {
    const e = await app.seed.environment(project.id, {
      name,
      kind,
      variables: [
        { key: 'base', value: base, enabled: true },
        { key: 'token', value: '', enabled: true, secret: true },
      ],
    });
    await app.seed.secret(project.id, e.id, 'token', `${kind}-secret-token`);
    envIds[kind] = e.id;
  }
  const collection = await app.seed.collection(project.id, {
    name: 'API',
    data: { variables: [], auth: { type: 'bearer', token: '{{token}}' }, headers: [{ key: 'X-Client', value: 'velkin', enabled: true }], scripts: { pre: '', post: '' } },
  });
  const folder = await app.seed.folder(collection, {
    name: 'Orders',
    data: { auth: { type: 'inherit' }, headers: [], scripts: { pre: 'vn.variables.set("folderRan", "yes");', post: '' } },
  });
  const nodes: Record<string, Node> = {};
  for (const [name, data] of Object.entries(requests)) nodes[name] = await app.seed.request(folder, data, { name });
  const tabs = Object.entries(nodes).map(([name, node]) => ({ id: newId(), nodeId: node.id, name, doc: node.data, saved: canonicalJson(node.data) }));
  await app.seed.kv(`tabs:${project.id}`, { tabs, activeId: tabs.find((t) => t.name === active)?.id ?? null, recent: [] });
  await app.seed.kv('lastProject', project.id);
  await app.seed.kv(`lastEnv:${project.id}`, envIds[env]);
  return { projectId: project.id, envIds, requests: nodes };
}

async function send(app: App) {
  await app.page.getByRole('button', { name: 'Send', exact: true }).click();
}

function outcome(app: App) {
  return app.page.getByRole('region', { name: 'Response' });
}

/** Opens a section of the response. */
async function responseSection(app: App, name: RegExp) {
  await outcome(app).getByRole('tab', { name }).click();
}

/** Waits for a test result line with its mark. */
async function testResult(app: App, name: string, mark: 'Passed' | 'Failed' = 'Passed') {
  await outcome(app).getByRole('listitem').filter({ hasText: name }).getByRole('img', { name: mark }).waitFor();
}

/** Waits for the failure view with its title and message. */
async function failure(app: App, title: string, message: string) {
  await outcome(app).locator('.resp-failure-message', { hasText: message }).waitFor();
  expect(await outcome(app).locator('.resp-failure-message').innerText()).toBe(message);
  expect(await outcome(app).locator('.empty-title').innerText()).toBe(title);
}

/** Waits for a response of this status. */
async function status(app: App, code: number) {
  await outcome(app).locator('.status-badge', { hasText: String(code) }).waitFor();
}

describe('sending from the workbench', () => {
  it('sends with scripts, variables, auth and checks, and records masked history and saved variables', async () => {
    const server = await startServer();
    try {
      const app = await startApp();
      const ws = await seed(
        app,
        server.url,
        'staging',
        {
          Echo: {
            method: 'POST',
            url: '{{base}}/echo?run={{folderRan}}',
            body: { mode: 'json', raw: '{"token":"{{token}}"}' },
            scripts: {
              pre: 'vn.environment.set("lastRun", "done"); vn.request.headers.upsert("X-Run", vn.variables.get("folderRan"));',
              post: 'vn.test("echoes the token", () => vn.expect(vn.response.json().body).to.include(vn.environment.get("token"))); console.log("auth " + vn.response.json().authorization);',
            },
            assertions: [newAssertion('status'), { ...newAssertion('jsonValue'), kind: 'jsonValue', path: 'method', op: 'equals', value: 'POST' }],
            extractors: [newExtractor({ path: 'ticket', variable: 'ticket', scope: 'environment', secret: true })],
          },
        },
        'Echo',
      );
      await app.open();
      await send(app);
      await status(app, 200);
      await responseSection(app, /^Tests/);
      await testResult(app, 'Status is 200');
      await testResult(app, 'echoes the token');
      await testResult(app, 'method equals POST');
      await responseSection(app, /^Console/);
      await expect(outcome(app).getByText(`auth Bearer ${MASK}`, { exact: true }).count()).resolves.toBe(1);
      await responseSection(app, /^Timeline/);
      await expect(outcome(app).getByText(`${server.url}/echo?run=yes`, { exact: true }).count()).resolves.toBe(1);

      const request = server.seen.find((s) => s.path === '/echo')!;
      expect(request.headers.authorization).toBe('Bearer staging-secret-token');
      expect(request.headers['x-run']).toBe('yes');
      expect(request.headers['x-client']).toBe('velkin');
      expect(request.headers['content-type']).toBe('application/json');
      expect(request.body).toBe('{"token":"staging-secret-token"}');

      await expect.poll(async () => (await app.read.history(ws.projectId)).length, POLL).toBe(1);
      const [entry] = await app.read.history(ws.projectId);
      expect(entry).toMatchObject({ method: 'POST', status: 200, requestId: ws.requests.Echo!.id, environmentId: ws.envIds.staging });
      const text = JSON.stringify(entry);
      expect(text).not.toContain('staging-secret-token');

      await expect
        .poll(async () => (await app.read.environments(ws.projectId)).find((e) => e.id === ws.envIds.staging)?.variables.map((r) => r.key), POLL)
        .toEqual(['base', 'token', 'lastRun', 'ticket']);
      const staging = (await app.read.environments(ws.projectId)).find((e) => e.id === ws.envIds.staging)!;
      expect(staging.variables.find((r) => r.key === 'lastRun')).toMatchObject({ value: 'done' });
      expect(staging.variables.find((r) => r.key === 'ticket')).toMatchObject({ value: '', secret: true });
      const prod = (await app.read.environments(ws.projectId)).find((e) => e.id === ws.envIds.production)!;
      expect(prod.variables.map((r) => r.key)).toEqual(['base', 'token', 'lastRun', 'ticket']);
      const secrets = await app.read.secrets(ws.projectId);
      expect(secrets).toContainEqual({ ownerId: ws.envIds.staging, key: 'ticket', value: 'tk-7781' });
    } finally {
      await server.close();
    }
  });

  it('asks before a POST reaches production: declined sends nothing, accepted sends', async () => {
    const server = await startServer();
    try {
      const app = await startApp();
      const ws = await seed(app, server.url, 'production', { Create: { method: 'POST', url: '{{base}}/echo' } }, 'Create');
      await app.open();
      await send(app);
      const dialog = app.page.getByRole('dialog', { name: 'Send POST to Prod?' });
      await dialog.waitFor();
      await expect(dialog.getByText('“Create” can change data on a production server:').count()).resolves.toBe(1);
      await dialog.getByRole('button', { name: 'Cancel' }).click();
      await failure(app, 'Request failed', 'Not sent — you cancelled the confirmation.');
      await outcome(app).getByText("The request wasn't sent.").waitFor();
      expect(server.paths()).toEqual([]);

      await send(app);
      await dialog.getByRole('button', { name: 'Send to production' }).click();
      await status(app, 200);
      expect(server.paths()).toEqual(['POST /echo']);
      await expect.poll(async () => (await app.read.history(ws.projectId)).length, POLL).toBe(1);
    } finally {
      await server.close();
    }
  });

  it('answers a 401 with the token flow and sends once more with the new token', async () => {
    const server = await startServer();
    try {
      const app = await startApp();
      const loginId = newId();
      const ws = await seed(app, server.url, 'staging', { Items: { url: '{{base}}/items' } }, 'Items', {
        tokenFlow: { enabled: true, loginRequestId: loginId, refreshOnStatus: [401], extract: [{ from: 'body', path: 'token', to: 'token' }] },
      });
      const folder = (await app.read.nodes(ws.projectId)).find((n) => n.kind === 'folder')!;
      await app.seed.request(folder, { method: 'POST', url: '{{base}}/login' }, { id: loginId, name: 'Login' });
      await app.open();
      await send(app);
      await status(app, 200);
      expect(server.paths()).toEqual(['GET /items', 'POST /login', 'GET /items']);
      expect(server.seen[2]!.headers.authorization).toBe('Bearer fresh-token');
      await expect
        .poll(async () => (await app.read.secrets(ws.projectId)).find((s) => s.ownerId === ws.envIds.staging && s.key === 'token')?.value, POLL)
        .toBe('fresh-token');
    } finally {
      await server.close();
    }
  });

  it('cancels during a slow response and during the confirmation, writing no history', async () => {
    const server = await startServer();
    try {
      const app = await startApp();
      const ws = await seed(app, server.url, 'production', { Slow: { url: '{{base}}/slow' }, Remove: { method: 'DELETE', url: '{{base}}/echo' } }, 'Slow');
      await app.open();
      await send(app);
      await expect.poll(() => server.paths(), POLL).toEqual(['GET /slow']);
      await app.page.getByRole('button', { name: 'Cancel', exact: true }).click();
      await failure(app, 'Request cancelled', 'Request cancelled');

      await app.page.getByRole('tab', { name: /Remove/ }).click();
      await send(app);
      const dialog = app.page.getByRole('dialog', { name: 'Send DELETE to Prod?' });
      await dialog.waitFor();
      // The run's own Cancel, reached while its question is open.
      await app.page.locator('.urlbar button', { hasText: 'Cancel' }).dispatchEvent('click');
      await dialog.waitFor({ state: 'detached' });
      await failure(app, 'Request cancelled', 'Request cancelled');
      expect(server.paths()).toEqual(['GET /slow']);
      expect(await app.read.history(ws.projectId)).toEqual([]);
    } finally {
      await server.close();
    }
  });
});

describe('Get new token', () => {
  async function signInApp(server: { url: string }) {
    const app = await startApp();
    const ws = await seed(
      app,
      server.url,
      'staging',
      {
        Me: {
          url: '{{base}}/echo',
          auth: {
            type: 'oauth2',
            grantType: 'authorization_code',
            authUrl: '{{base}}/authorize',
            tokenUrl: '{{base}}/token',
            redirectUri: 'http://127.0.0.1:9/callback',
            clientId: 'velkin-app',
            clientSecret: '',
            clientAuth: 'body',
            tokenVar: '',
            headerPrefix: 'Bearer',
            usePkce: true,
          },
        },
      },
      'Me',
    );
    await app.open();
    await app.page.getByRole('tab', { name: /^Auth/ }).click();
    await app.page.getByRole('button', { name: 'Get new token' }).click();
    const prompt = app.page.getByRole('dialog', { name: 'Finish signing in' });
    await prompt.waitFor();
    const [call] = app.host.calls('opener:open_url');
    const authorizeUrl = String(call?.url);
    const answer = await fetch(authorizeUrl, { redirect: 'manual' });
    const location = answer.headers.get('location') ?? '';
    return { app, ws, prompt, authorizeUrl, location };
  }

  it('signs in with the authorization code and PKCE and stores the token', async () => {
    const server = await startServer();
    try {
      const { app, ws, prompt, authorizeUrl, location } = await signInApp(server);
      const params = new URL(authorizeUrl).searchParams;
      expect(params.get('code_challenge_method')).toBe('S256');
      expect(params.get('client_id')).toBe('velkin-app');
      await prompt.getByRole('textbox').fill(location);
      await prompt.getByRole('button', { name: 'Exchange code' }).click();
      await app.page.getByText('Token stored in {{access_token}}').waitFor();
      expect(server.paths().filter((p) => p === 'POST /token')).toHaveLength(1);
      await expect
        .poll(async () => (await app.read.secrets(ws.projectId)).find((s) => s.ownerId === ws.envIds.staging && s.key === 'access_token')?.value, POLL)
        .toBe('tok-pkce-123');
    } finally {
      await server.close();
    }
  });

  it('refuses a redirect whose state is not the one sent, before any token request', async () => {
    const server = await startServer();
    try {
      const { app, prompt, location } = await signInApp(server);
      const forged = new URL(location);
      forged.searchParams.set('state', 'someone-elses');
      await prompt.getByRole('textbox').fill(forged.toString());
      await prompt.getByRole('button', { name: 'Exchange code' }).click();
      await app.page.getByText("Couldn't get a token: State mismatch — the redirect doesn't belong to this sign-in").waitFor();
      expect(server.paths().filter((p) => p === 'POST /token')).toEqual([]);
    } finally {
      await server.close();
    }
  });
});
