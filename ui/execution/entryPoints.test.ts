// The pipeline's entry points against the workspace and tab stores, with an
// in-memory engine standing in for `http.send`, `http.cancel` and `history.add`.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { newAssertion, type Node, type RequestData, type VariableRow } from '../shell/documents';
import { FakeEngine } from '../tests/support/fakeEngine';
import { row, workspaceState } from '../tests/support/workspace';
import type { SendAnswer, WireRequest, WireResponse } from './wire';

const hoisted = vi.hoisted(() => ({
  engine: undefined as unknown as { call(method: string, params?: unknown): Promise<unknown> },
  opened: [] as string[],
  openFails: undefined as unknown,
}));

vi.mock('../shell/bridge', async (original) => ({
  ...(await original<typeof import('../shell/bridge')>()),
  callBackend: (method: string, params?: unknown) => hoisted.engine.call(method, params),
}));
vi.mock('../shell/host/opener', () => ({
  openUrl: async (url: string) => {
    hoisted.opened.push(url);
    if (hoisted.openFails !== undefined) throw hoisted.openFails;
  },
}));

const { workspaceStore } = await import('../shell/workspace');
const { BackendError } = await import('../shell/bridge');
const tabs = await import('../shell/tabs');
const { prefsStore } = await import('../shell/prefs');
const { useToastStore } = await import('../shell/kit/toast');
const { useAskStore, answer } = await import('../shell/kit/ask');
const { MASK } = await import('./mask');
const ex = await import('./index');

function response(status = 200, body = '{"ok":true}'): WireResponse {
  return {
    id: 'x',
    status,
    statusText: status === 200 ? 'OK' : '',
    httpVersion: 'HTTP/1.1',
    headers: [['content-type', 'application/json']],
    cookies: [],
    bodyText: body,
    bodySize: body.length,
    truncated: false,
    contentType: 'application/json',
    url: 'http://x/',
    redirects: [],
    timing: { totalMs: 7, ttfbMs: 5, downloadMs: 2 },
    remoteAddr: null,
  };
}

class TestEngine extends FakeEngine {
  sent: WireRequest[] = [];
  cancelled: string[] = [];
  history: any[] = [];
  reply: (wire: WireRequest) => Promise<SendAnswer> | SendAnswer = () => ({ ok: response() });

  override async call(method: string, params?: unknown): Promise<unknown> {
    if (method === 'http.send') {
      this.sent.push(params as WireRequest);
      return this.reply(params as WireRequest);
    }
    if (method === 'http.cancel') {
      this.cancelled.push((params as { id: string }).id);
      return null;
    }
    if (method === 'history.add') {
      this.history.push(params);
      return null;
    }
    return super.call(method, params);
  }
}

let engine: TestEngine;

async function openTab(request: Partial<RequestData> = {}): Promise<string> {
  const state = workspaceStore.getState();
  const node = state.nodes.r1!;
  workspaceStore.setState({ nodes: { ...state.nodes, r1: { ...node, data: { ...(node.data as RequestData), ...request } } as typeof node } });
  await tabs.loadTabs('p1');
  tabs.openRequestTab('r1');
  return tabs.activeTabOf('p1')!.id;
}

const exec = (tabId: string) => tabs.tabExec(tabId);
const toasts = () => useToastStore.getState().toasts.map((t) => [t.kind, t.text]);
const flush = () => new Promise((r) => setTimeout(r, 0));

beforeEach(() => {
  engine = new TestEngine();
  hoisted.engine = engine;
  hoisted.opened = [];
  hoisted.openFails = undefined;
  workspaceStore.setState(workspaceState());
  tabs.tabsStore.setState({ byProject: {}, exec: {}, history: {} });
  prefsStore.setState({ historyEnabled: true });
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  const pending = useAskStore.getState().pending;
  if (pending) answer(pending, false);
});

