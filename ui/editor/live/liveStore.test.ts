// Connect, Disconnect, routing and sending against the workspace and tab
// stores, with an in-memory engine answering the connect, send and close calls.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { EngineEvent } from '../../shell/bridge';
import type { RequestData } from '../../shell/documents';
import type { Tab } from '../../shell/tabs';
import { FakeEngine } from '../../tests/support/fakeEngine';
import { row, workspaceState } from '../../tests/support/workspace';

const hoisted = vi.hoisted(() => ({
  engine: undefined as unknown as { call(method: string, params?: unknown): Promise<unknown> },
  listeners: new Set<(event: unknown) => void>(),
}));

vi.mock('../../shell/bridge', async (original) => ({
  ...(await original<typeof import('../../shell/bridge')>()),
  callBackend: (method: string, params?: unknown) => hoisted.engine.call(method, params),
  onEngineEvent: (listener: (event: unknown) => void) => {
    hoisted.listeners.add(listener);
    return () => hoisted.listeners.delete(listener);
  },
}));

const { workspaceStore } = await import('../../shell/workspace');
const { BackendError } = await import('../../shell/bridge');
const tabs = await import('../../shell/tabs');
const { useToastStore } = await import('../../shell/kit/toast');
const live = await import('./liveStore');

class LiveEngine extends FakeEngine {
  /** Answers of `ws.connect` and `sse.connect`: resolve (or reject) them by hand. */
  connects: { method: string; params: any; settle: (error?: Error) => void }[] = [];
  closes: [string, string][] = [];
  sends: string[] = [];
  sendError: Error | undefined;

  override async call(method: string, params?: any): Promise<unknown> {
    switch (method) {
      case 'ws.connect':
      case 'sse.connect':
        return new Promise((ok, fail) => {
          this.connects.push({ method, params, settle: (error) => (error ? fail(error) : ok(null)) });
        });
      case 'ws.close':
      case 'sse.close':
        this.closes.push([method, params.id]);
        return null;
      case 'ws.send':
        if (this.sendError) throw this.sendError;
        this.sends.push(params.text);
        return null;
      default:
        return super.call(method, params);
    }
  }
}

let engine: LiveEngine;

function emit(event: Partial<EngineEvent> & { type: string; id: string }): void {
  const full = { channel: 'ws', ts: 1000, ...event };
  for (const listener of hoisted.listeners) listener(full);
}

const flush = () => new Promise((r) => setTimeout(r, 0));
const conn = (tabId: string) => live.liveConnection(tabId);
const lines = (tabId: string) => conn(tabId).messages.map((m) => (m.dir === 'system' ? m.data : `${m.dir}:${m.data}`));
const toasts = () => useToastStore.getState().toasts.map((t) => [t.kind, t.text]);

async function openTab(request: Partial<RequestData>): Promise<Tab> {
  const state = workspaceStore.getState();
  const node = state.nodes.r1!;
  workspaceStore.setState({ nodes: { ...state.nodes, r1: { ...node, data: { ...(node.data as RequestData), ...request } } as typeof node } });
  await tabs.loadTabs('p1');
  tabs.openRequestTab('r1');
  return tabs.activeTabOf('p1')!;
}

/** Connects the tab and waits until the connect call reached the engine. */
async function connecting(tab: Tab) {
  const done = live.toggleLiveConnection(tab);
  await vi.waitFor(() => expect(engine.connects).toHaveLength(1));
  return { done, call: engine.connects[0]! };
}

beforeEach(() => {
  engine = new LiveEngine();
  hoisted.engine = engine;
  workspaceStore.setState(workspaceState());
  tabs.tabsStore.setState({ byProject: {}, exec: {}, history: {} });
  live.liveStore.setState({ byTab: {} });
  useToastStore.setState({ toasts: [] });
  live.startLiveConsole();
});

