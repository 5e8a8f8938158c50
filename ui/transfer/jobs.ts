// The heavy pure work of imports and exports, as one table of jobs the module
// worker runs (and the page runs itself where no worker can be made).
import type { Bundle } from '../shell/documents';
import { exportPostmanCollection } from './postman';
import { previewImport } from './preview';
import type { ImportPreview } from './preview';
import { renderOpenApiPieces } from './openapiExport';
import type { ExportOptions, ExportReport } from './openapiExport';
import type { ImportIssue } from './read';
import { jsonPieces } from './jsonPieces';
import { exportWorkspace } from './workspace';

/**
 * A long text as the flat pieces it was written in. It leaves the worker a
 * few pieces at a time and reaches the page as one text, so the worker never
 * joins a document of many megabytes only to cut it up again.
 */
export class TextPieces {
  /** `placed`: parts of the text went ahead (see `SendAhead`) and marks stand in their place. */
  constructor(
    readonly pieces: readonly string[],
    readonly placed = false,
  ) {}
}

/**
 * Sends a part of a long text ahead of the job's result and answers the mark
 * that stands in its place: "\u0000", the part's number, "\u0000". The texts
 * that use it never hold a raw U+0000 of their own (their writers escape
 * it), so a mark cannot be mistaken.
 */
export type SendAhead = (pieces: string[]) => string;

/** The text with every mark replaced by the part it stands for. */
export function withParts(text: string, part: (ref: number) => string): string {
  if (!text.includes('\u0000')) return text;
  const segments = text.split('\u0000');
  let out = '';
  for (let i = 0; i < segments.length; i++) out += i % 2 === 0 ? segments[i]! : part(Number(segments[i]));
  return out;
}

/** What the page receives for a job's result: every `TextPieces` as its text. */
export type Delivered<T> = T extends TextPieces
  ? string
  : T extends readonly (infer U)[]
    ? Delivered<U>[]
    : T extends object
      ? { [K in keyof T]: Delivered<T[K]> }
      : T;

/**
 * The result with every `TextPieces` joined into its text, as the page
 * receives it. Pieces stand as a result, an entry of a list result, or a
 * member of either.
 */
export function delivered<T>(value: T): Delivered<T> {
  if (value instanceof TextPieces) return value.pieces.join('') as Delivered<T>;
  if (Array.isArray(value)) return value.map((v: unknown) => (Array.isArray(v) ? v : delivered(v))) as Delivered<T>;
  if (typeof value !== 'object' || value === null) return value as Delivered<T>;
  const record = value as Record<string, unknown>;
  if (!Object.values(record).some((v) => v instanceof TextPieces)) return value as Delivered<T>;
  const out: Record<string, unknown> = { ...record };
  for (const [k, v] of Object.entries(record)) if (v instanceof TextPieces) out[k] = v.pieces.join('');
  return out as Delivered<T>;
}

/** One collection written as a Postman file. */
export interface PostmanFile {
  collectionId: string;
  name: string;
  text: string;
  warnings: ImportIssue[];
}

/** The long lists of a workspace file and of a Postman collection. */
const WORKSPACE_LISTS: ReadonlySet<string> = new Set(['projects', 'nodes']);
const POSTMAN_LISTS: ReadonlySet<string> = new Set(['item']);

/** A file's text: the value as 2-space JSON and a final line feed, in pieces. */
function fileText(value: unknown, lists: ReadonlySet<string>): TextPieces {
  const pieces = jsonPieces(value, 2, lists) ?? [];
  pieces.push('\n');
  return new TextPieces(pieces);
}

export const transferJobs = {
  preview: (text: string, name?: string): ImportPreview => previewImport(text, name),
  /** `ahead`, where the job runs in the worker: each operation's text is sent on as soon as it is written. */
  openapi: (bundle: Bundle, options: ExportOptions, format: 'yaml' | 'json', ahead?: SendAhead): { text: TextPieces; report: ExportReport } => {
    if (!ahead) {
      const { pieces, report } = renderOpenApiPieces(bundle, options, format);
      return { text: new TextPieces(pieces), report };
    }
    const { pieces, report } = renderOpenApiPieces(bundle, options, format, (operation) => [ahead(operation)]);
    return { text: new TextPieces(pieces, true), report };
  },
  workspace: (bundles: Bundle[], time?: string): TextPieces => fileText(exportWorkspace(bundles, time), WORKSPACE_LISTS),
  /** Every collection of the bundle, in bundle order: the bundle crosses to the worker once for all of them. */
  postman: (bundle: Bundle): Array<Omit<PostmanFile, 'text'> & { text: TextPieces }> =>
    bundle.nodes
      .filter((node) => node.kind === 'collection')
      .map((node) => {
        const { collection, warnings } = exportPostmanCollection(bundle, node.id);
        return { collectionId: node.id, name: node.name, text: fileText(collection, POSTMAN_LISTS), warnings };
      }),
};

export type TransferJobs = typeof transferJobs;
export type JobName = keyof TransferJobs;

export interface JobRequest {
  id: number;
  job: JobName;
  args: unknown[];
}

export type JobReply = { id: number; ok: unknown } | { id: number; error: string };

/** Runs one job message; never throws. `ahead`: where a job may send parts of a long text ahead of its result. */
export function runJob(request: JobRequest, ahead?: SendAhead): JobReply {
  try {
    const fn = transferJobs[request.job] as (...args: unknown[]) => unknown;
    if (typeof fn !== 'function') return { id: request.id, error: `unknown job ${String(request.job)}` };
    const args = request.job === 'openapi' ? [...request.args.slice(0, 3), ahead] : request.args;
    return { id: request.id, ok: fn(...args) };
  } catch (err) {
    return { id: request.id, error: err instanceof Error ? err.message : String(err) };
  }
}