describe('sendTab', () => {
  it('keeps the outcome in the exec state and writes a masked history entry', async () => {
    const added = vi.fn();
    ex.historyBus.addEventListener('added', added);
    const tabId = await openTab({ url: '{{base}}/items?token={{token}}', assertions: [newAssertion('status')] });
    await ex.sendTab(tabId);
    const state = exec(tabId);
    expect(state).toMatchObject({
      running: false,
      execId: engine.sent[0]!.id,
      sentUrl: `https://staging.test/items?token=${MASK}`,
      tests: [{ name: 'Status is 200', passed: true }],
      logs: [],
      missing: [],
      response: { status: 200 },
    });
    expect(state.sentHeaders).toContainEqual(['Authorization', MASK]);
    expect(engine.sent[0]!.url).toBe('https://staging.test/items?token=env-secret-token');
    expect(engine.history).toHaveLength(1);
    expect(engine.history[0]).toMatchObject({
      projectId: 'p1',
      environmentId: 'e1',
      requestId: 'r1',
      method: 'GET',
      url: `https://staging.test/items?token=${MASK}`,
      status: 200,
      size: 11,
    });
    expect(JSON.stringify(engine.history[0])).not.toContain('env-secret-token');
    expect(added).toHaveBeenCalledTimes(1);
    ex.historyBus.removeEventListener('added', added);
  });

  it('writes no history while history is off', async () => {
    prefsStore.setState({ historyEnabled: false });
    const tabId = await openTab();
    await ex.sendTab(tabId);
    expect(engine.sent).toHaveLength(1);
    expect(engine.history).toEqual([]);
  });

  it('shows a declined confirmation and writes no history', async () => {
    workspaceStore.setState({ envId: 'e2' });
    const tabId = await openTab({ method: 'POST', url: 'https://{{host}}/orders' });
    const sending = ex.sendTab(tabId);
    await vi.waitFor(() => expect(useAskStore.getState().pending).not.toBeNull());
    const question = useAskStore.getState().pending!;
    expect(question).toMatchObject({
      title: 'Send POST to Prod?',
      message: '“List” can change data on a production server:\nhttps://prod.test/orders',
      confirmLabel: 'Send to production',
      danger: true,
    });
    answer(question, false);
    await sending;
    expect(exec(tabId).error).toEqual({ kind: 'aborted', message: 'Not sent — you cancelled the confirmation.' });
    expect(engine.sent).toEqual([]);
    expect(engine.history).toEqual([]);
  });

  it('is cancelled during a slow response, ends at once and writes no history', async () => {
    engine.reply = () => new Promise(() => {});
    const tabId = await openTab();
    const sending = ex.sendTab(tabId);
    await vi.waitFor(() => expect(engine.sent).toHaveLength(1));
    expect(exec(tabId).running).toBe(true);
    await ex.sendTab(tabId);
    expect(engine.sent).toHaveLength(1);
    ex.cancelTab(tabId);
    await sending;
    expect(exec(tabId)).toMatchObject({ running: false, error: { kind: 'cancelled', message: 'Request cancelled' } });
    expect(engine.cancelled).toContain(engine.sent[0]!.id);
    expect(engine.history).toEqual([]);
  });

  it('is cancelled during the confirmation: the question closes and nothing is sent', async () => {
    workspaceStore.setState({ envId: 'e2' });
    const tabId = await openTab({ method: 'DELETE', url: 'https://{{host}}/orders/1' });
    const sending = ex.sendTab(tabId);
    await vi.waitFor(() => expect(useAskStore.getState().pending).not.toBeNull());
    ex.cancelTab(tabId);
    await sending;
    expect(useAskStore.getState().pending).toBeNull();
    expect(exec(tabId).error).toEqual({ kind: 'cancelled', message: 'Request cancelled' });
    expect(engine.sent).toEqual([]);
    expect(engine.history).toEqual([]);
  });

  it('is cancelled when its tab closes', async () => {
    engine.reply = () => new Promise(() => {});
    const tabId = await openTab();
    const sending = ex.sendTab(tabId);
    await vi.waitFor(() => expect(engine.sent).toHaveLength(1));
    tabs.closeTab(tabId);
    await sending;
    expect(engine.cancelled).toContain(engine.sent[0]!.id);
    expect(engine.history).toEqual([]);
  });

  it('clears the previous outcome and its cancel target when a new send starts', async () => {
    const tabId = await openTab();
    await ex.sendTab(tabId);
    const first = exec(tabId).execId;
    expect(first).toBeDefined();
    let atStart: unknown = 'not seen';
    engine.reply = () => ({ ok: response() });
    const stop = tabs.tabsStore.subscribe((s) => {
      const e = s.exec[tabId];
      if (e?.running && atStart === 'not seen') atStart = e.execId;
    });
    await ex.sendTab(tabId);
    stop();
    expect(atStart).toBeUndefined();
    expect(exec(tabId).execId).not.toBe(first);
  });

  it('saves the variables the run changed and reports a failed save', async () => {
    const tabId = await openTab({ scripts: { pre: 'vn.environment.set("seen", "yes")', post: '' } });
    await ex.sendTab(tabId);
    await flush();
    expect(workspaceStore.getState().environments.find((e) => e.id === 'e1')?.variables).toContainEqual(
      expect.objectContaining({ key: 'seen', value: 'yes' }),
    );

    engine.failWith = (method) => (method === 'environments.upsert' ? new BackendError('io', 'disk full') : undefined);
    await ex.sendTab(tabId);
    expect(toasts()).toContainEqual(['error', "Couldn't save variables: disk full"]);
    expect(exec(tabId).response).toBeDefined();
  });
});

