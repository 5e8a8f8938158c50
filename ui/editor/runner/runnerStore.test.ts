// The runner's store against the workspace store and the real send pipeline,
// with an in-memory engine answering `http.send`, `http.cancel`,
// `history.add`, `fs.readText` and `fs.writeText`.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { SendAnswer, WireRequest, WireResponse } from '../../execution';
import { defaultRequestData, newExtractor, type Node, type RequestData } from '../../shell/documents';
import { FakeEngine } from '../../tests/support/fakeEngine';
import { workspaceState } from '../../tests/support/workspace';

const hoisted = vi.hoisted(() => ({
  engine: undefined as unknown as { call(method: string, params?: unknown): Promise<unknown> },
  savePath: null as string | null,
}));

vi.mock('../../shell/bridge', async (original) => ({
  ...(await original<typeof import('../../shell/bridge')>()),
  callBackend: (method: string, params?: unknown) => hoisted.engine.call(method, params),
  pickSavePath: async () => hoisted.savePath,
}));

const { workspaceStore } = await import('../../shell/workspace');
const { BackendError } = await import('../../shell/bridge');
const { useToastStore } = await import('../../shell/kit/toast');
const { useAskStore, answer } = await import('../../shell/kit/ask');
const runner = await import('./runnerStore');

function response(status: number, body: string): WireResponse {
  return {
    id: 'x',
    status,
    statusText: '',
    httpVersion: 'HTTP/1.1',
    headers: [['content-type', 'application/json']],
    cookies: [],
    bodyText: body,
    bodySize: body.length,
    truncated: false,
    contentType: 'application/json',
    url: 'http://x/',
    redirects: [],
    timing: { totalMs: 1, ttfbMs: 1, downloadMs: 0 },
    remoteAddr: null,
  };
}

class RunEngine extends FakeEngine {
  sent: WireRequest[] = [];
  cancelled: string[] = [];
  /** History writes committed. */
  history = 0;
  /** The paths of the history entries in the order their writes reached the engine. */
  historyIssued: string[] = [];
  /** What a history write waits for before it commits (a throw fails it). */
  historyWrite: (entry: any) => Promise<void> | void = () => {};
  files = new Map<string, string>();
  written = new Map<string, string>();
  inFlight = 0;
  mostInFlight = 0;
  reply: (wire: WireRequest) => Promise<SendAnswer> | SendAnswer = (wire) => ({ ok: response(200, JSON.stringify({ tk: `tok-${this.sent.indexOf(wire)}` })) });

  override async call(method: string, params?: any): Promise<unknown> {
    switch (method) {
      case 'http.send': {
        this.sent.push(params);
        this.mostInFlight = Math.max(this.mostInFlight, ++this.inFlight);
        try {
          return await this.reply(params);
        } finally {
          this.inFlight--;
        }
      }
      case 'http.cancel':
        this.cancelled.push(params.id);
        return null;
      case 'history.add':
        this.historyIssued.push(new URL(params.url).pathname);
        await this.historyWrite(params);
        this.history++;
        return null;
      case 'fs.readText': {
        if (params.maxBytes !== 20971520) throw new Error('wrong limit');
        const text = this.files.get(params.path);
        if (text === undefined) throw new BackendError('io', 'No such file or directory');
        if (text.length > params.maxBytes) throw new BackendError('too_large', `file is ${text.length} bytes, limit is ${params.maxBytes}`);
        return text;
      }
      case 'fs.writeText':
        if (params.path.startsWith('/readonly/')) throw new BackendError('io', 'Permission denied');
        this.written.set(params.path, params.text);
        return null;
      default:
        return super.call(method, params);
    }
  }
}

let engine: RunEngine;

/** Requests under the collection "API" (c1), in this order. */
function seedRequests(requests: Record<string, Partial<RequestData>>): void {
  const state = workspaceState();
  const nodes: Record<string, Node> = { c1: state.nodes.c1! };
  Object.entries(requests).forEach(([name, data], i) => {
    nodes[name] = { id: name, projectId: 'p1', parentId: 'c1', kind: 'request', name, sort: i, data: defaultRequestData({ url: `https://api.test/${name}`, ...data }) };
  });
  workspaceStore.setState({ ...state, nodes });
  runner.selectRunTarget('c1');
}

const paths = () => engine.sent.map((w) => new URL(w.url).pathname + new URL(w.url).search);
const rows = () => runner.runnerStore.getState().rows.map((r) => [r.iteration, r.nodeId, r.outcome]);
const toasts = () => useToastStore.getState().toasts.map((t) => [t.kind, t.text]);

