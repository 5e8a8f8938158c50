// What the command palette lists: its groups, each item's search value, and
// the ranking of a query against them (cmdk's fuzzy score).
import type { Environment, Node, Project, RequestNode } from '../documents';
import { nodeAncestors } from '../workspace/selectors';
import { commandScore, commandScoreOf, mayScore, scoreForm } from './commandScore';
import type { PaletteMode } from './paletteStore';

export type PaletteGroup = 'Recent' | 'Requests' | 'Commands' | 'Switch environment' | 'Switch project';

export type PaletteEntry =
  | { group: 'Recent' | 'Requests'; value: string; node: RequestNode; hint?: string }
  | { group: 'Commands'; value: string; command: string }
  | { group: 'Switch environment'; value: string; environment: Environment }
  | { group: 'Switch project'; value: string; project: Project };

export interface PaletteSection {
  group: PaletteGroup;
  entries: PaletteEntry[];
}

/** How many recently opened requests the palette offers. */
export const RECENT_SHOWN = 6;

/** The names of a node's ancestors from its collection down to its parent, joined by " / ". */
export function folderPath(nodes: Record<string, Node>, id: string): string {
  return nodeAncestors(nodes, id)
    .map((n) => n.name)
    .join(' / ');
}

/** A request's search value (trimmed, as cmdk keeps item values). */
export function requestValue(node: RequestNode, path: string): string {
  return [node.name, node.data?.method ?? '', node.data?.url ?? '', path, node.id].join(' ').trim();
}

export interface PaletteInput {
  mode: PaletteMode;
  nodes: Record<string, Node>;
  /** The open project's recent request ids, newest first. */
  recent: string[];
  environments: Environment[];
  projects: Project[];
  projectId: string | null;
  /** The command labels shown now, in order. */
  commands: string[];
}

/** The request nodes in the workspace store's order, each with its folder path. */
export function requestEntries(nodes: Record<string, Node>): PaletteEntry[] {
  const out: PaletteEntry[] = [];
  // Requests of one folder share its path: each folder's is worked out once.
  const paths = new Map<string | null, string>();
  for (const node of Object.values(nodes)) {
    if (node.kind !== 'request') continue;
    const parentId = node.parentId ?? null;
    let path = paths.get(parentId);
    if (path === undefined) {
      path = folderPath(nodes, node.id);
      paths.set(parentId, path);
    }
    out.push({ group: 'Requests', value: requestValue(node, path), node, hint: path });
  }
  return out;
}

/** The groups of the palette with an empty query, in their order; empty groups are left out. */
export function paletteSections(input: PaletteInput, requests: PaletteEntry[] = requestEntries(input.nodes)): PaletteSection[] {
  const sections: PaletteSection[] = [];
  const recent: PaletteEntry[] = [];
  for (const id of input.recent.slice(0, RECENT_SHOWN)) {
    const node = input.nodes[id];
    if (node?.kind === 'request') recent.push({ group: 'Recent', value: `recent ${node.name} ${node.id}`.trim(), node });
  }
  if (recent.length > 0) sections.push({ group: 'Recent', entries: recent });
  if (requests.length > 0) sections.push({ group: 'Requests', entries: requests });
  if (input.mode === 'all') {
    sections.push({
      group: 'Commands',
      entries: input.commands.map((label) => ({ group: 'Commands', value: label.trim(), command: label })),
    });
    if (input.environments.length > 0) {
      sections.push({
        group: 'Switch environment',
        entries: input.environments.map((environment) => ({
          group: 'Switch environment',
          value: `environment ${environment.name} ${environment.kind}`.trim(),
          environment,
        })),
      });
    }
    if (input.projects.length >= 2) {
      sections.push({
        group: 'Switch project',
        entries: input.projects
          .filter((p) => p.id !== input.projectId)
          .map((project) => ({ group: 'Switch project', value: `project ${project.name}`.trim(), project })),
      });
    }
  }
  return sections;
}

export type Score = (value: string, search: string) => number;

/** The entries of one list that score above 0, in list order: their places in the list and their scores. */
interface Scored {
  at: Int32Array;
  score: Float64Array;
}

/** Scores the entries of a list at `candidates` (every entry without), keeping those above 0. */
function scoreList(length: number, candidates: Int32Array | null, score: (at: number) => number): Scored {
  const count = candidates ? candidates.length : length;
  const at = new Int32Array(count);
  const scores = new Float64Array(count);
  let kept = 0;
  for (let k = 0; k < count; k++) {
    const place = candidates ? candidates[k]! : k;
    const s = score(place);
    if (s > 0) {
      at[kept] = place;
      scores[kept++] = s;
    }
  }
  return { at: at.subarray(0, kept), score: scores.subarray(0, kept) };
}