describe('prepareRequest', () => {
  it('answers the unmasked request without sending it, keeping it out of the exec state and history', async () => {
    const tabId = await openTab({ protocol: 'ws', url: 'wss://{{host}}/live', body: { mode: 'json', raw: '{}' } });
    const wire = await ex.prepareRequest(tabId);
    expect(wire).toMatchObject({ url: 'wss://staging.test/live', body: { kind: 'none' } });
    expect(wire?.headers).toContainEqual(['Authorization', 'Bearer env-secret-token']);
    expect(engine.sent).toEqual([]);
    expect(engine.history).toEqual([]);
    expect(exec(tabId)).toEqual({ running: false });
    expect(toasts()).toEqual([]);
  });

  it('shows why the request cannot be built and answers null', async () => {
    const tabId = await openTab({ url: '{{nope}}/x' });
    expect(await ex.prepareRequest(tabId)).toBeNull();
    expect(toasts()).toEqual([['error', '{{nope}} isn\'t set in the "Staging" environment. Add a value there and send again.']]);
  });
});

describe('sendForRunner', () => {
  it('lays the data row over the environment and keeps runtime changes with the runner', async () => {
    workspaceStore.setState((s) => ({
      nodes: { ...s.nodes, r1: { ...s.nodes.r1!, data: { ...(s.nodes.r1!.data as RequestData), scripts: { pre: 'vn.variables.set("r", 1); vn.environment.set("e", 2);', post: '' } } } as Node },
    }));
    const result = await ex.sendForRunner('r1', { data: { host: 'row.test' }, iteration: 1 });
    expect(result.wire).toEqual({ method: 'GET', url: 'https://row.test/items' });
    expect(result.kind).toBe('ok');
    expect(workspaceStore.getState().runtime.p1).not.toHaveProperty('r');
    expect(workspaceStore.getState().environments.find((e) => e.id === 'e1')?.variables).toContainEqual(
      expect.objectContaining({ key: 'e', value: '2' }),
    );
    expect(engine.history).toHaveLength(1);
    await expect(ex.sendForRunner('c1')).rejects.toThrow('Not a request');
  });
});

