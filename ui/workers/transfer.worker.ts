// The module worker of imports and exports: previews, workspace and Postman
// files and OpenAPI documents are built here, off the page's thread. Bundles
// arrive and leave a chunk of nodes at a time.
import { runJob, TextPieces } from '../transfer/jobs';
import type { SendAhead } from '../transfer/jobs';
import { BUNDLE_SLOT, NODE_CHUNK_CHARS, TEXT_CHUNK, TEXT_SLOT } from '../transfer/workerProtocol';
import type { FromWorker, ToWorker } from '../transfer/workerProtocol';
import type { Bundle } from '../shell/documents';

const scope = self as unknown as { onmessage: ((e: MessageEvent<ToWorker>) => void) | null; postMessage(v: FromWorker): void };
const staged = new Map<number, Map<number, Bundle>>();
const stagedTexts = new Map<number, Map<number, string[]>>();

function restore(value: unknown, bundles: Map<number, Bundle>, texts: Map<number, string[]>): unknown {
  if (Array.isArray(value)) return value.map((v) => restore(v, bundles, texts));
  if (typeof value === 'object' && value !== null) {
    const record = value as Record<string, number>;
    if (typeof record[BUNDLE_SLOT] === 'number') return bundles.get(record[BUNDLE_SLOT]);
    if (typeof record[TEXT_SLOT] === 'number') return (texts.get(record[TEXT_SLOT]) ?? []).join('');
  }
  return value;
}

/** Sends the nodes of every bundle in the result apart and leaves a slot in their place. */
function sendApart(id: number, value: unknown, next: { slot: number }): unknown {
  if (value instanceof TextPieces) {
    const slot = next.slot++;
    const placed = value.placed;
    const out = new Outbox();
    for (const piece of value.pieces) {
      out.add(piece);
      if (out.size >= TEXT_CHUNK) scope.postMessage({ type: 'text', id, slot, texts: out.take(), placed });
    }
    if (out.size > 0) scope.postMessage({ type: 'text', id, slot, texts: out.take(), placed });
    return { [TEXT_SLOT]: slot };
  }
  if (typeof value === 'string' && value.length > TEXT_CHUNK) {
    const slot = next.slot++;
    for (let i = 0; i < value.length; i += TEXT_CHUNK) scope.postMessage({ type: 'text', id, slot, texts: [value.slice(i, i + TEXT_CHUNK)], placed: false });
    return { [TEXT_SLOT]: slot };
  }
  if (Array.isArray(value)) return value.map((v) => sendApart(id, v, next));
  if (typeof value !== 'object' || value === null) return value;
  const record = value as Record<string, unknown>;
  if ('project' in record && Array.isArray(record.nodes)) {
    const slot = next.slot++;
    // Pieces of about the same size, so no one message takes long to read.
    let piece: string[] = [];
    let size = 0;
    const send = () => scope.postMessage({ type: 'nodes', id, slot, json: `[${piece.join(',')}]` });
    for (const node of record.nodes as Bundle['nodes']) {
      const json = JSON.stringify(node);
      piece.push(json);
      size += json.length;
      if (size >= NODE_CHUNK_CHARS) {
        send();
        piece = [];
        size = 0;
      }
    }
    if (piece.length > 0) send();
    const { nodes: _nodes, ...rest } = record;
    return { ...rest, [BUNDLE_SLOT]: slot };
  }
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(record)) out[k] = sendApart(id, v, next);
  return out;
}

/** Characters in one text of a message: short enough that joining it takes no large block. */
const RUN_CHARS = 32_768;

/**
 * Collects the pieces of a long text for the page: joined into texts of
 * about 32K characters, about 256K characters per message. The page joins
 * each message's texts into one, so it holds a few large texts rather than
 * thousands of small ones its garbage collector would copy about; a large
 * text is made there, while this worker goes on, and not here, where taking
 * large blocks of fresh memory would hold up the job.
 */
class Outbox {
  private texts: string[] = [];
  private run: string[] = [];
  private runSize = 0;
  /** Characters collected since the last `take`. */
  size = 0;

  add(piece: string): void {
    this.run.push(piece);
    this.runSize += piece.length;
    this.size += piece.length;
    if (this.runSize >= RUN_CHARS) this.close();
  }

  private close(): void {
    if (this.run.length === 0) return;
    this.texts.push(this.run.length === 1 ? this.run[0]! : this.run.join(''));
    this.run = [];
    this.runSize = 0;
  }

  take(): string[] {
    this.close();
    const texts = this.texts;
    this.texts = [];
    this.size = 0;
    return texts;
  }
}

/**
 * Sends the parts of a job's text ahead, about 256K characters of them per
 * message, so the page receives them while the job goes on and the worker
 * does not hold them.
 */
function sender(id: number): { send: SendAhead; flush(): void } {
  let next = 0;
  let first = 0;
  let ends: number[] = [];
  let size = 0;
  const out = new Outbox();
  const flush = () => {
    if (ends.length > 0) scope.postMessage({ type: 'parts', id, first, texts: out.take(), ends });
    first = next;
    ends = [];
    size = 0;
  };
  const send = (pieces: string[]) => {
    const ref = next++;
    for (const piece of pieces) {
      out.add(piece);
      size += piece.length;
    }
    ends.push(size);
    if (size >= TEXT_CHUNK) flush();
    return `\u0000${ref}\u0000`;
  };
  return { send, flush };
}

scope.onmessage = (event) => {
  const message = event.data;
  if (message.type === 'bundle') {
    const bundles = staged.get(message.id) ?? new Map<number, Bundle>();
    bundles.set(message.slot, message.bundle);
    staged.set(message.id, bundles);
    return;
  }
  if (message.type === 'nodes') {
    const nodes = staged.get(message.id)?.get(message.slot)?.nodes;
    if (nodes) for (const node of message.nodes) nodes.push(node);
    return;
  }
  if (message.type === 'text') {
    const texts = stagedTexts.get(message.id) ?? new Map<number, string[]>();
    texts.set(message.slot, [...(texts.get(message.slot) ?? []), message.text]);
    stagedTexts.set(message.id, texts);
    return;
  }
  const bundles = staged.get(message.id) ?? new Map<number, Bundle>();
  const texts = stagedTexts.get(message.id) ?? new Map<number, string[]>();
  staged.delete(message.id);
  stagedTexts.delete(message.id);
  const ahead = sender(message.id);
  const reply = runJob({ id: message.id, job: message.job, args: restore(message.args, bundles, texts) as unknown[] }, ahead.send);
  ahead.flush();
  if ('error' in reply) scope.postMessage({ type: 'error', id: message.id, error: reply.error });
  else scope.postMessage({ type: 'done', id: message.id, ok: sendApart(message.id, reply.ok, { slot: 0 }) });
};
