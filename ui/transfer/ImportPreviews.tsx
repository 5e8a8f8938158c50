// What an import would bring in, before anything is written: the tree of a
// bundle preview (rendered lazily), a cURL preview, and the issue list.
import { useMemo, useState } from 'react';
import { Button, EmptyState, Field, MethodBadge, toast } from '../shell/kit';
import type { Bundle, CollectionNode, Node, RequestData } from '../shell/documents';
import { createNode, workspaceStore } from '../shell/workspace';
import { openDraftTab } from '../shell/tabs';
import { applyImport } from './apply';
import { errorText } from './read';
import type { ImportIssue, ImportSeverity } from './read';

const SEVERITY_HEADINGS: Array<[ImportSeverity, string, boolean]> = [
  ['unsupported', 'Unsupported (not imported)', true],
  ['lossy', 'Imported with changes', true],
  ['info', 'Notes', false],
];

/** How many children of one section are shown before "Show more". */
const CHUNK = 200;

export function ImportIssueList({ issues }: { issues: ImportIssue[] }) {
  if (issues.length === 0) return null;
  return (
    <section className="transfer-issues" aria-label="Import warnings">
      {SEVERITY_HEADINGS.map(([severity, heading, open]) => {
        const list = issues.filter((i) => i.severity === severity);
        if (list.length === 0) return null;
        return (
          <details key={severity} open={open} className={`transfer-issue-group is-${severity}`}>
            <summary>
              {heading} ({list.length})
            </summary>
            <ul>
              {list.map((issue, i) => (
                <li key={i}>
                  <code>{issue.path}</code> {issue.message}
                </li>
              ))}
            </ul>
          </details>
        );
      })}
    </section>
  );
}

export interface PreviewCounts {
  projects: number;
  collections: number;
  folders: number;
  requests: number;
  environments: number;
}

export function previewCounts(bundles: Bundle[]): PreviewCounts {
  const counts = { projects: bundles.length, collections: 0, folders: 0, requests: 0, environments: 0 };
  for (const b of bundles) {
    counts.environments += b.environments.length;
    for (const n of b.nodes) {
      if (n.kind === 'collection') counts.collections++;
      else if (n.kind === 'folder') counts.folders++;
      else counts.requests++;
    }
  }
  return counts;
}

function childrenByParent(nodes: Node[]): Map<string | null, Node[]> {
  const map = new Map<string | null, Node[]>();
  for (const node of nodes) {
    const list = map.get(node.parentId) ?? [];
    list.push(node);
    map.set(node.parentId, list);
  }
  for (const list of map.values()) list.sort((a, b) => a.sort - b.sort);
  return map;
}

function NodeList({ parentId, tree }: { parentId: string | null; tree: Map<string | null, Node[]> }) {
  const [shown, setShown] = useState(CHUNK);
  const children = tree.get(parentId) ?? [];
  return (
    <ul className="transfer-tree">
      {children.slice(0, shown).map((node) => (
        <TreeNode key={node.id} node={node} tree={tree} />
      ))}
      {children.length > shown ? (
        <li>
          <Button size="sm" variant="ghost" onClick={() => setShown((n) => n + CHUNK)}>
            Show {Math.min(CHUNK, children.length - shown)} more of {children.length - shown}
          </Button>
        </li>
      ) : null}
    </ul>
  );
}

function TreeNode({ node, tree }: { node: Node; tree: Map<string | null, Node[]> }) {
  const [open, setOpen] = useState(node.kind === 'collection');
  if (node.kind === 'request') {
    const data = node.data as RequestData;
    return (
      <li className="transfer-leaf">
        <MethodBadge method={data.method} protocol={data.protocol} short />
        <span className="transfer-name">{node.name}</span>
      </li>
    );
  }
  return (
    <li>
      <details open={open} onToggle={(e) => setOpen(e.currentTarget.open)}>
        <summary className="transfer-name">{node.name}</summary>
        {open ? <NodeList parentId={node.id} tree={tree} /> : null}
      </details>
    </li>
  );
}

function BundleTree({ bundle }: { bundle: Bundle }) {
  const tree = useMemo(() => childrenByParent(bundle.nodes), [bundle]);
  return (
    <details open className="transfer-bundle">
      <summary>
        {bundle.project.name} ({bundle.environments.length} environments)
      </summary>
      <NodeList parentId={null} tree={tree} />
    </details>
  );
}