describe('connect', () => {
  it('prepares a WebSocket request, sends its subprotocols apart and follows its events', async () => {
    const tab = await openTab({
      protocol: 'ws',
      url: 'ws://{{host}}/socket?token={{token}}',
      headers: [row('Sec-WebSocket-Protocol', 'graphql-ws, json'), row('X-Client', 'app')],
      body: { mode: 'json', raw: '{"ignored":true}' },
    });
    const { done, call } = await connecting(tab);
    expect(call.method).toBe('ws.connect');
    expect(call.params).toMatchObject({ url: 'ws://staging.test/socket?token=env-secret-token', protocols: ['graphql-ws', 'json'], verifyTls: true });
    expect(call.params.headers.map(([n]: [string]) => n.toLowerCase())).not.toContain('sec-websocket-protocol');
    expect(call.params.headers).toContainEqual(['X-Client', 'app']);
    expect(conn(tab.id)).toMatchObject({ status: 'connecting', connId: call.params.id, kind: 'ws' });
    // The open event may overtake the answer of ws.connect.
    emit({ type: 'open', id: call.params.id });
    emit({ type: 'message', id: call.params.id, data: 'hello', binary: false });
    emit({ type: 'message', id: 'someone-else', data: 'not ours' });
    call.settle();
    await done;
    await flush();
    expect(conn(tab.id).status).toBe('open');
    expect(lines(tab.id)).toEqual(['Connecting to ws://staging.test/socket?token=••••••', 'Connected', 'in:hello']);

    expect(await live.sendLiveMessage(tab.id, '{{not resolved}}')).toBe(true);
    expect(engine.sends).toEqual(['{{not resolved}}']);
    emit({ type: 'error', id: call.params.id, data: 'reset' });
    emit({ type: 'close', id: call.params.id });
    emit({ type: 'message', id: call.params.id, data: 'after the end' });
    await flush();
    expect(conn(tab.id).status).toBe('error');
    expect(lines(tab.id).slice(3)).toEqual(['out:{{not resolved}}', 'Error: reset', 'Disconnected']);
  });

  it('sends an event stream with one Accept header and its body', async () => {
    const tab = await openTab({
      protocol: 'sse',
      method: 'POST',
      url: 'http://{{host}}/events',
      headers: [row('Accept', 'application/json')],
      body: { mode: 'text', raw: 'q' },
    });
    const { done, call } = await connecting(tab);
    call.settle();
    await done;
    expect(call.method).toBe('sse.connect');
    const accepts = call.params.headers.filter(([n]: [string]) => n.toLowerCase() === 'accept');
    expect(accepts).toEqual([['Accept', 'text/event-stream']]);
    expect(call.params.headers.at(-1)).toEqual(['Accept', 'text/event-stream']);
    expect(call.params.body).toEqual({ kind: 'text', text: 'q' });
    emit({ channel: 'sse', type: 'open', id: call.params.id, status: 200 });
    emit({ channel: 'sse', type: 'event', id: call.params.id, event: 'tick', data: '1' });
    await flush();
    expect(lines(tab.id).slice(1)).toEqual(['Connected (200)', 'in:1']);
    expect(conn(tab.id).messages.at(-1)!.event).toBe('tick');
  });

  it('starts one connect for two quick clicks', async () => {
    const tab = await openTab({ protocol: 'ws', url: 'ws://127.0.0.1:9/' });
    const first = live.toggleLiveConnection(tab);
    const second = live.toggleLiveConnection(tab);
    await second;
    await vi.waitFor(() => expect(engine.connects).toHaveLength(1));
    engine.connects[0]!.settle();
    await first;
    expect(engine.connects).toHaveLength(1);
  });

  it('goes back to idle when the pipeline stops, and to error when the engine refuses', async () => {
    const tab = await openTab({ protocol: 'ws', url: '{{nowhere}}/socket' });
    await live.toggleLiveConnection(tab);
    expect(conn(tab.id).status).toBe('idle');
    expect(lines(tab.id)).toEqual([]);
    expect(engine.connects).toEqual([]);

    const ok = await openTab({ protocol: 'ws', url: 'wss://127.0.0.1:9/' });
    const { done, call } = await connecting(ok);
    call.settle(new BackendError('unsupported', 'Disabling TLS verification is not supported for WebSocket connections yet'));
    await done;
    expect(conn(ok.id).status).toBe('error');
    expect(lines(ok.id).at(-1)).toBe("Couldn't connect: Disabling TLS verification is not supported for WebSocket connections yet");
  });
});

