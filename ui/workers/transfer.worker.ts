// The module worker of imports and exports: previews, workspace and Postman
// files and OpenAPI documents are built here, off the page's thread. Bundles
// arrive and leave a chunk of nodes at a time.
import { runJob } from '../transfer/jobs';
import { BUNDLE_SLOT, NODE_CHUNK, TEXT_CHUNK, TEXT_SLOT } from '../transfer/workerProtocol';
import type { FromWorker, ToWorker } from '../transfer/workerProtocol';
import type { Bundle } from '../shell/documents';

const scope = self as unknown as { onmessage: ((e: MessageEvent<ToWorker>) => void) | null; postMessage(v: FromWorker): void };
const staged = new Map<number, Map<number, Bundle>>();

function restore(value: unknown, bundles: Map<number, Bundle>): unknown {
  if (Array.isArray(value)) return value.map((v) => restore(v, bundles));
  if (typeof value === 'object' && value !== null && typeof (value as Record<string, unknown>)[BUNDLE_SLOT] === 'number') {
    return bundles.get((value as Record<string, number>)[BUNDLE_SLOT]!);
  }
  return value;
}

/** Sends the nodes of every bundle in the result apart and leaves a slot in their place. */
function sendApart(id: number, value: unknown, next: { slot: number }): unknown {
  if (typeof value === 'string' && value.length > TEXT_CHUNK) {
    const slot = next.slot++;
    for (let i = 0; i < value.length; i += TEXT_CHUNK) scope.postMessage({ type: 'text', id, slot, text: value.slice(i, i + TEXT_CHUNK) });
    return { [TEXT_SLOT]: slot };
  }
  if (Array.isArray(value)) return value.map((v) => sendApart(id, v, next));
  if (typeof value !== 'object' || value === null) return value;
  const record = value as Record<string, unknown>;
  if ('project' in record && Array.isArray(record.nodes)) {
    const slot = next.slot++;
    const nodes = record.nodes as Bundle['nodes'];
    for (let i = 0; i < nodes.length; i += NODE_CHUNK) scope.postMessage({ type: 'nodes', id, slot, nodes: nodes.slice(i, i + NODE_CHUNK) });
    const { nodes: _nodes, ...rest } = record;
    return { ...rest, [BUNDLE_SLOT]: slot };
  }
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(record)) out[k] = sendApart(id, v, next);
  return out;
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
    staged.get(message.id)?.get(message.slot)?.nodes.push(...message.nodes);
    return;
  }
  const bundles = staged.get(message.id) ?? new Map<number, Bundle>();
  staged.delete(message.id);
  const reply = runJob({ id: message.id, job: message.job, args: restore(message.args, bundles) as unknown[] });
  if ('error' in reply) scope.postMessage({ type: 'error', id: message.id, error: reply.error });
  else scope.postMessage({ type: 'done', id: message.id, ok: sendApart(message.id, reply.ok, { slot: 0 }) });
};