describe('persistVariableChanges', () => {
  const origin = { projectId: 'p1', envId: 'e1' };
  const envRows = () => workspaceStore.getState().environments.find((e) => e.id === 'e1')!.variables;

  it.each<[string, VariableRow[], Parameters<typeof ex.mergeVariableChanges>[1], VariableRow[]]>([
    ['a null removes the first row of the key', [row('a', '1'), row('a', '2')], [{ scope: 'environment', key: 'a', value: null }], [row('a', '2')]],
    ['a found row takes the value and keeps its secret flag', [row('a', '1', { secret: true })], [{ scope: 'environment', key: 'a', value: 'x' }], [row('a', 'x', { secret: true })]],
    ['a secret change makes a row secret', [row('a', '1')], [{ scope: 'environment', key: 'a', value: 'x', secret: true }], [row('a', 'x', { secret: true })]],
    ['a new key appends an enabled row', [], [{ scope: 'environment', key: 'n', value: 'v' }], [{ key: 'n', value: 'v', enabled: true, secret: false }]],
  ])('%s', (_name, rows, changes, expected) => {
    expect(ex.mergeVariableChanges(rows, changes)).toEqual(expected);
  });

  it('saves queued runs one after another, each onto the rows as they stand', async () => {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    let held = false;
    engine.holdUntil = (method) => {
      if (method !== 'environments.upsert' || held) return undefined;
      held = true;
      return gate;
    };
    const first = ex.persistVariableChanges([{ scope: 'environment', key: 'one', value: '1' }], 'r1', origin);
    const second = ex.persistVariableChanges([{ scope: 'environment', key: 'two', value: '2' }], 'r1', origin);
    await flush();
    release();
    await Promise.all([first, second]);
    expect(envRows().map((r) => r.key)).toEqual(expect.arrayContaining(['one', 'two']));
  });

  it('lets a failed save reject only itself', async () => {
    engine.failWith = (method, params) => (method === 'environments.upsert' && params.variables.some((r: VariableRow) => r.key === 'bad') ? new BackendError('io', 'nope') : undefined);
    const bad = ex.persistVariableChanges([{ scope: 'environment', key: 'bad', value: '1' }], 'r1', origin);
    const good = ex.persistVariableChanges([{ scope: 'environment', key: 'good', value: '1' }], 'r1', origin);
    await expect(bad).rejects.toThrow('nope');
    await good;
    expect(envRows().some((r) => r.key === 'good')).toBe(true);
  });

  it('saves only the globals after a switch of environment, and says so', async () => {
    workspaceStore.setState({ envId: 'e2' });
    await ex.persistVariableChanges(
      [
        { scope: 'environment', key: 'lost', value: '1' },
        { scope: 'global', key: 'kept', value: '1' },
      ],
      'r1',
      origin,
    );
    expect(workspaceStore.getState().globals.some((r) => r.key === 'kept')).toBe(true);
    expect(workspaceStore.getState().environments.flatMap((e) => e.variables).some((r) => r.key === 'lost')).toBe(false);
    expect(toasts()).toEqual([['info', "Some variables set by the last request weren't saved because the project or environment changed"]]);
  });

  it('sends environment changes to the runtime values while no environment is selected', async () => {
    workspaceStore.setState({ envId: null });
    await ex.persistVariableChanges(
      [
        { scope: 'environment', key: 'a', value: '1' },
        { scope: 'runtime', key: 'rv', value: null },
      ],
      'r1',
      { projectId: 'p1', envId: null },
    );
    expect(workspaceStore.getState().runtime.p1).toEqual({ a: '1' });
  });

  it('saves collection changes into the request\'s collection and project changes into the project', async () => {
    await ex.persistVariableChanges(
      [
        { scope: 'collection', key: 'cv', value: 'new' },
        { scope: 'project', key: 'pv', value: null },
      ],
      'r1',
      origin,
    );
    const state = workspaceStore.getState();
    const collection = state.nodes.c1!;
    expect(collection.kind === 'collection' && collection.data.variables.find((r) => r.key === 'cv')?.value).toBe('new');
    expect(state.projects[0]!.data.variables.some((r) => r.key === 'pv')).toBe(false);
    expect(engine.callsOf('secrets.set')).toEqual([]);
  });
});

describe('signIn', () => {
  const auth = {
    type: 'oauth2',
    grantType: 'authorization_code',
    tokenUrl: 'https://auth.test/token',
    authUrl: 'https://auth.test/authorize',
    redirectUri: 'https://app.test/cb',
    clientId: 'client',
    clientSecret: 'secret',
    clientAuth: 'body',
    tokenVar: 'oauth_token',
    headerPrefix: 'Bearer',
    usePkce: true,
  } as const;

  async function promptShown() {
    await vi.waitFor(() => expect(useAskStore.getState().pending).not.toBeNull());
    return useAskStore.getState().pending!;
  }

  it('exchanges the code of the pasted redirect and saves the token', async () => {
    engine.reply = () => ({ ok: response(200, '{"access_token":"tok-abc","expires_in":60}') });
    const signing = ex.signIn(auth, 'r1');
    const question = await promptShown();
    expect(question).toMatchObject({ title: 'Finish signing in', confirmLabel: 'Exchange code', message: ex.SIGN_IN_PROMPT.message });
    const state = new URL(hoisted.opened[0]!).searchParams.get('state');
    answer(question, ` https://app.test/cb?code=the-code&state=${state} `);
    await expect(signing).resolves.toBe('tok-abc');
    const sent = engine.sent[0]!;
    expect(sent.body).toMatchObject({ kind: 'form' });
    expect(sent.body.kind === 'form' && sent.body.fields).toContainEqual(['code', 'the-code']);
    expect(workspaceStore.getState().secrets['e1\u0000oauth_token']).toBe('tok-abc');
  });

  it.each<[string, (state: string) => string | null, string]>([
    ['a cancelled prompt', () => null, 'Sign-in cancelled'],
    ['a redirect of another sign-in', () => 'https://app.test/cb?code=c&state=other', "State mismatch — the redirect doesn't belong to this sign-in"],
    ['a redirect without a code', (state) => `https://app.test/cb?state=${state}`, 'No authorization code found'],
  ])('fails for %s, and the token server sees no request', async (_name, pasted, message) => {
    const signing = ex.signIn(auth, 'r1');
    const question = await promptShown();
    answer(question, pasted(new URL(hoisted.opened[0]!).searchParams.get('state') ?? ''));
    await expect(signing).rejects.toThrow(message);
    expect(engine.sent).toEqual([]);
  });

  it('rejects with the opener\'s message without asking when the browser cannot open', async () => {
    hoisted.openFails = 'not allowed to open the page';
    await expect(ex.signIn(auth, 'r1')).rejects.toThrow('not allowed to open the page');
    expect(useAskStore.getState().pending).toBeNull();
  });

  it.each<[string, string, string]>([
    ['a bare code', 'abc123', 'abc123'],
    ['a redirect with the state', 'https://x.test/cb?code=c1&state=s', 'c1'],
    ['a redirect without a state', 'https://x.test/cb?code=c2', 'c2'],
  ])('reads %s', (_name, pasted, code) => {
    expect(ex.codeFromRedirect(pasted, 's')).toBe(code);
  });
});