beforeEach(() => {
  engine = new RunEngine();
  hoisted.engine = engine;
  hoisted.savePath = null;
  runner.runnerStore.setState(runner.initialRunnerState());
  useToastStore.setState({ toasts: [] });
});

afterEach(() => {
  const pending = useAskStore.getState().pending;
  if (pending) answer(pending, false);
});

describe('running', () => {
  it('runs data rows as iterations, each starting from its row and seeing what earlier requests of it set', async () => {
    seedRequests({
      login: { url: 'https://api.test/login?u={{user}}&t={{tk}}', extractors: [newExtractor({ path: '$.tk', variable: 'tk' })] },
      items: { url: 'https://api.test/items?u={{user}}&t={{tk}}' },
    });
    engine.files.set('/data/users.csv', '\uFEFFuser\r\nada\r\nbob\r\n');
    runner.setRunOptions({ iterations: 10 });
    await runner.loadRunData('/data/users.csv');
    expect(runner.runnerStore.getState().data).toEqual({ path: '/data/users.csv', name: 'users.csv', columns: ['user'], rows: [{ user: 'ada' }, { user: 'bob' }] });
    await runner.startRun();
    expect(paths()).toEqual(['/login?u=ada', '/items?u=ada&t=tok-0', '/login?u=bob', '/items?u=bob&t=tok-2']);
    expect(rows()).toEqual([
      [1, 'login', 'passed'],
      [1, 'items', 'passed'],
      [2, 'login', 'passed'],
      [2, 'items', 'passed'],
    ]);
    const state = runner.runnerStore.getState();
    expect(state.status).toBe('done');
    expect(state.rows[1]).toMatchObject({ status: 200, url: 'https://api.test/items?u=ada&t=tok-0', tests: [] });
    expect(state.rows[0]!.logs).toEqual([{ level: 'warn', message: 'Query param t not sent: {{tk}} is undefined or empty' }]);
    expect(engine.history).toBe(4);
    // Runtime values stay with the run: the project's are untouched.
    expect(workspaceStore.getState().runtime.p1).toEqual({ rv: 'runtime' });
  });

  it('lists live connections but does not send them', async () => {
    seedRequests({ a: {}, socket: { protocol: 'ws', url: 'ws://api.test/s' }, stream: { protocol: 'sse' }, b: {} });
    runner.setRunOptions({ stopOnFailure: true });
    await runner.startRun();
    expect(paths()).toEqual(['/a', '/b']);
    expect(runner.runnerStore.getState().rows.map((r) => [r.nodeId, r.outcome, r.error ?? null])).toEqual([
      ['a', 'passed', null],
      ['socket', 'skipped', 'Live connections are not run by the runner'],
      ['stream', 'skipped', 'Live connections are not run by the runner'],
      ['b', 'passed', null],
    ]);
  });

  it('leaves excluded steps out and keeps the order given', async () => {
    seedRequests({ a: {}, b: {}, c: {} });
    runner.setRunOrder(['c', 'a', 'b']);
    runner.toggleRunStep('a');
    await runner.startRun();
    expect(paths()).toEqual(['/c', '/b']);
  });

  it('stops starting requests after a failure, and skips the rest', async () => {
    seedRequests({ a: {}, b: {}, c: {}, d: {}, e: {} });
    engine.reply = (wire) => ({ ok: response(wire.url.endsWith('/b') ? 500 : 200, '{}') });
    runner.setRunOptions({ stopOnFailure: true });
    await runner.startRun();
    expect(rows().map((r) => r[2])).toEqual(['passed', 'failed', 'skipped', 'skipped', 'skipped']);
    expect(runner.runnerStore.getState().status).toBe('done');
  });

  it('cancels the request in flight in the engine; later rows are cancelled', async () => {
    seedRequests({ a: {}, b: {}, c: {} });
    engine.reply = (wire) => (wire.url.endsWith('/b') ? new Promise(() => {}) : { ok: response(200, '{}') });
    const run = runner.startRun();
    await vi.waitFor(() => expect(engine.sent).toHaveLength(2));
    runner.cancelRun();
    await run;
    expect(rows().map((r) => r[2])).toEqual(['passed', 'cancelled', 'cancelled']);
    expect(engine.cancelled).toEqual([engine.sent[1]!.id]);
    expect(runner.runnerStore.getState().status).toBe('cancelled');
    expect(toasts()).toEqual([['info', 'Run cancelled']]);
  });

  it('keeps W requests in flight from one counter', async () => {
    seedRequests({ a: {}, b: {}, c: {}, d: {}, e: {} });
    engine.reply = async () => {
      await new Promise((r) => setTimeout(r, 5));
      return { ok: response(200, '{}') };
    };
    runner.setRunOptions({ concurrency: 3, iterations: 2 });
    await runner.startRun();
    expect(engine.mostInFlight).toBe(3);
    expect(engine.sent).toHaveLength(10);
    expect(new Set(runner.runnerStore.getState().rows.map((r) => r.outcome))).toEqual(new Set(['passed']));
  });

  it('asks once for a production run when asked to confirm once, and a no cancels only that request', async () => {
    seedRequests({ a: { method: 'POST' }, b: { method: 'DELETE' }, c: { method: 'GET' }, d: { method: 'PUT' } });
    workspaceStore.setState({ envId: 'e2' });
    runner.setRunOptions({ confirmOnce: true });
    const run = runner.startRun();
    await vi.waitFor(() => expect(useAskStore.getState().pending).not.toBeNull());
    expect(useAskStore.getState().pending).toMatchObject({ title: 'Send POST to Prod?', confirmLabel: 'Send to production', danger: true });
    answer(useAskStore.getState().pending!, false);
    await vi.waitFor(() => expect(useAskStore.getState().pending?.title).toBe('Send DELETE to Prod?'));
    answer(useAskStore.getState().pending!, true);
    await run;
    expect(rows().map((r) => r[2])).toEqual(['cancelled', 'passed', 'passed', 'passed']);
    expect(paths()).toEqual(['/b', '/c', '/d']);
  });

  it('answers a call that throws as an error row', async () => {
    seedRequests({ a: {}, b: {} });
    const run = runner.startRun();
    // "b" leaves the store after the schedule was built.
    workspaceStore.setState((s) => ({ nodes: { c1: s.nodes.c1!, a: s.nodes.a! } }));
    await run;
    expect(runner.runnerStore.getState().rows.map((r) => [r.nodeId, r.outcome, r.error ?? null])).toEqual([
      ['a', 'passed', null],
      ['b', 'error', 'Not a request'],
    ]);
  });
});

