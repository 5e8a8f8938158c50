import { beforeEach, describe, expect, it } from 'vitest';
import { newAssertion, newExtractor, type RequestData, type TokenFlow } from '../shell/documents';
import { workspaceStore } from '../shell/workspace';
import { row, workspaceState } from '../tests/support/workspace';
import { MASK } from './mask';
import { buildRunContext, sendWithTokenFlow, type MutationQuestion, type PipelineServices, type RequestPart } from './pipeline';
import type { RunContext } from './run';
import type { SendAnswer, WireRequest, WireResponse } from './wire';

function response(status: number, body = '{}', headers: [string, string][] = []): WireResponse {
  return {
    id: 'x',
    status,
    statusText: status === 200 ? 'OK' : status === 401 ? 'Unauthorized' : '',
    httpVersion: 'HTTP/1.1',
    headers: [['content-type', 'application/json'], ...headers],
    cookies: [],
    bodyText: body,
    bodySize: body.length,
    truncated: false,
    contentType: 'application/json',
    url: 'http://x/',
    redirects: [],
    timing: { totalMs: 3, ttfbMs: 2, downloadMs: 1 },
    remoteAddr: null,
  };
}

interface Fakes {
  services: PipelineServices;
  sent: WireRequest[];
  questions: MutationQuestion[];
}

function fakes(
  answer: (wire: WireRequest, index: number) => SendAnswer | Promise<SendAnswer> = () => ({ ok: response(200) }),
  options: { agree?: boolean; findRequest?: (id: string) => RequestPart | undefined } = {},
): Fakes {
  const sent: WireRequest[] = [];
  const questions: MutationQuestion[] = [];
  let clock = 1_000;
  const services: PipelineServices = {
    send: async (wire) => {
      sent.push(structuredClone(wire));
      return answer(wire, sent.length - 1);
    },
    confirmMutation: async (q) => {
      questions.push(q);
      return options.agree ?? true;
    },
    now: () => (clock += 5),
    findRequest: options.findRequest ?? (() => undefined),
  };
  return { services, sent, questions };
}

function context(request: Partial<RequestData> = {}, nodeId = 'r1', options: Parameters<typeof buildRunContext>[3] = {}): RunContext {
  const state = workspaceStore.getState();
  const node = state.nodes[nodeId];
  const base = node?.kind === 'request' ? node.data : undefined;
  return buildRunContext(nodeId, { ...(base as RequestData), ...request }, node?.name ?? 'Draft', options);
}

beforeEach(() => {
  workspaceStore.setState(workspaceState());
});

describe('buildRunContext', () => {
  it('takes the ancestors, secret values and runtime values from the store', () => {
    const ctx = context({}, 'r1', { runtime: { rv: 'mine', extra: '1' }, iteration: 4 });
    expect(ctx.collection?.id).toBe('c1');
    expect(ctx.folders.map((f) => f.id)).toEqual(['f-outer', 'f-inner']);
    expect(ctx.request).toMatchObject({ id: 'r1', name: 'List' });
    expect(ctx.environment?.variables.find((r) => r.key === 'token')?.value).toBe('env-secret-token');
    expect(ctx.collection?.data.variables.find((r) => r.key === 'csec')?.value).toBe('collection-secret');
    expect(ctx.secretValues).toEqual({
      environment: { token: 'env-secret-token' },
      project: { ptok: 'project-secret' },
      collection: { csec: 'collection-secret' },
      global: { gsec: 'global-secret' },
    });
    expect(ctx.runtime).toEqual({ rv: 'mine', extra: '1' });
    expect(ctx.iteration).toBe(4);
  });

  it('names an unsaved tab "draft" and fails without a project', () => {
    expect(buildRunContext(null, workspaceState().nodes.r2!.data as RequestData, 'Untitled request').request.id).toBe('draft');
    workspaceStore.setState({ projectId: null });
    expect(() => context()).toThrow('No project selected');
  });
});