/**
 * The order of `scores`, best first, equal scores in their own order: the
 * distinct scores are sorted as plain numbers and each item counted into its
 * score's place, which beats sorting the items with a comparison function.
 */
export function bestFirst(scores: Float64Array): Int32Array {
  const count = scores.length;
  const distinct = scores.slice().sort();
  let d = 0;
  for (let k = 0; k < count; k++) if (k === 0 || distinct[k] !== distinct[d - 1]) distinct[d++] = distinct[k]!;
  // Each item's place among the distinct scores, best first.
  const rank = new Int32Array(count);
  const starts = new Int32Array(d + 1);
  for (let k = 0; k < count; k++) {
    const s = scores[k]!;
    let lo = 0;
    let hi = d - 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (distinct[mid]! < s) lo = mid + 1;
      else hi = mid;
    }
    const r = d - 1 - lo;
    rank[k] = r;
    starts[r + 1]!++;
  }
  for (let r = 0; r < d; r++) starts[r + 1]! += starts[r]!;
  const order = new Int32Array(count);
  for (let k = 0; k < count; k++) order[starts[rank[k]!]!++] = k;
  return order;
}

/** Best first within each group (ties in list order), the groups by their best item. */
function arrange(sections: PaletteSection[], scored: Array<Scored | null>): PaletteSection[] {
  const ranked: Array<{ section: PaletteSection; best: number }> = [];
  sections.forEach((section, i) => {
    const list = scored[i];
    if (section.group === 'Recent' || !list || list.at.length === 0) return;
    const order = bestFirst(list.score);
    const entries = new Array<PaletteEntry>(order.length);
    for (let k = 0; k < order.length; k++) entries[k] = section.entries[list.at[order[k]!]!]!;
    ranked.push({ section: { group: section.group, entries }, best: list.score[order[0]!]! });
  });
  ranked.sort((a, b) => b.best - a.best);
  return ranked.map((r) => r.section);
}

/**
 * The sections a query shows: without a query everything in order; with one,
 * the items scoring above 0, best first within each group, the groups ordered
 * by their best item, and no Recent group.
 */
export function rankSections(sections: PaletteSection[], query: string, score: Score = commandScore): PaletteSection[] {
  if (query === '') return sections;
  return arrange(
    sections,
    sections.map(({ entries }) => scoreList(entries.length, null, (at) => score(entries[at]!.value, query))),
  );
}

/**
 * `rankSections` over fixed sections for query after query, as they are
 * typed. An item that scores 0 for a query also scores 0 for every longer
 * query that begins with it, so a longer query scores only the items the
 * shorter one kept; the results are the same as ranking from scratch.
 */
export function sectionRanker(sections: PaletteSection[], score?: Score): (query: string) => PaletteSection[] {
  const lists = sections.map((s) => s.entries);
  // With cmdk's score, each item's compared form is made once for all queries.
  const forms = score ? null : lists.map((list) => list.map((entry) => scoreForm(entry.value)));
  // The positions of the items each earlier query kept, per list.
  const kept = new Map<string, Int32Array[]>();
  return (query) => {
    if (query === '') return sections;
    let base: Int32Array[] | null = null;
    let baseLength = -1;
    for (const [q, candidates] of kept) {
      if (q.length > baseLength && query.startsWith(q)) {
        base = candidates;
        baseLength = q.length;
      }
    }
    const lowerQuery = scoreForm(query);
    // The Recent group is not shown while a query is typed.
    const scored = lists.map((list, i) =>
      sections[i]!.group === 'Recent'
        ? null
        : scoreList(
            list.length,
            base?.[i] ?? null,
            forms
              ? (at) => {
                  const form = forms[i]![at]!;
                  return mayScore(form, query, lowerQuery) ? commandScoreOf(list[at]!.value, form, query, lowerQuery) : 0;
                }
              : (at) => score!(list[at]!.value, query),
          ),
    );
    const keptNow = scored.map((list) => list?.at ?? new Int32Array(0));
    kept.delete(query);
    kept.set(query, keptNow);
    if (kept.size > 32) kept.delete(kept.keys().next().value!);
    return arrange(sections, scored);
  };
}