describe('disconnect', () => {
  it('closes an open connection; the engine close writes the line', async () => {
    const tab = await openTab({ protocol: 'ws', url: 'ws://127.0.0.1:9/' });
    const { done, call } = await connecting(tab);
    call.settle();
    await done;
    emit({ type: 'open', id: call.params.id });
    await flush();
    await live.toggleLiveConnection(tab);
    expect(engine.closes).toEqual([['ws.close', call.params.id]]);
    expect(conn(tab.id).status).toBe('closed');
    emit({ type: 'close', id: call.params.id });
    await flush();
    expect(lines(tab.id).slice(1)).toEqual(['Connected', 'Disconnected']);
  });

  it('wins over a WebSocket still connecting: the late handshake is closed at once, once', async () => {
    const tab = await openTab({ protocol: 'ws', url: 'ws://127.0.0.1:9/' });
    const { done, call } = await connecting(tab);
    await live.toggleLiveConnection(tab);
    expect(conn(tab.id).status).toBe('closed');
    // The handshake completes after all.
    emit({ type: 'open', id: call.params.id });
    call.settle();
    await done;
    expect(engine.closes.filter(([, id]) => id === call.params.id)).toHaveLength(2);
    emit({ type: 'close', id: call.params.id });
    await flush();
    expect(conn(tab.id).status).toBe('closed');
    expect(lines(tab.id).slice(1)).toEqual(['Disconnected']);
  });

  it('wins over a connect that then fails, with one line', async () => {
    const tab = await openTab({ protocol: 'ws', url: 'ws://127.0.0.1:9/' });
    const { done, call } = await connecting(tab);
    await live.toggleLiveConnection(tab);
    call.settle(new BackendError('ws_connect', 'refused'));
    await done;
    expect(conn(tab.id).status).toBe('closed');
    expect(lines(tab.id).slice(1)).toEqual(['Disconnected']);
  });

  it('leaves the status of a newer connection alone when the older one reports its end', async () => {
    const tab = await openTab({ protocol: 'ws', url: 'ws://127.0.0.1:9/' });
    const first = await connecting(tab);
    first.call.settle();
    await first.done;
    emit({ type: 'open', id: first.call.params.id });
    await flush();
    await live.toggleLiveConnection(tab);
    const second = live.toggleLiveConnection(tab);
    await vi.waitFor(() => expect(engine.connects).toHaveLength(2));
    emit({ type: 'close', id: first.call.params.id });
    await flush();
    expect(conn(tab.id).status).toBe('connecting');
    engine.connects[1]!.settle();
    await second;
  });
});

describe('closing the tab', () => {
  it('closes its connection, and later events are ignored', async () => {
    const tab = await openTab({ protocol: 'ws', url: 'ws://127.0.0.1:9/' });
    const { done, call } = await connecting(tab);
    call.settle();
    await done;
    emit({ type: 'open', id: call.params.id });
    await flush();
    tabs.closeTab(tab.id);
    expect(engine.closes).toEqual([['ws.close', call.params.id]]);
    expect(live.liveStore.getState().byTab[tab.id]).toBeUndefined();
    emit({ type: 'message', id: call.params.id, data: 'late' });
    await flush();
    expect(live.liveStore.getState().byTab[tab.id]).toBeUndefined();
  });

  it('closes a connection whose handshake completes after the tab closed', async () => {
    const tab = await openTab({ protocol: 'ws', url: 'ws://127.0.0.1:9/' });
    const { done, call } = await connecting(tab);
    tabs.closeTab(tab.id);
    call.settle();
    await done;
    expect(engine.closes.filter(([, id]) => id === call.params.id)).toHaveLength(2);
    expect(live.liveStore.getState().byTab[tab.id]).toBeUndefined();
  });
});

describe('sending', () => {
  it('asks to connect first, and reports a failed send with the engine message', async () => {
    const tab = await openTab({ protocol: 'ws', url: 'ws://127.0.0.1:9/' });
    expect(await live.sendLiveMessage(tab.id, 'x')).toBe(false);
    expect(toasts()).toEqual([['info', 'Connect first, then send messages']]);
    const { done, call } = await connecting(tab);
    call.settle();
    await done;
    emit({ type: 'open', id: call.params.id });
    await flush();
    engine.sendError = new BackendError('not_found', `WebSocket ${call.params.id} is closed`);
    expect(await live.sendLiveMessage(tab.id, 'x')).toBe(false);
    expect(toasts().at(-1)).toEqual(['error', `Couldn't send the message — WebSocket ${call.params.id} is closed`]);
    expect(lines(tab.id)).toEqual([expect.stringMatching(/^Connecting to/), 'Connected']);
    live.clearLiveMessages(tab.id);
    expect(conn(tab.id)).toMatchObject({ status: 'open', messages: [] });
  });
});
