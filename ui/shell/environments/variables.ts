// What the variable editors tell the user about their rows: problems, which
// requests use each variable, and which scopes it overrides.
import type { Node, VariableRow } from '../documents';
import { escapeRegExp } from '../../execution/mask';
import type { ScopeName, VariableScope } from '../../execution/scope';
import { nodeAncestors } from '../workspace';

export interface RowProblem {
  /** The row's place, counted from 0. */
  index: number;
  message: string;
}

const SPACE_OR_BRACE = /[\s{}]/;

/** At most one problem per row, in row order. */
export function variableProblems(rows: readonly VariableRow[]): RowProblem[] {
  const enabledCount = new Map<string, number>();
  for (const row of rows) {
    if (row.enabled && row.key !== '') enabledCount.set(row.key, (enabledCount.get(row.key) ?? 0) + 1);
  }
  const problems: RowProblem[] = [];
  rows.forEach((row, index) => {
    if (row.key === '') problems.push({ index, message: 'Key is empty, so this row is ignored' });
    else if (SPACE_OR_BRACE.test(row.key)) {
      problems.push({ index, message: `"${row.key}" has spaces or braces, so {{${row.key}}} can't resolve` });
    } else if (row.enabled && (enabledCount.get(row.key) ?? 0) > 1) {
      problems.push({ index, message: `"${row.key}" is defined more than once; only the first enabled row is used` });
    }
  });
  return problems;
}

/** The keys worth showing usage for: enabled, non-empty, referable; each once, in order. */
export function usageKeys(rows: readonly VariableRow[]): string[] {
  const keys: string[] = [];
  for (const row of rows) {
    if (!row.enabled || row.key === '' || SPACE_OR_BRACE.test(row.key) || keys.includes(row.key)) continue;
    keys.push(row.key);
  }
  return keys;
}

/** A node's name after its ancestors' names, joined by " / ". */
export function nodePathLabel(nodes: Record<string, Node>, id: string): string {
  const node = nodes[id];
  if (!node) return '';
  return [...nodeAncestors(nodes, id).map((n) => n.name), node.name].join(' / ');
}

export interface RequestText {
  label: string;
  /** The request's stored data as JSON text. */
  text: string;
}

/** The project's requests in store order, each with its label and its data as JSON text. */
export function requestTexts(nodes: Record<string, Node>): RequestText[] {
  const out: RequestText[] = [];
  for (const node of Object.values(nodes)) {
    if (node.kind !== 'request') continue;
    out.push({ label: nodePathLabel(nodes, node.id), text: JSON.stringify(node.data) ?? '' });
  }
  return out;
}

/** The labels of the requests that reference `{{key}}` (blanks inside the braces allowed). */
export function variableUsage(key: string, requests: readonly RequestText[]): string[] {
  // The key as it is written inside JSON text, then made literal for the pattern.
  const written = JSON.stringify(key).slice(1, -1);
  const pattern = new RegExp(`\\{\\{\\s*${escapeRegExp(written)}\\s*\\}\\}`);
  return requests.filter((r) => pattern.test(r.text)).map((r) => r.label);
}

export function usageText(labels: readonly string[]): string {
  if (labels.length === 0) return 'Not used by any request';
  const more = labels.length > 3 ? ` and ${labels.length - 3} more` : '';
  return `Used by ${labels.slice(0, 3).join(', ')}${more}`;
}

export const SHADOW_SCOPE_LABELS: Readonly<Record<ScopeName, string>> = {
  runtime: 'Runtime',
  environment: 'Environment',
  collection: 'Collection',
  project: 'Project',
  global: 'Globals',
};

/** Which other scopes a key overrides, or which scope overrides it; undefined when only one scope defines it. */
export function shadowNote(scope: VariableScope, key: string, own: ScopeName): string | undefined {
  const defined = scope.explain(key).defined;
  if (defined.length < 2) return undefined;
  const [winner] = defined;
  if (winner === own) {
    return `Overrides ${defined
      .filter((s) => s !== own)
      .map((s) => SHADOW_SCOPE_LABELS[s])
      .join(', ')}`;
  }
  return `Overridden by ${SHADOW_SCOPE_LABELS[winner!]}`;
}
