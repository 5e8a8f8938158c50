// The threshold between the page and the format worker, and the worker's
// replies: pieces joined in order, matched by id, failures settled.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FormatReply, FormatRequest } from '../workers/format.worker';

type Listener = (event: { data?: unknown; message?: string; preventDefault(): void }) => void;

/** Stands in for the page's Worker; runs the real worker script's handler on its messages. */
class FakeWorker {
  static made: FakeWorker[] = [];
  static throwOnMake = false;
  posted: FormatRequest[] = [];
  terminated = false;
  /** Holds the requests instead of running them. */
  hold = false;
  private listeners = new Map<string, Listener[]>();

  constructor(readonly url: URL, readonly options: WorkerOptions) {
    if (FakeWorker.throwOnMake) throw new Error('workers are not allowed');
    FakeWorker.made.push(this);
  }
  addEventListener(type: string, listener: Listener) {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }
  emit(type: string, event: { data?: unknown; message?: string }) {
    for (const l of this.listeners.get(type) ?? []) l({ ...event, preventDefault() {} });
  }
  reply(data: FormatReply) {
    this.emit('message', { data });
  }
  postMessage(data: FormatRequest) {
    this.posted.push(data);
    if (this.hold) return;
    queueMicrotask(() => {
      workerScope.current = this;
      workerScope.onmessage?.({ data } as MessageEvent<FormatRequest>);
    });
  }
  terminate() {
    this.terminated = true;
  }
}

/** The global scope the real worker script sees. */
const workerScope: { current?: FakeWorker; onmessage?: (e: MessageEvent<FormatRequest>) => void; postMessage(m: FormatReply): void } = {
  postMessage(message) {
    workerScope.current?.reply(message);
  },
};

beforeEach(async () => {
  vi.resetModules();
  FakeWorker.made = [];
  FakeWorker.throwOnMake = false;
  vi.stubGlobal('Worker', FakeWorker);
  vi.stubGlobal('self', workerScope);
  await import('../workers/format.worker');
});

afterEach(() => {
  vi.unstubAllGlobals();
});

const load = () => import('./prettyPrint');

/** A JSON array text of exactly n characters. */
function jsonOfLength(n: number): string {
  const text = `["${'x'.repeat(n - 4)}"]`;
  expect(text.length).toBe(n);
  return text;
}

describe('prettyPrint', () => {
  it('formats below 200,000 characters on the page and from 200,000 in one module worker', async () => {
    const { prettyPrint } = await load();
    const short = jsonOfLength(199_999);
    expect(await prettyPrint(short, 'json')).toEqual({ text: JSON.stringify(JSON.parse(short), null, 2) });
    expect(FakeWorker.made).toHaveLength(0);

    const long = jsonOfLength(200_000);
    const result = await prettyPrint(long, 'json');
    expect(result).toEqual({ text: JSON.stringify(JSON.parse(long), null, 2) });
    expect(FakeWorker.made).toHaveLength(1);
    const [worker] = FakeWorker.made;
    expect(worker!.options).toMatchObject({ type: 'module' });
    expect(worker!.url.pathname).toMatch(/\/workers\/format\.worker\.ts$/);
    expect(worker!.posted).toEqual([{ id: 1, text: long, kind: 'json' }]);

    await prettyPrint(long, 'json');
    expect(FakeWorker.made).toHaveLength(1);
    expect(worker!.posted.map((p) => p.id)).toEqual([1, 2]);
  });

  it('sends a long body and gets the result piece by piece, cut after line breaks, in order', async () => {
    const { prettyPrint } = await load();
    const value = Array.from({ length: 40_000 }, (_, i) => ({ id: i, name: `item ${i}` }));
    const text = JSON.stringify(value);
    const pieces: string[] = [];
    const result = await prettyPrint(text, 'json', { onPiece: (p) => pieces.push(p) });
    const posted = FakeWorker.made[0]!.posted;
    expect(posted.length).toBeGreaterThan(1);
    expect(posted.map((p) => p.text).join('')).toBe(text);
    expect(posted.map((p) => [p.id, p.kind, p.more])).toEqual(posted.map((_, i) => [1, 'json', i < posted.length - 1 ? true : undefined]));
    expect(pieces.length).toBeGreaterThan(1);
    expect(pieces.join('')).toBe(JSON.stringify(value, null, 2));
    expect(result.text).toBe(pieces.join(''));
    for (const p of pieces.slice(0, -1)) expect(p.endsWith('\n')).toBe(true);
  });

  it('matches replies to their requests by id and drops replies nobody waits for', async () => {
    const { prettyPrint } = await load();
    const a = jsonOfLength(200_000);
    const b = `<doc>${'y'.repeat(200_000)}</doc>`;
    const first = prettyPrint(a, 'json');
    const worker = FakeWorker.made[0]!;
    worker.hold = true;
    const second = prettyPrint(b, 'xml');
    const third = prettyPrint(a, 'json');
    worker.reply({ id: 99, text: 'stray' });
    worker.reply({ id: 3, text: 'third, ', more: true });
    worker.reply({ id: 2, text: 'second' });
    worker.reply({ id: 3, text: 'done' });
    expect(await second).toEqual({ text: 'second' });
    expect(await third).toEqual({ text: 'third, done' });
    expect((await first).error).toBeUndefined();
  });

  it('answers the input with the parser message when the body is not valid', async () => {
    const { prettyPrint } = await load();
    const bad = `{"a": ${'1'.repeat(200_000)}`;
    const result = await prettyPrint(bad, 'json');
    expect(result.text).toBe(bad);
    expect(result.error).toMatch(/JSON/);
    expect((await prettyPrint('{"a":', 'json')).error).toMatch(/JSON/);
  });

  it('settles what a failing worker owed with its message, then starts a new one', async () => {
    const { prettyPrint } = await load();
    const text = jsonOfLength(250_000);
    const waiting = prettyPrint(text, 'json');
    const worker = FakeWorker.made[0]!;
    worker.hold = true;
    const also = prettyPrint(text, 'json');
    worker.emit('error', { message: 'Uncaught RangeError: Invalid string length' });
    expect(await also).toEqual({ text, error: 'Uncaught RangeError: Invalid string length' });
    expect((await waiting).text).toBe(text);
    expect(worker.terminated).toBe(true);

    const stopped = FakeWorker.made.length;
    const next = prettyPrint(text, 'json');
    expect(FakeWorker.made.length).toBe(stopped + 1);
    FakeWorker.made.at(-1)!.hold = true;
    FakeWorker.made.at(-1)!.emit('error', {});
    expect(await next).toEqual({ text, error: 'The format worker stopped' });
  });

  it('formats on the page when no worker can be made', async () => {
    FakeWorker.throwOnMake = true;
    const { prettyPrint } = await load();
    const text = jsonOfLength(200_000);
    expect(await prettyPrint(text, 'json')).toEqual({ text: JSON.stringify(JSON.parse(text), null, 2) });
    vi.stubGlobal('Worker', undefined);
    expect((await prettyPrint('<a><bb/></a>'.repeat(20_000), 'xml')).error).toBeUndefined();
  });

  it('gives other kinds back unchanged without a worker', async () => {
    const { prettyPrint } = await load();
    const text = 'z'.repeat(300_000);
    expect(await prettyPrint(text, 'text')).toEqual({ text });
    expect(FakeWorker.made).toHaveLength(0);
  });
});