describe('getNewToken', () => {
  it('fetches a new token even while a stored one is fresh, and saves it', async () => {
    workspaceStore.setState((s) => ({
      environments: s.environments.map((e) =>
        e.id === 'e1' ? { ...e, variables: [...e.variables, row('oauth_token', 'old'), row('oauth_token_expires_at', String(Date.now() + 3_600_000))] } : e,
      ),
    }));
    engine.reply = () => ({ ok: response(200, '{"access_token":"fresh","expires_in":3600}') });
    const auth = { type: 'oauth2', grantType: 'client_credentials', tokenUrl: 'https://auth.test/token', clientId: 'c', clientSecret: 's', clientAuth: 'body', tokenVar: 'oauth_token', headerPrefix: 'Bearer' } as const;
    await expect(ex.getNewToken(auth, 'r1')).resolves.toBe('fresh');
    expect(engine.sent).toHaveLength(1);
    expect(workspaceStore.getState().secrets['e1\u0000oauth_token']).toBe('fresh');
  });
});

describe('introspectGraphql', () => {
  const schema = {
    data: {
      __schema: {
        queryType: { name: 'Query' },
        mutationType: { name: 'Mutation' },
        subscriptionType: null,
        types: [
          { name: 'Query', fields: [{ name: 'items', description: 'All items', type: { kind: 'NON_NULL', ofType: { kind: 'LIST', ofType: { kind: 'NON_NULL', ofType: { kind: 'OBJECT', name: 'Item' } } } } }] },
          { name: 'Mutation', fields: [{ name: 'add', description: null, type: { kind: 'SCALAR', name: 'ID' } }] },
        ],
      },
    },
  };

  it('sends the introspection query without the request\'s own scripts or a question, and lists the root fields', async () => {
    workspaceStore.setState({ envId: 'e2' });
    engine.reply = () => ({ ok: response(200, JSON.stringify(schema)) });
    const tabId = await openTab({ method: 'POST', url: 'https://{{host}}/graphql', scripts: { pre: 'throw new Error("not run")', post: '' } });
    await expect(ex.introspectGraphql(tabId)).resolves.toEqual({
      query: [{ name: 'items', type: '[Item!]!', description: 'All items' }],
      mutation: [{ name: 'add', type: 'ID', description: null }],
      subscription: [],
    });
    const body = engine.sent[0]!.body;
    expect(body.kind === 'text' && JSON.parse(body.text)).toEqual({ query: ex.INTROSPECTION_QUERY, variables: {} });
    expect(useAskStore.getState().pending).toBeNull();
    expect(engine.history).toEqual([]);
  });

  it.each<[string, string]>([
    ['{"errors":[{"message":"introspection is off"}]}', 'introspection is off'],
    ['{"data":null}', "Server didn't return a schema (introspection may be disabled)"],
  ])('fails for %s', async (body, message) => {
    engine.reply = () => ({ ok: response(200, body) });
    const tabId = await openTab({ url: 'https://{{host}}/graphql' });
    await expect(ex.introspectGraphql(tabId)).rejects.toThrow(message);
  });
});
