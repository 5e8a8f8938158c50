// What the command palette lists: its groups, each item's search value, and
// the ranking of a query against them (cmdk's own fuzzy score).
import { defaultFilter } from 'cmdk';
import type { Environment, Node, Project, RequestNode } from '../documents';
import { nodeAncestors } from '../workspace/selectors';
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

export function requestValue(node: RequestNode, path: string): string {
  return [node.name, node.data?.method ?? '', node.data?.url ?? '', path, node.id].join(' ');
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
  for (const node of Object.values(nodes)) {
    if (node.kind !== 'request') continue;
    const path = folderPath(nodes, node.id);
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
    if (node?.kind === 'request') recent.push({ group: 'Recent', value: `recent ${node.name} ${node.id}`, node });
  }
  if (recent.length > 0) sections.push({ group: 'Recent', entries: recent });
  if (requests.length > 0) sections.push({ group: 'Requests', entries: requests });
  if (input.mode === 'all') {
    sections.push({
      group: 'Commands',
      entries: input.commands.map((label) => ({ group: 'Commands', value: label, command: label })),
    });
    if (input.environments.length > 0) {
      sections.push({
        group: 'Switch environment',
        entries: input.environments.map((environment) => ({
          group: 'Switch environment',
          value: `environment ${environment.name} ${environment.kind}`,
          environment,
        })),
      });
    }
    if (input.projects.length >= 2) {
      sections.push({
        group: 'Switch project',
        entries: input.projects
          .filter((p) => p.id !== input.projectId)
          .map((project) => ({ group: 'Switch project', value: `project ${project.name}`, project })),
      });
    }
  }
  return sections;
}

export type Score = (value: string, search: string) => number;

/**
 * The sections a query shows: without a query everything in order; with one,
 * the items scoring above 0, best first within each group, the groups ordered
 * by their best item, and no Recent group.
 */
export function rankSections(sections: PaletteSection[], query: string, score: Score = defaultFilter): PaletteSection[] {
  if (query === '') return sections;
  const ranked: Array<{ section: PaletteSection; best: number }> = [];
  for (const section of sections) {
    if (section.group === 'Recent') continue;
    const scored: Array<{ entry: PaletteEntry; score: number }> = [];
    for (const entry of section.entries) {
      const s = score(entry.value.trim(), query);
      if (s > 0) scored.push({ entry, score: s });
    }
    if (scored.length === 0) continue;
    scored.sort((a, b) => b.score - a.score);
    ranked.push({ section: { group: section.group, entries: scored.map((x) => x.entry) }, best: scored[0]!.score });
  }
  ranked.sort((a, b) => b.best - a.best);
  return ranked.map((r) => r.section);
}