describe('sendWithTokenFlow', () => {
  it('sends the resolved request with inherited headers and auth, and masks what it reports', async () => {
    const f = fakes(() => ({ ok: response(200, '{"token":"env-secret-token"}') }));
    const result = await sendWithTokenFlow(
      context({
        headers: [row('x-trace', 'request'), row('X-Key', '{{token}}')],
        params: [row('page', '2'), row('off', 'x', { enabled: false })],
        scripts: { pre: 'console.log("token is " + vn.environment.get("token"));', post: '' },
        assertions: [{ ...newAssertion('jsonValue'), kind: 'jsonValue', path: 'token', op: 'equals', value: 'nope' }],
      }),
      f.services,
    );
    expect(f.sent).toHaveLength(1);
    const wire = f.sent[0]!;
    expect(wire).toMatchObject({ method: 'GET', url: 'https://staging.test/items?page=2', projectId: 'p1', sendCookies: true, storeCookies: true });
    expect(wire.headers).toEqual([
      ['x-trace', 'request'],
      ['Accept', 'application/json'],
      ['X-Project', '1'],
      ['X-Collection', '1'],
      ['X-Folder', 'inner'],
      ['X-Inner', '1'],
      ['X-Key', 'env-secret-token'],
      ['Authorization', 'Bearer env-secret-token'],
    ]);
    expect(result.kind).toBe('ok');
    expect(result.wire?.headers.find(([k]) => k === 'X-Key')?.[1]).toBe(MASK);
    expect(result.logs).toEqual([{ level: 'log', message: `token is ${MASK}` }]);
    expect(result.tests[0]?.error).toBe(`Expected nope, got "${MASK}"`);
    expect(result.response?.bodyText).toBe('{"token":"env-secret-token"}');
  });

  it.each<[string, Partial<RequestData>, string]>([
    ['a disabled params row makes the URL query unused', { url: 'https://a.test/x?q=1#frag', params: [row('p', '1', { enabled: false })] }, 'https://a.test/x'],
    ['the fragment is never sent', { url: 'https://a.test/x?q=1#frag?z' }, 'https://a.test/x?q=1'],
    ['path parameters are filled and encoded', { url: 'https://a.test/u/:id/{part}', pathParams: [row('id', 'a b'), row('part', '{{host}}')] }, 'https://a.test/u/a%20b/staging.test'],
  ])('%s', async (_name, request, url) => {
    const f = fakes();
    await sendWithTokenFlow(context(request), f.services);
    expect(f.sent[0]?.url).toBe(url);
  });

  it('drops a query parameter or header whose variable is undefined, with a warning', async () => {
    const f = fakes();
    const result = await sendWithTokenFlow(
      context({ url: 'https://a.test/x?a={{nope}}&b=1', headers: [row('X-Gone', '{{nope}} {{empty}}')] }),
      f.services,
    );
    expect(f.sent[0]?.url).toBe('https://a.test/x?b=1');
    expect(f.sent[0]?.headers.some(([k]) => k === 'X-Gone')).toBe(false);
    expect(result.logs.map((l) => [l.level, l.message])).toEqual([
      ['warn', 'Query param a not sent: {{nope}} is undefined or empty'],
      ['warn', 'Header X-Gone not sent: {{nope}}, {{empty}} is undefined or empty'],
    ]);
    expect(result.missingVariables).toEqual(['nope', 'empty']);
  });

  it.each<[string, string | null, string, string[]]>([
    ['one name, an environment selected', 'e1', '{{api}}/x', ['{{api}} isn\'t set in the "Staging" environment. Add a value there and send again.', 'api']],
    ['two names, none selected', null, '{{api}}{{other}}/x', ["{{api}}, {{other}} aren't set in any scope (no environment is selected). Add a value there and send again.", 'api', 'other']],
  ])('refuses a base with unset variables: %s', async (_name, envId, url, [message, ...missing]) => {
    workspaceStore.setState({ envId });
    const f = fakes();
    const result = await sendWithTokenFlow(context({ url, scripts: { pre: '', post: '' } }), f.services);
    expect(f.sent).toEqual([]);
    expect(result).toMatchObject({ kind: 'error', error: { kind: 'invalid_request', message }, missingVariables: missing });
    expect(result.wire).toBeUndefined();
  });

  it.each<[string, Partial<RequestData>, string]>([
    ['no scheme', { url: 'a.test/x' }, 'URL must start with http:// or https:// (got "a.test/x")'],
    ['a binary body without a file', { url: 'https://a.test', body: { mode: 'binary', binaryPath: '' } }, 'Binary body has no file selected'],
    ['GraphQL variables that are not JSON', { url: 'https://a.test', body: { mode: 'graphql', graphql: { query: '{a}', variables: '{' } } }, 'GraphQL variables are not valid JSON'],
  ])('refuses a request with %s', async (_name, request, message) => {
    const f = fakes();
    const result = await sendWithTokenFlow(context(request), f.services);
    expect(result.error).toEqual({ kind: 'invalid_request', message });
    expect(f.sent).toEqual([]);
  });

  it.each<[string, RequestData['body'], unknown, string | undefined]>([
    ['a blank JSON body sends nothing but keeps its Content-Type', { mode: 'json', raw: '  \n' }, { kind: 'none' }, 'application/json'],
    ['a text body, resolved', { mode: 'text', raw: 'host={{host}}' }, { kind: 'text', text: 'host=staging.test' }, 'text/plain'],
    ['a form', { mode: 'form', form: [row('h', '{{host}}'), row('off', '1', { enabled: false })] }, { kind: 'form', fields: [['h', 'staging.test']] }, 'application/x-www-form-urlencoded'],
    [
      'multipart parts',
      { mode: 'multipart', multipart: [{ id: '1', key: 'f', value: '/tmp/{{host}}', kind: 'file', enabled: true, contentType: 'image/png' }, { id: '2', key: 't', value: 'x', kind: 'text', enabled: true }] },
      { kind: 'multipart', parts: [{ name: 'f', filePath: '/tmp/staging.test', contentType: 'image/png' }, { name: 't', text: 'x' }] },
      undefined,
    ],
    ['a binary file', { mode: 'binary', binaryPath: '/tmp/{{host}}.bin' }, { kind: 'file', path: '/tmp/staging.test.bin' }, 'application/octet-stream'],
    [
      'GraphQL',
      { mode: 'graphql', graphql: { query: 'query Q { a(h: "{{host}}") }', variables: '{"n": 1}', operationName: 'Q' } },
      { kind: 'text', text: '{"query":"query Q { a(h: \\"staging.test\\") }","variables":{"n":1},"operationName":"Q"}' },
      'application/json',
    ],
  ])('%s', async (_name, body, wireBody, contentType) => {
    const f = fakes();
    await sendWithTokenFlow(context({ url: 'https://a.test', method: 'PUT', body }), f.services);
    expect(f.sent[0]?.body).toEqual(wireBody);
    expect(f.sent[0]?.headers.find(([k]) => k === 'Content-Type')?.[1]).toBe(contentType);
  });

  it('keeps a Content-Type the request sets, and takes settings from the request, then the project', async () => {
    const f = fakes();
    await sendWithTokenFlow(
      context({
        url: 'https://a.test',
        method: 'POST',
        headers: [row('content-type', 'application/vnd.x+json')],
        body: { mode: 'json', raw: '{}' },
        settings: { timeoutMs: 5, sendCookies: false },
      }),
      f.services,
    );
    expect(f.sent[0]?.headers.filter(([k]) => k.toLowerCase() === 'content-type')).toEqual([['content-type', 'application/vnd.x+json']]);
    expect(f.sent[0]).toMatchObject({ timeoutMs: 5, followRedirects: true, maxRedirects: 10, verifyTls: true, sendCookies: false, storeCookies: true });
  });

  describe('confirmation', () => {
    it('asks before a POST reaches production and sends nothing when declined', async () => {
      workspaceStore.setState({ envId: 'e2' });
      const f = fakes(undefined, { agree: false });
      const result = await sendWithTokenFlow(context({ method: 'post', url: 'https://{{host}}/x?token=abc' }), f.services);
      expect(f.questions).toEqual([
        { method: 'POST', url: `https://prod.test/x?token=${MASK}`, environmentName: 'Prod', environmentKind: 'production', requestName: 'List' },
      ]);
      expect(f.sent).toEqual([]);
      expect(result.kind).toBe('aborted');
      expect(result.error).toBeUndefined();
      expect(result.wire).toBeUndefined();
    });

    it.each<[string, string | null, string]>([
      ['a GET to production', 'e2', 'GET'],
      ['a DELETE without an environment', null, 'DELETE'],
      ['a DELETE to staging', 'e1', 'DELETE'],
    ])('never asks for %s', async (_name, envId, method) => {
      workspaceStore.setState({ envId });
      const f = fakes();
      await sendWithTokenFlow(context({ method, url: 'https://a.test' }), f.services);
      expect(f.questions).toEqual([]);
      expect(f.sent).toHaveLength(1);
    });
  });

  describe('token flow', () => {
    const flow: TokenFlow = { enabled: true, loginRequestId: 'r2', refreshOnStatus: [401], extract: [{ from: 'body', path: 'token', to: 'token' }] };
    const login = (): RequestPart => ({ folders: [], request: { id: 'r2', name: 'Login', data: { ...workspaceState().nodes.r2!.data as RequestData, url: 'https://auth.test/login', method: 'POST' } } });

    function withFlow(f: TokenFlow) {
      const state = workspaceState();
      const project = state.projects[0]!;
      workspaceStore.setState({ projects: [{ ...project, data: { ...project.data, tokenFlow: f } }] });
    }

    it('logs in once on a 401, then sends the request again with the new token', async () => {
      withFlow(flow);
      const f = fakes(
        (wire, i) =>
          wire.url.includes('/login') ? { ok: response(200, '{"token":"fresh-token"}') } : { ok: response(i === 0 ? 401 : 401) },
        { findRequest: (id) => (id === 'r2' ? login() : undefined) },
      );
      const result = await sendWithTokenFlow(context({ scripts: { pre: 'console.log("pre")', post: '' } }), f.services);
      expect(f.sent.map((w) => [w.url, w.headers.find(([k]) => k === 'Authorization')?.[1]])).toEqual([
        ['https://staging.test/items', 'Bearer env-secret-token'],
        ['https://auth.test/login', 'Bearer env-secret-token'],
        ['https://staging.test/items', 'Bearer fresh-token'],
      ]);
      expect(result.response?.status).toBe(401);
      expect(result.kind).toBe('ok');
      expect(result.logs).toEqual([{ level: 'log', message: 'pre' }]);
      expect(result.tests.map((t) => t.name)).toEqual(['Status is not an HTTP error']);
      expect(result.variableChanges).toContainEqual({ scope: 'environment', key: 'token', value: 'fresh-token', secret: true });
      expect(result.wire?.headers.find(([k]) => k === 'Authorization')?.[1]).toBe(MASK);
    });

    it('stops without a retry when cancelled during the flow', async () => {
      withFlow(flow);
      const controller = new AbortController();
      const f = fakes(
        (wire) => {
          if (!wire.url.includes('/login')) return { ok: response(401) };
          controller.abort();
          return { ok: response(200, '{"token":"fresh-token"}') };
        },
        { findRequest: (id) => (id === 'r2' ? login() : undefined) },
      );
      const result = await sendWithTokenFlow(context({}, 'r1', { signal: controller.signal }), f.services);
      expect(result).toMatchObject({ kind: 'aborted', error: { kind: 'cancelled', message: 'Request cancelled' } });
      expect(f.sent.map((w) => w.url)).toEqual(['https://staging.test/items', 'https://auth.test/login']);
    });

    it.each<[string, TokenFlow, string]>([
      ['a login request that is not found', { ...flow, loginRequestId: 'gone' }, 'Token flow request not found'],
      ['a failing rule', { ...flow, extract: [{ from: 'header', path: 'x-token', to: 'token' }] }, 'Token flow: nothing at header "x-token"'],
    ])('keeps the first response when the flow fails: %s', async (_name, f2, message) => {
      withFlow(f2);
      const f = fakes((wire) => (wire.url.includes('/login') ? { ok: response(200, '{}') } : { ok: response(401) }), {
        findRequest: (id) => (id === 'r2' ? login() : undefined),
      });
      const result = await sendWithTokenFlow(context(), f.services);
      expect(result).toMatchObject({ kind: 'error', error: { kind: 'token_flow', message }, response: { status: 401 } });
      expect(f.sent.filter((w) => w.url.includes('/items'))).toHaveLength(1);
    });
  });

  it('masks a secret extractor value where it later appears in a log', async () => {
    const f = fakes(() => ({ ok: response(200, '{"session":"sess-987654"}') }));
    const result = await sendWithTokenFlow(
      context({
        extractors: [newExtractor({ path: 'session', variable: 'sid', secret: true })],
        scripts: { pre: '', post: 'console.log(vn.response.text())' },
      }),
      f.services,
    );
    expect(result.logs[0]?.message).toBe(`{"session":"${MASK}"}`);
    expect(result.response?.bodyText).toBe('{"session":"sess-987654"}');
  });

  it('reports a pre-request script error without sending, and a post-response one after the checks', async () => {
    let f = fakes();
    let result = await sendWithTokenFlow(context({ scripts: { pre: 'console.log(1);\nthrow new Error("no")', post: '' } }), f.services);
    expect(result).toMatchObject({ kind: 'error', error: { kind: 'script', message: 'no', line: 2, phase: 'pre' }, logs: [{ message: '1' }] });
    expect(f.sent).toEqual([]);

    f = fakes();
    result = await sendWithTokenFlow(
      context({ scripts: { pre: '', post: 'throw new Error("late")' }, assertions: [newAssertion('status')] }),
      f.services,
    );
    expect(result).toMatchObject({ kind: 'error', error: { kind: 'script', message: 'late', phase: 'post' } });
    expect(result.tests).toEqual([{ name: 'Status is 200', passed: true }]);
    expect(result.wire).toBeDefined();
  });

  it('turns a send error into the result, keeping the wire', async () => {
    const f = fakes(() => ({ err: { kind: 'timeout', message: 'Request timed out' } }));
    const result = await sendWithTokenFlow(context(), f.services);
    expect(result).toMatchObject({ kind: 'error', error: { kind: 'timeout', message: 'Request timed out' } });
    expect(result.wire?.url).toBe('https://staging.test/items');
  });

  describe('cancel', () => {
    it.each<[string, Partial<RequestData>, string | null]>([
      ['during the pre-request scripts', { scripts: { pre: 'vn.variables.set("a", 1)', post: '' } }, null],
      ['during the confirmation', { method: 'POST', url: 'https://{{host}}/x' }, 'e2'],
    ])('%s ends the run as cancelled and sends nothing', async (_name, request, envId) => {
      if (envId) workspaceStore.setState({ envId });
      const controller = new AbortController();
      const f = fakes();
      if (envId) {
        f.services.confirmMutation = () => {
          controller.abort();
          return new Promise(() => {});
        };
      } else {
        // The scripts run, and the run stops after them.
        controller.abort();
      }
      const result = await sendWithTokenFlow(context(request, 'r1', { signal: controller.signal }), f.services);
      expect(result).toMatchObject({ kind: 'aborted', error: { kind: 'cancelled', message: 'Request cancelled' } });
      expect(result.wire).toBeUndefined();
      expect(f.sent).toEqual([]);
    });

    it('during a token request ends the run as cancelled, not as an auth error', async () => {
      const controller = new AbortController();
      const f = fakes(async () => {
        controller.abort();
        return { err: { kind: 'cancelled', message: 'Request cancelled' } };
      });
      const auth = { type: 'oauth2', grantType: 'client_credentials', tokenUrl: 'https://auth.test/token', clientId: 'c', clientSecret: 's', clientAuth: 'body', tokenVar: 'oauth_token', headerPrefix: 'Bearer' } as const;
      const result = await sendWithTokenFlow(context({ auth }, 'r1', { signal: controller.signal }), f.services);
      expect(result).toMatchObject({ kind: 'aborted', error: { kind: 'cancelled', message: 'Request cancelled' } });
      expect(f.sent.map((w) => w.url)).toEqual(['https://auth.test/token']);
    });

    it('of the send itself ends the run as aborted with the engine\'s error', async () => {
      const f = fakes(() => ({ err: { kind: 'cancelled', message: 'Request cancelled' } }));
      const result = await sendWithTokenFlow(context(), f.services);
      expect(result).toMatchObject({ kind: 'aborted', error: { kind: 'cancelled', message: 'Request cancelled' } });
      expect(result.wire).toBeDefined();
    });
  });

  it('uses a runner data row over the environment', async () => {
    const f = fakes();
    await sendWithTokenFlow(context({}, 'r1', { runtime: { host: 'row.test' } }), f.services);
    expect(f.sent[0]?.url).toBe('https://row.test/items');
  });

  it('measures the whole run and lists every change', async () => {
    const f = fakes();
    const result = await sendWithTokenFlow(context({ scripts: { pre: 'vn.environment.set("a", "1"); vn.globals.unset("gv");', post: '' } }), f.services);
    expect(result.durationMs).toBeGreaterThan(0);
    expect(result.variableChanges).toEqual([
      { scope: 'environment', key: 'a', value: '1' },
      { scope: 'global', key: 'gv', value: null },
    ]);
  });
});
