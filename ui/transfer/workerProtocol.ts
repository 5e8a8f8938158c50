// The messages between the page and the transfer worker. A bundle crosses as
// its project and environments first, then its nodes a chunk at a time; in
// the job's arguments and result it stands as a slot number. Nodes coming
// back are sent as the JSON text of each chunk, which the page reads back
// faster than the same nodes cloned member by member (going out, cloning is
// the faster way).
import type { Bundle, Node } from '../shell/documents';
import type { JobName } from './jobs';

/** Nodes per message from the page. */
export const NODE_CHUNK = 50;
/** About how many characters of JSON of nodes the worker puts in one message. */
export const NODE_CHUNK_CHARS = 200_000;
/** About how many characters of a long text go in one message (each way). */
export const TEXT_CHUNK = 1 << 18;
/** The member that stands for a bundle sent apart. */
export const BUNDLE_SLOT = '__transferBundleSlot';
/** The member that stands for a text sent apart. */
export const TEXT_SLOT = '__transferTextSlot';

export type ToWorker =
  | { type: 'bundle'; id: number; slot: number; bundle: Bundle }
  | { type: 'text'; id: number; slot: number; text: string }
  | { type: 'nodes'; id: number; slot: number; nodes: Node[] }
  | { type: 'run'; id: number; job: JobName; args: unknown[] };

export type FromWorker =
  | { type: 'nodes'; id: number; slot: number; json: string }
  /** `placed`: the text holds marks of parts sent ahead. */
  | { type: 'text'; id: number; slot: number; texts: string[]; placed: boolean }
  /** Parts of a long text sent ahead of the result: in the joined `texts`, part `first + i` ends at `ends[i]`. */
  | { type: 'parts'; id: number; first: number; texts: string[]; ends: number[] }
  | { type: 'done'; id: number; ok: unknown }
  | { type: 'error'; id: number; error: string };
