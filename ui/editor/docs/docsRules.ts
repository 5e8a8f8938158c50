// The API docs view's rules apart from the page: the searchable list of
// collections, folders and requests, the node a page shows, and what a
// request inherits (its auth chain and effective headers, each with where it
// comes from).
import { effectiveAuth, mergeHeaders } from '../../execution';
import type { AuthConfig, Node, Project, RequestNode, RequestSource, VariableRow } from '../../shell/documents';
import { childIndex, nodeAncestors } from '../../shell/workspace';

export interface DocsRowData {
  node: Node;
  /** 0 for a collection. */
  depth: number;
  /** The node's children, whatever the search. */
  childCount: number;
}

function searchText(node: Node): string {
  const url = node.kind === 'request' ? (node.data?.url ?? '') : '';
  return `${node.name}\n${url}\n${node.data?.description ?? ''}`.toLowerCase();
}

/**
 * The listed rows, depth first from the collections. With a search, a node is
 * listed when it matches or something below it does, and only listed
 * containers are entered.
 */
export function docsRows(nodes: Record<string, Node>, search: string): DocsRowData[] {
  const q = search.trim().toLowerCase();
  const index = childIndex(nodes);
  const seen = new Set<string>();
  const visit = (node: Node, depth: number): DocsRowData[] => {
    if (seen.has(node.id)) return [];
    seen.add(node.id);
    const children = node.kind === 'request' ? [] : (index.get(node.id) ?? []);
    const below: DocsRowData[] = [];
    for (const child of children) below.push(...visit(child, depth + 1));
    const listed = q === '' || below.length > 0 || searchText(node).includes(q);
    return listed ? [{ node, depth, childCount: children.length }, ...below] : [];
  };
  const rows: DocsRowData[] = [];
  for (const top of index.get(null) ?? []) rows.push(...visit(top, 0));
  return rows;
}

/** The node a page shows: the shared selection when it exists, else the first listed request. */
export function shownNode(nodes: Record<string, Node>, rows: readonly DocsRowData[], selectedId: string | null): Node | undefined {
  if (selectedId !== null && nodes[selectedId]) return nodes[selectedId];
  return rows.find((r) => r.node.kind === 'request')?.node;
}

export interface ChainEntry {
  kind: 'request' | 'folder' | 'collection' | 'project';
  /** "{kind} “{name}”". */
  label: string;
  auth: AuthConfig;
  headers: VariableRow[];
}

const INHERIT: AuthConfig = { type: 'inherit' };

/** The request, its parents up to the collection, then the project, each with its auth and headers. */
export function authChain(nodes: Record<string, Node>, request: RequestNode, project: Project | undefined): ChainEntry[] {
  const chain: ChainEntry[] = [
    { kind: 'request', label: `request “${request.name}”`, auth: request.data?.auth ?? INHERIT, headers: request.data?.headers ?? [] },
  ];
  for (const parent of nodeAncestors(nodes, request.id).reverse()) {
    if (parent.kind === 'request') continue;
    chain.push({ kind: parent.kind, label: `${parent.kind} “${parent.name}”`, auth: parent.data?.auth ?? INHERIT, headers: parent.data?.headers ?? [] });
  }
  if (project) {
    chain.push({ kind: 'project', label: `project “${project.name}”`, auth: project.data?.auth ?? INHERIT, headers: project.data?.headers ?? [] });
  }
  return chain;
}

export interface DocHeader {
  key: string;
  value: string;
  source: 'Request' | 'Inherited';
}

/** The effective headers, the nearest definition of a name winning, each marked by where it comes from. */
export function effectiveDocHeaders(chain: readonly ChainEntry[]): DocHeader[] {
  const own = new Set(
    (chain[0]?.headers ?? []).filter((r) => r && r.enabled && r.key).map((r) => r.key.toLowerCase()),
  );
  return mergeHeaders(chain.map((e) => e.headers)).map((r) => ({
    key: r.key,
    value: r.value,
    source: own.has(r.key.toLowerCase()) ? 'Request' : 'Inherited',
  }));
}

/** "{label}", plus " · from {entry}" when some level of the chain sets an auth. */
export function authText(chain: readonly ChainEntry[], label: (auth: AuthConfig) => string): string {
  const from = chain.find((e) => e.auth && e.auth.type !== 'inherit');
  const effective = effectiveAuth(chain.map((e) => e.auth));
  return from ? `${label(effective)} · from ${from.label}` : label(effective);
}

export interface SourceBadge {
  text: string;
  tone: 'ok' | 'warn' | 'info';
}

export function sourceBadge(source: RequestSource | undefined): SourceBadge | undefined {
  switch (source?.confidence) {
    case 'confirmed':
      return { text: 'Confirmed', tone: 'ok' };
    case 'inferred':
      return { text: 'Inferred · check against the server', tone: 'warn' };
    case 'unknown':
      return { text: 'Unknown origin', tone: 'info' };
    default:
      return undefined;
  }
}

/** "Contains {n} item(s)". */
export function containsText(n: number): string {
  return `Contains ${n} ${n === 1 ? 'item' : 'items'}`;
}
