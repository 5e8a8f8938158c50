// The page's side of the transfer worker: one module worker made on first
// use; each call posts a job and settles with its reply. Bundles travel in
// pieces of a few dozen nodes (long texts 256K characters at a time); the
// page posts pieces for a few milliseconds, then lets other work run before it
// goes on, and the worker's pieces arrive as tasks of their own, so copying
// a large project never holds the page's thread for long.
// Where no worker can be made, the job runs on the page.
import { delivered, runJob, transferJobs, withParts } from './jobs';
import type { Delivered, JobName, TransferJobs } from './jobs';
import { BUNDLE_SLOT, NODE_CHUNK, TEXT_CHUNK, TEXT_SLOT } from './workerProtocol';
import type { FromWorker, ToWorker } from './workerProtocol';
import type { Bundle, Node } from '../shell/documents';

type Pending = {
  resolve: (v: unknown) => void;
  reject: (e: Error) => void;
  nodes: Map<number, Node[]>;
  texts: Map<number, string>;
  /** Parts of texts sent ahead, by number. */
  parts: Map<number, string>;
};

let worker: Worker | null | undefined;
let nextId = 1;
const pending = new Map<number, Pending>();

function failAll(message: string): void {
  for (const p of pending.values()) p.reject(new Error(message));
  pending.clear();
}

function isBundle(value: unknown): value is Bundle {
  return typeof value === 'object' && value !== null && 'project' in value && Array.isArray((value as Bundle).nodes);
}

/** Puts back the nodes the worker sent apart into the bundles of a result. */
function refill(value: unknown, p: Pending): unknown {
  if (Array.isArray(value)) return value.map((v) => refill(v, p));
  if (typeof value !== 'object' || value === null) return value;
  const textSlot = (value as Record<string, unknown>)[TEXT_SLOT];
  if (typeof textSlot === 'number') return p.texts.get(textSlot) ?? '';
  const nodes = p.nodes;
  const slot = (value as Record<string, unknown>)[BUNDLE_SLOT];
  if (typeof slot === 'number') {
    const { [BUNDLE_SLOT]: _slot, ...rest } = value as Record<string, unknown>;
    return { ...rest, nodes: nodes.get(slot) ?? [] };
  }
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) out[k] = refill(v, p);
  return out;
}

function receive(message: FromWorker): void {
  const p = pending.get(message.id);
  if (!p) return;
  if (message.type === 'parts') {
    // One large text per message; its slices share it, nothing more is copied.
    const text = message.texts.join('');
    let start = 0;
    for (let i = 0; i < message.ends.length; i++) {
      const end = message.ends[i]!;
      p.parts.set(message.first + i, text.slice(start, end));
      start = end;
    }
    return;
  }
  if (message.type === 'text') {
    // Concatenation, not a join at the end: the pieces stay linked until the text is used.
    const part = (ref: number) => {
      const found = p.parts.get(ref) ?? '';
      p.parts.delete(ref);
      return found;
    };
    const text = message.texts.join('');
    p.texts.set(message.slot, (p.texts.get(message.slot) ?? '') + (message.placed ? withParts(text, part) : text));
    return;
  }
  if (message.type === 'nodes') {
    const list = p.nodes.get(message.slot) ?? [];
    for (const node of JSON.parse(message.json) as Node[]) list.push(node);
    p.nodes.set(message.slot, list);
    return;
  }
  pending.delete(message.id);
  if (message.type === 'error') p.reject(new Error(message.error));
  else p.resolve(refill(message.ok, p));
}

function theWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  try {
    worker = new Worker(new URL('../workers/transfer.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<FromWorker>) => receive(event.data);
  worker.onerror = (event) => {
    event.preventDefault();
    failAll(event.message || 'The import worker failed');
    worker?.terminate();
    worker = undefined;
  };
  return worker;
}

/** How long the page posts pieces before it lets other work run. */
const POST_BUDGET_MS = 8;

let yieldChannel: MessageChannel | undefined;
const yielded: Array<() => void> = [];

/**
 * Resolves in a task of its own, queued behind whatever else is waiting
 * (input, rendering, other messages), without the delay of at least 4 ms that
 * browsers give nested timers.
 */
function nextTask(): Promise<void> {
  if (typeof MessageChannel === 'undefined') return new Promise((resolve) => setTimeout(resolve, 0));
  if (!yieldChannel) {
    yieldChannel = new MessageChannel();
    yieldChannel.port1.onmessage = () => yielded.shift()?.();
  }
  const channel = yieldChannel;
  return new Promise((resolve) => {
    yielded.push(resolve);
    channel.port2.postMessage(null);
  });
}

/** Posts the bundles among the arguments piece by piece; answers the arguments with slots in their place. */
async function stage(w: Worker, id: number, args: unknown[]): Promise<unknown[]> {
  let slot = 0;
  let since = performance.now();
  const post = async (message: ToWorker) => {
    if (performance.now() - since >= POST_BUDGET_MS) {
      await nextTask();
      since = performance.now();
    }
    w.postMessage(message);
  };
  const swap = async (value: unknown): Promise<unknown> => {
    if (typeof value === 'string' && value.length > TEXT_CHUNK) {
      const s = slot++;
      for (let i = 0; i < value.length; i += TEXT_CHUNK) {
        await post({ type: 'text', id, slot: s, text: value.slice(i, i + TEXT_CHUNK) });
      }
      return { [TEXT_SLOT]: s };
    }
    if (Array.isArray(value) && value.some(isBundle)) {
      const out: unknown[] = [];
      for (const v of value) out.push(await swap(v));
      return out;
    }
    if (!isBundle(value)) return value;
    const s = slot++;
    const { nodes, ...rest } = value;
    await post({ type: 'bundle', id, slot: s, bundle: { ...rest, nodes: [] } });
    for (let i = 0; i < nodes.length; i += NODE_CHUNK) {
      await post({ type: 'nodes', id, slot: s, nodes: nodes.slice(i, i + NODE_CHUNK) });
    }
    return { [BUNDLE_SLOT]: s };
  };
  const out: unknown[] = [];
  for (const arg of args) out.push(await swap(arg));
  return out;
}

/** Runs a transfer job in the worker (or, without one, here) and resolves with its result. */
export async function runTransferJob<J extends JobName>(
  job: J,
  ...args: Parameters<TransferJobs[J]>
): Promise<Delivered<ReturnType<TransferJobs[J]>>> {
  const w = theWorker();
  if (!w) {
    const reply = runJob({ id: 0, job, args });
    if ('error' in reply) throw new Error(reply.error);
    return delivered(reply.ok as ReturnType<TransferJobs[J]>);
  }
  const id = nextId++;
  const result = new Promise<unknown>((resolve, reject) => {
    pending.set(id, { resolve, reject, nodes: new Map(), texts: new Map(), parts: new Map() });
  });
  const staged = await stage(w, id, args);
  w.postMessage({ type: 'run', id, job, args: staged } satisfies ToWorker);
  return (await result) as Delivered<ReturnType<TransferJobs[J]>>;
}

export { transferJobs };
