// Pretty-printing for the response viewer: short bodies at once on the page,
// long ones in the one format worker of the page, whose replies are matched
// to their requests by id. A worker that fails settles everything it still
// owed with the failure; where no worker can be made the page formats itself.
import type { FormatReply, FormatRequest } from '../workers/format.worker';
import { errorMessage, formatBody, isFormatKind, PIECE_CHARS, WORKER_THRESHOLD, type FormatKind } from './format';

export interface PrettyResult {
  text: string;
  /** Why the text could not be formatted; `text` is then the input unchanged. */
  error?: string;
}

export interface PrettyOptions {
  /** Receives the formatted text piece by piece as it arrives, before the promise settles. */
  onPiece?: (piece: string) => void;
}

interface Pending {
  input: string;
  pieces: string[];
  onPiece?: (piece: string) => void;
  resolve: (result: PrettyResult) => void;
}

const STOPPED = 'The format worker stopped';

let worker: Worker | null = null;
/** Set once making a worker has thrown: the page formats from then on. */
let noWorker = false;
let nextId = 1;
const pending = new Map<number, Pending>();

function settleAll(message: string): void {
  const owed = [...pending.values()];
  pending.clear();
  for (const p of owed) p.resolve({ text: p.input, error: message });
}

function onReply(event: MessageEvent<FormatReply>): void {
  const reply = event.data;
  const p = pending.get(reply.id);
  if (!p) return;
  if (reply.error !== undefined) {
    pending.delete(reply.id);
    p.resolve({ text: p.input, error: reply.error });
    return;
  }
  p.pieces.push(reply.text);
  p.onPiece?.(reply.text);
  if (reply.more) return;
  pending.delete(reply.id);
  // Joined only when asked for: a view that took the pieces never needs the whole text at once.
  const { pieces } = p;
  p.resolve({
    get text() {
      return pieces.join('');
    },
  });
}

function onFailure(failed: Worker, message: string): void {
  if (worker !== failed) return;
  worker = null;
  failed.terminate();
  settleAll(message);
}

function formatWorker(): Worker | null {
  if (worker || noWorker) return worker;
  let made: Worker;
  try {
    made = new Worker(new URL('../workers/format.worker.ts', import.meta.url), { type: 'module', name: 'format' });
  } catch {
    noWorker = true;
    return null;
  }
  made.addEventListener('message', onReply);
  made.addEventListener('error', (event: Event) => {
    event.preventDefault();
    onFailure(made, (event as ErrorEvent).message || STOPPED);
  });
  made.addEventListener('messageerror', () => onFailure(made, STOPPED));
  worker = made;
  return made;
}

function formatHere(text: string, kind: string, options: PrettyOptions): PrettyResult {
  try {
    const formatted = formatBody(text, kind);
    options.onPiece?.(formatted);
    return { text: formatted };
  } catch (err) {
    return { text, error: errorMessage(err) };
  }
}

/** Resolves in a new task, without the clamping of nested timers. */
function nextTask(): Promise<void> {
  return new Promise((resolve) => {
    const channel = new MessageChannel();
    channel.port1.onmessage = () => {
      channel.port1.close();
      resolve();
    };
    channel.port2.postMessage(null);
  });
}

/** Milliseconds of posting pieces per task. */
const POST_TASK_MS = 8;

/**
 * Posts the body in pieces, as many per task as fit in a few milliseconds, so
 * no task holds the page long and few wait behind other work (a 5 MB body
 * goes in a handful of tasks, not one per piece).
 */
async function postInPieces(target: Worker, id: number, text: string, kind: FormatKind): Promise<void> {
  let started = performance.now();
  for (let at = 0; at < text.length; at += PIECE_CHARS) {
    if (at > 0 && performance.now() - started >= POST_TASK_MS) {
      await nextTask();
      started = performance.now();
    }
    const end = Math.min(text.length, at + PIECE_CHARS);
    const request: FormatRequest = { id, text: text.slice(at, end), kind };
    if (end < text.length) request.more = true;
    target.postMessage(request);
  }
}

/**
 * The body formatted for its kind (json, xml or html; other kinds come back
 * unchanged). Texts shorter than 200,000 characters are formatted at once;
 * longer ones in the format worker.
 */
export function prettyPrint(text: string, kind: string, options: PrettyOptions = {}): Promise<PrettyResult> {
  if (!isFormatKind(kind) || text.length < WORKER_THRESHOLD) return Promise.resolve(formatHere(text, kind, options));
  const target = formatWorker();
  if (!target) return Promise.resolve(formatHere(text, kind, options));
  const id = nextId++;
  return new Promise<PrettyResult>((resolve) => {
    pending.set(id, { input: text, pieces: [], onPiece: options.onPiece, resolve });
    postInPieces(target, id, text, kind).catch((err: unknown) => {
      pending.delete(id);
      resolve({ text, error: errorMessage(err) });
    });
  });
}