describe('history writes', () => {
  const statusOf = () => runner.runnerStore.getState().status;

  it.each([
    { ending: 'done', hang: null, stopOnFailure: false, ran: ['passed', 'passed', 'passed'], outcomes: ['passed', 'passed', 'passed'], written: ['/a', '/b', '/c'], status: 'done' },
    { ending: 'stopped on a failure', hang: null, stopOnFailure: true, ran: ['passed', 'failed', 'pending'], outcomes: ['passed', 'failed', 'skipped'], written: ['/a', '/b'], status: 'done' },
    { ending: 'cancelled', hang: '/c', stopOnFailure: false, ran: ['passed', 'passed', 'cancelled'], outcomes: ['passed', 'passed', 'cancelled'], written: ['/a', '/b'], status: 'cancelled' },
  ])('steps go on while their entries commit; a run $ending ends only once every entry has', async ({ hang, stopOnFailure, ran, outcomes, written, status }) => {
    seedRequests({ a: {}, b: {}, c: {} });
    engine.reply = (wire) => {
      const path = new URL(wire.url).pathname;
      if (path === hang) return new Promise(() => {});
      return { ok: response(stopOnFailure && path === '/b' ? 500 : 200, '{}') };
    };
    let commit!: () => void;
    const committed = new Promise<void>((resolve) => (commit = resolve));
    engine.historyWrite = () => committed;
    runner.setRunOptions({ stopOnFailure });
    hoisted.savePath = '/out/run.json';
    const run = runner.startRun();

    // Every step is sent with no entry committed, and the entries went out in step order.
    await vi.waitFor(() => expect(engine.historyIssued).toEqual(written));
    if (hang) {
      await vi.waitFor(() => expect(engine.sent).toHaveLength(3));
      runner.cancelRun();
    }
    await vi.waitFor(() => expect(rows().map((r) => r[2])).toEqual(ran));
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(engine.history).toBe(0);
    expect(statusOf()).toBe('running');
    expect(runner.runnerStore.getState().finishedAt).toBeUndefined();
    await runner.exportRunResults();
    expect(engine.written.size).toBe(0);

    commit();
    await run;
    expect(rows().map((r) => r[2])).toEqual(outcomes);
    expect(engine.history).toBe(written.length);
    expect(statusOf()).toBe(status);
    expect(runner.runnerStore.getState().finishedAt).toBeDefined();
  });

  it('keeps the order of the writes with several workers', async () => {
    seedRequests({ a: {}, b: {}, c: {}, d: {} });
    const delays: Record<string, number> = { '/a': 20, '/b': 1, '/c': 10, '/d': 1 };
    engine.reply = async (wire) => {
      await new Promise((resolve) => setTimeout(resolve, delays[new URL(wire.url).pathname]));
      return { ok: response(200, '{}') };
    };
    engine.historyWrite = () => new Promise((resolve) => setTimeout(resolve, 15));
    runner.setRunOptions({ concurrency: 4 });
    await runner.startRun();
    // Each entry is written when its step ends, in the order the steps ended.
    expect(engine.historyIssued).toEqual(['/b', '/d', '/c', '/a']);
    expect(engine.history).toBe(4);
  });

  it('a failed write is passed over as before: the run goes on and ends done, with nothing said', async () => {
    seedRequests({ a: {}, b: {}, c: {} });
    engine.historyWrite = (entry) => {
      if (new URL(entry.url).pathname === '/b') throw new BackendError('io', 'disk full');
    };
    await runner.startRun();
    expect(rows().map((r) => r[2])).toEqual(['passed', 'passed', 'passed']);
    expect(engine.historyIssued).toEqual(['/a', '/b', '/c']);
    expect(engine.history).toBe(2);
    expect(runner.runnerStore.getState().status).toBe('done');
    expect(toasts()).toEqual([]);
  });
});

