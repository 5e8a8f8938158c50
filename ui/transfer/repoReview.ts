// The review of a repository plan: its rows, the filter, the summary and the
// texts the repository import panel shows. Pure functions; the panel is a
// thin shell around them.
import { ENVIRONMENT_KIND_LABELS } from '../shell/documents';
import type { RepoEndpoint, RepoPlan } from '../workers/importer';

/** The table shows at most this many matching rows. */
export const ROW_LIMIT = 400;

export const METHOD_CHOICES = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'];

export interface ReviewRow {
  ep: RepoEndpoint;
  included: boolean;
  open: boolean;
}

export type RowChange = Partial<Pick<ReviewRow, 'included' | 'open'>> & {
  ep?: Partial<Pick<RepoEndpoint, 'method' | 'path' | 'name' | 'group'>>;
};

export function rowsFromPlan(plan: RepoPlan): ReviewRow[] {
  return plan.endpoints.map((ep) => ({ ep: { ...ep }, included: true, open: false }));
}

/** One row changed: `included`, `open` and the changed fields of its endpoint merged in. */
export function changeRow(rows: readonly ReviewRow[], index: number, change: RowChange): ReviewRow[] {
  return rows.map((row, i) => (i === index ? { ...row, ...change, ep: { ...row.ep, ...change.ep } } : row));
}

export function setAllIncluded(rows: readonly ReviewRow[], included: boolean): ReviewRow[] {
  return rows.map((row) => ({ ...row, included }));
}

/** Indexes of the rows whose name, path and group hold the trimmed filter, any case. */
export function matchingRows(rows: readonly ReviewRow[], filter: string): number[] {
  const needle = filter.trim().toLowerCase();
  const out: number[] = [];
  rows.forEach((row, index) => {
    if (needle === '' || `${row.ep.name} ${row.ep.path} ${row.ep.group}`.toLowerCase().includes(needle)) out.push(index);
  });
  return out;
}

/** A row's name is carried whole in its controls' labels up to this many characters. */
export const LABEL_MAX_CHARS = 120;

/**
 * The row's name as the labels of its controls ("Path of …") carry it: whole
 * when short, else its first `LABEL_MAX_CHARS` characters and "…". A name can
 * be a path of many kilobytes; a label that long is of no use read aloud, and
 * setting it on the row's seven controls doubles the time the review takes to
 * draw. The fields themselves keep the whole value.
 */
export function rowLabel(name: string): string {
  if (name.length <= LABEL_MAX_CHARS) return name;
  // Never end on the first half of a surrogate pair.
  const end = /[\uD800-\uDBFF]/.test(name.charAt(LABEL_MAX_CHARS - 1)) ? LABEL_MAX_CHARS - 1 : LABEL_MAX_CHARS;
  return `${name.slice(0, end)}…`;
}

/** The choices of the method field: the usual methods and the row's own. */
export function methodChoices(method: string): string[] {
  return METHOD_CHOICES.includes(method) ? METHOD_CHOICES : [...METHOD_CHOICES, method];
}

/** The project name for a folder: its last path segment, else "Imported API". */
export function projectNameOf(folder: string): string {
  const segments = folder.split(/[/\\]/).filter((segment) => segment !== '');
  return segments[segments.length - 1] ?? 'Imported API';
}

export function fileNameOf(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

export const CONFIDENCE_LABELS: Record<RepoEndpoint['confidence'], string> = {
  confirmed: 'Confirmed',
  inferred: 'Inferred',
  unknown: 'Unknown',
};

/** The summary: label and value per line. */
export function summaryLines(plan: RepoPlan, rows: readonly ReviewRow[]): [string, string][] {
  const count = (confidence: RepoEndpoint['confidence']) => plan.endpoints.filter((e) => e.confidence === confidence).length;
  const selected = rows.filter((row) => row.included).length;
  return [
    ['Endpoints', `${plan.endpoints.length} (${selected} selected)`],
    ['Confidence', `${count('confirmed')} confirmed, ${count('inferred')} inferred, ${count('unknown')} unknown`],
    ['Clients', plan.clients.length > 0 ? plan.clients.map((c) => `${c.kind} (${fileNameOf(c.file)})`).join(', ') : 'None detected'],
    ['Auth', plan.auth.kind === 'bearer' ? 'Bearer token (from an interceptor)' : 'None detected'],
    ['Headers', plan.headers.length > 0 ? plan.headers.map((h) => h.key).join(', ') : 'None detected'],
    ['Duplicates', plan.duplicates.length > 0 ? `${plan.duplicates.length} endpoints seen at several call sites` : 'None'],
  ];
}

/** "Production (Production) base_url: https://…" */
export function environmentLine(env: RepoPlan['environments'][number]): string {
  return `${env.name} (${ENVIRONMENT_KIND_LABELS[env.kind]}) base_url: ${env.baseUrl === '' ? 'not in source' : env.baseUrl}`;
}

/** "{file}:{line}" with " (via {site})" for a call reached through a wrapper. */
export function sourceLine(source: RepoEndpoint['sources'][number]): string {
  return `${source.file}:${source.line}${source.via !== undefined ? ` (via ${source.via})` : ''}`;
}

export function importedText(requests: number, mode: 'new' | 'merge'): string {
  return `Imported ${requests} requests${mode === 'new' ? ' as a new project' : ' into the current project'}.`;
}