export function BundlePreview({
  label,
  bundles,
  warnings,
  onBack,
  onDone,
}: {
  label: string;
  bundles: Bundle[];
  warnings: ImportIssue[];
  onBack: () => void;
  onDone: () => void;
}) {
  const projectId = workspaceStore((s) => s.projectId);
  const [applying, setApplying] = useState(false);
  const counts = useMemo(() => previewCounts(bundles), [bundles]);
  const apply = async (mode: 'new' | 'merge') => {
    setApplying(true);
    try {
      for (const bundle of bundles) await applyImport(bundle, { mode, targetProjectId: projectId ?? undefined });
      toast(`Imported ${counts.requests} requests from ${label}.`, 'ok');
      onDone();
    } catch (err) {
      toast(`Import failed: ${errorText(err)}`, 'error');
    } finally {
      setApplying(false);
    }
  };
  return (
    <>
      <h3 className="transfer-heading">{label}</h3>
      <p className="transfer-counts">
        {counts.projects} project(s), {counts.collections} collections, {counts.folders} folders, {counts.requests}{' '}
        requests, {counts.environments} environments
      </p>
      <div className="transfer-tree-box">
        {bundles.length === 0 ? (
          <EmptyState title="Nothing to import" />
        ) : (
          bundles.map((b, i) => <BundleTree key={`${b.project.id}-${i}`} bundle={b} />)
        )}
      </div>
      <ImportIssueList issues={warnings} />
      <div className="transfer-foot">
        <Button variant="ghost" onClick={onBack} disabled={applying}>
          Back
        </Button>
        <span className="transfer-spacer" />
        <Button onClick={() => void apply('merge')} disabled={applying || projectId === null}>
          Add to current project
        </Button>
        <Button variant="primary" onClick={() => void apply('new')} loading={applying}>
          Import as new project
        </Button>
      </div>
    </>
  );
}

/** The name of a request made from a command: method and URL without its scheme, at most 60 characters. */
export function curlRequestName(request: RequestData): string {
  return `${request.method} ${request.url.replace(/^https?:\/\//i, '')}`.slice(0, 60);
}

export function CurlPreview({
  request,
  warnings,
  onBack,
  onDone,
}: {
  request: RequestData;
  warnings: ImportIssue[];
  onBack: () => void;
  onDone: () => void;
}) {
  const nodes = workspaceStore((s) => s.nodes);
  const collections = useMemo(
    () =>
      Object.values(nodes)
        .filter((n): n is CollectionNode => n.kind === 'collection')
        .sort((a, b) => a.sort - b.sort || a.name.localeCompare(b.name)),
    [nodes],
  );
  const [collectionId, setCollectionId] = useState<string>('');
  const chosen = collections.find((c) => c.id === collectionId) ?? collections[0];
  const [saving, setSaving] = useState(false);
  const name = curlRequestName(request);
  const save = async () => {
    if (!chosen) return;
    setSaving(true);
    try {
      await createNode('request', name, chosen.id, request);
      toast('Request saved to the collection.', 'ok');
      onDone();
    } catch (err) {
      toast(`Import failed: ${errorText(err)}`, 'error');
    } finally {
      setSaving(false);
    }
  };
  return (
    <>
      <h3 className="transfer-heading">cURL command</h3>
      <p className="transfer-curl-line">
        <MethodBadge method={request.method} protocol={request.protocol} />
        <span className="transfer-url">{request.url === '' ? 'No URL found' : request.url}</span>
      </p>
      <p className="transfer-hint">
        {request.headers.length} headers, body mode {request.body.mode}.
      </p>
      <ImportIssueList issues={warnings} />
      {collections.length > 0 ? (
        <Field label="Save into collection">
          <select value={chosen?.id ?? ''} onChange={(e) => setCollectionId(e.currentTarget.value)}>
            {collections.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name}
              </option>
            ))}
          </select>
        </Field>
      ) : null}
      <div className="transfer-foot">
        <Button variant="ghost" onClick={onBack} disabled={saving}>
          Back
        </Button>
        <span className="transfer-spacer" />
        <Button onClick={() => void save()} disabled={!chosen} loading={saving}>
          Save to collection
        </Button>
        <Button
          variant="primary"
          onClick={() => {
            openDraftTab(request, name);
            onDone();
          }}
        >
          Open as draft
        </Button>
      </div>
    </>
  );
}