describe('data files', () => {
  it.each([
    ['a JSON object', '/d/rows.json', '{"a":1}', "Couldn't read the data file — Data file must be a JSON array of objects"],
    ['a header alone', '/d/rows.csv', 'a,b\n', "Couldn't read the data file — the file has no data rows"],
    ['a missing file', '/d/none.csv', undefined, "Couldn't read the data file — No such file or directory"],
    ['a file over 20 MiB', '/d/big.csv', 'a\n' + 'x'.repeat(20_971_520), "Couldn't read the data file — file is 20971522 bytes, limit is 20971520"],
  ])('%s keeps the loaded file and says why', async (_name, path, text, error) => {
    engine.files.set('/d/ok.csv', 'a\n1\n');
    if (text !== undefined) engine.files.set(path, text);
    await runner.loadRunData('/d/ok.csv');
    await runner.loadRunData(path);
    expect(runner.runnerStore.getState()).toMatchObject({ dataError: error, data: { name: 'ok.csv', rows: [{ a: '1' }] } });
    await runner.loadRunData('/d/ok.csv');
    expect(runner.runnerStore.getState().dataError).toBeUndefined();
  });
});

describe('export', () => {
  it('describes the run that produced the rows, whatever was loaded since', async () => {
    seedRequests({ a: {} });
    engine.files.set('/d/three.json', '[{"n":1},{"n":2},{"n":3}]');
    engine.files.set('/d/one.csv', 'n\n1\n');
    await runner.loadRunData('/d/three.json');
    await runner.startRun();
    await runner.loadRunData('/d/one.csv');
    const out = runner.buildRunExport('API', 'Staging');
    expect(out).toMatchObject({ target: 'API', environment: 'Staging', iterations: 3, dataFile: '/d/three.json' });
    expect(out.results).toHaveLength(3);
    runner.clearRunData();
    expect(runner.buildRunExport('API', null)).toMatchObject({ iterations: 3, dataFile: '/d/three.json' });

    hoisted.savePath = '/out/run.json';
    await runner.exportRunResults();
    const written = JSON.parse(engine.written.get('/out/run.json')!);
    expect(written).toMatchObject({ target: 'API', environment: 'Staging', iterations: 3 });
    expect(engine.written.get('/out/run.json')).toContain('\n  "target": "API",\n');
    expect(toasts()).toEqual([['ok', 'Results exported']]);
  });

  it('reports a failed write', async () => {
    seedRequests({ a: {} });
    await runner.startRun();
    hoisted.savePath = '/readonly/run.json';
    await runner.exportRunResults();
    expect(toasts()).toEqual([['error', "Couldn't export results — Permission denied"]]);
  });
});

describe('target', () => {
  it('resets order, exclusions and rows when chosen, but not while running', async () => {
    seedRequests({ a: {}, b: {} });
    engine.reply = () => new Promise(() => {});
    runner.setRunOrder(['b']);
    runner.toggleRunStep('a');
    runner.toggleRunStep('b');
    runner.toggleRunStep('b');
    const run = runner.startRun();
    runner.selectRunTarget(null);
    expect(runner.runnerStore.getState()).toMatchObject({ targetId: 'c1', order: ['b'], excluded: ['a'], status: 'running' });
    runner.cancelRun();
    await run;
    runner.selectRunTarget('c1');
    expect(runner.runnerStore.getState()).toMatchObject({ targetId: 'c1', order: [], excluded: [], rows: [], status: 'idle' });
  });
});
