// The page's side of the transfer worker: one module worker made on first
// use; each call posts a job and settles with its reply. Where no worker can
// be made, the job runs on the page.
import { runJob, transferJobs } from './jobs';
import type { JobName, JobReply, TransferJobs } from './jobs';

type Pending = { resolve: (v: unknown) => void; reject: (e: Error) => void };

let worker: Worker | null | undefined;
let nextId = 1;
const pending = new Map<number, Pending>();

function failAll(message: string): void {
  for (const p of pending.values()) p.reject(new Error(message));
  pending.clear();
}

function theWorker(): Worker | null {
  if (worker !== undefined) return worker;
  if (typeof Worker === 'undefined') return (worker = null);
  try {
    worker = new Worker(new URL('../workers/transfer.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return (worker = null);
  }
  worker.onmessage = (event: MessageEvent<JobReply>) => {
    const reply = event.data;
    const p = pending.get(reply.id);
    if (!p) return;
    pending.delete(reply.id);
    if ('error' in reply) p.reject(new Error(reply.error));
    else p.resolve(reply.ok);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    failAll(event.message || 'The import worker failed');
    worker?.terminate();
    worker = undefined;
  };
  return worker;
}

/** Runs a transfer job in the worker (or, without one, here) and resolves with its result. */
export function runTransferJob<J extends JobName>(
  job: J,
  ...args: Parameters<TransferJobs[J]>
): Promise<ReturnType<TransferJobs[J]>> {
  const w = theWorker();
  if (!w) {
    const reply = runJob({ id: 0, job, args });
    return 'error' in reply ? Promise.reject(new Error(reply.error)) : Promise.resolve(reply.ok as ReturnType<TransferJobs[J]>);
  }
  const id = nextId++;
  return new Promise((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    w.postMessage({ id, job, args });
  });
}

export { transferJobs };
