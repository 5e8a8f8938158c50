// The heavy pure work of imports and exports, as one table of jobs the module
// worker runs (and the page runs itself where no worker can be made).
import type { Bundle } from '../shell/documents';
import { exportPostmanCollection } from './postman';
import { previewImport } from './preview';
import type { ImportPreview } from './preview';
import { renderOpenApi } from './openapiExport';
import type { ExportOptions, ExportReport } from './openapiExport';
import type { ImportIssue } from './read';
import { exportWorkspace } from './workspace';

export const transferJobs = {
  preview: (text: string, name?: string): ImportPreview => previewImport(text, name),
  openapi: (bundle: Bundle, options: ExportOptions, format: 'yaml' | 'json'): { text: string; report: ExportReport } =>
    renderOpenApi(bundle, options, format),
  workspace: (bundles: Bundle[], time?: string): string => `${JSON.stringify(exportWorkspace(bundles, time), null, 2)}\n`,
  postman: (bundle: Bundle, collectionId?: string): { text: string; warnings: ImportIssue[] } => {
    const { collection, warnings } = exportPostmanCollection(bundle, collectionId);
    return { text: `${JSON.stringify(collection, null, 2)}\n`, warnings };
  },
};

export type TransferJobs = typeof transferJobs;
export type JobName = keyof TransferJobs;

export interface JobRequest {
  id: number;
  job: JobName;
  args: unknown[];
}

export type JobReply = { id: number; ok: unknown } | { id: number; error: string };

/** Runs one job message; never throws. */
export function runJob(request: JobRequest): JobReply {
  try {
    const fn = transferJobs[request.job] as (...args: unknown[]) => unknown;
    if (typeof fn !== 'function') return { id: request.id, error: `unknown job ${String(request.job)}` };
    return { id: request.id, ok: fn(...request.args) };
  } catch (err) {
    return { id: request.id, error: err instanceof Error ? err.message : String(err) };
  }
}
