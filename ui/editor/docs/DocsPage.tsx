// The API docs view: the project's collections, folders and requests as a
// searchable list, and a page for the selected one. It only reads; "Open in
// tab" hands a request over to the editor.
import { memo, useCallback, useDeferredValue, useMemo, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Folder, FolderOpen, GitCompare, SquareArrowOutUpRight } from 'lucide-react';
import { resolveMaskedPreview, useVariableScope } from '../../execution';
import type { AuthConfig, Node, Project, RequestNode, VariableRow } from '../../shell/documents';
import { CodeEditor, VariableInput, type CodeLang } from '../../shell/editors';
import { Button, EmptyState, Input, MethodBadge, StatusBadge } from '../../shell/kit';
import { setPref } from '../../shell/prefs';
import { openRequestTab } from '../../shell/tabs';
import { childNodes, currentProject, workspaceStore } from '../../shell/workspace';
import { WindowedList, type WindowedListHandle } from '../windowed/WindowedList';
import { authChain, authText, containsText, docsRows, effectiveDocHeaders, shownNode, sourceBadge, type DocsRowData } from './docsRules';
import { docsSelectionStore, selectDocsNode } from './docsSelection';
import './docs.css';

const ROW_HEIGHT = 30;

/** The label of an auth record's type; the request editor's own labels when given. */
let authLabel: (auth: AuthConfig) => string = (auth) => auth.type;

/** Lets the request editor give its auth labels to the docs view. */
export function setDocsAuthLabel(label: (auth: AuthConfig) => string): void {
  authLabel = label;
}

export interface DocsRowProps {
  row: DocsRowData;
  selected: boolean;
  onSelect: (nodeId: string) => void;
}

export const DocsRow = memo(function DocsRow({ row, selected, onSelect }: DocsRowProps) {
  const { node, depth } = row;
  const indent = { paddingLeft: `calc(var(--s-3) + ${depth} * var(--s-4))` };
  const classes = `docs-row ${node.kind === 'request' ? 'docs-endpoint' : 'docs-group'}${selected ? ' is-selected' : ''}`;
  return (
    <button type="button" className={classes} style={indent} aria-current={selected ? 'true' : undefined} data-node-id={node.id} onClick={() => onSelect(node.id)}>
      {node.kind === 'request' ? (
        <>
          <MethodBadge method={node.data?.method ?? 'GET'} protocol={node.data?.protocol} short />
          <span className="docs-row-name">{node.name}</span>
          <span className="docs-row-url">{node.data?.url ?? ''}</span>
        </>
      ) : (
        <>
          {node.kind === 'collection' ? <FolderOpen size={14} aria-hidden="true" /> : <Folder size={14} aria-hidden="true" />}
          <span className="docs-row-name">{node.name}</span>
          <span className="docs-row-count">{row.childCount}</span>
        </>
      )}
    </button>
  );
});

function Section({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="docs-section" aria-label={title}>
      <h3>{title}</h3>
      {children}
    </section>
  );
}

function ParamTable({ rows, empty }: { rows: VariableRow[]; empty: string }) {
  if (rows.length === 0) return <p className="docs-muted">{empty}</p>;
  return (
    <table className="docs-table">
      <thead>
        <tr>
          <th scope="col">Name</th>
          <th scope="col">Value</th>
          <th scope="col">Description</th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r, i) => (
          <tr key={r.id ?? i} className={r.enabled ? undefined : 'is-disabled'}>
            <td className="mono">
              {r.key}
              {r.enabled ? '' : ' · disabled'}
            </td>
            <td className="mono">{r.value}</td>
            <td>{r.description ? r.description : '—'}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

const BODY_LANG: Record<string, CodeLang> = { json: 'json', xml: 'xml', text: 'text', graphql: 'text' };

function BodyExample({ doc }: { doc: RequestNode['data'] }) {
  const body = doc.body ?? { mode: 'none' };
  switch (body.mode) {
    case 'none':
      return <p className="docs-muted">No body.</p>;
    case 'form': {
      const rows = body.form ?? [];
      return <ParamTable rows={rows} empty="No form fields." />;
    }
    case 'multipart': {
      const parts = body.multipart ?? [];
      if (parts.length === 0) return <p className="docs-muted">No multipart parts.</p>;
      return (
        <ParamTable
          rows={parts.map((p) => ({ id: p.id, key: p.key, value: p.kind === 'file' ? `file: ${p.value}` : p.value, enabled: p.enabled }))}
          empty="No multipart parts."
        />
      );
    }
    case 'binary':
      return <p className="docs-muted">{`Binary file: ${body.binaryPath ? body.binaryPath : 'not set'}`}</p>;
    default: {
      const text = body.mode === 'graphql' ? (body.graphql?.query ?? '') : (body.raw ?? '');
      if (text.trim() === '') return <p className="docs-muted">Body is empty.</p>;
      return (
        <div className="docs-code">
          <CodeEditor value={text} readOnly lang={BODY_LANG[body.mode] ?? 'text'} ariaLabel="Body example" lineNumbers={false} />
        </div>
      );
    }
  }
}

export interface RequestDocProps {
  node: RequestNode;
  nodes: Record<string, Node>;
  project: Project | undefined;
}

export function RequestDoc({ node, nodes, project }: RequestDocProps) {
  const doc = node.data;
  const { scope, vars } = useVariableScope(node.id);
  const url = doc.url ?? '';
  const resolved = useMemo(() => resolveMaskedPreview(scope, url), [scope, url]);
  const chain = useMemo(() => authChain(nodes, node, project), [nodes, node, project]);
  const headers = useMemo(() => effectiveDocHeaders(chain), [chain]);
  const auth = useMemo(() => authText(chain, authLabel), [chain]);
  const badge = sourceBadge(doc.source);
  const examples = doc.examples ?? [];
  const open = () => {
    openRequestTab(node.id);
    setPref('view', 'requests');
  };
  return (
    <article className="docs-page" aria-label={node.name}>
      <header className="docs-page-head">
        <MethodBadge method={doc.method ?? 'GET'} protocol={doc.protocol} />
        <h2>{node.name}</h2>
        <span className="docs-spacer" />
        <Button icon={SquareArrowOutUpRight} onClick={open}>
          Open in tab
        </Button>
      </header>
      <Section title="Endpoint">
        <VariableInput value={url} onChange={() => undefined} vars={vars} readOnly aria-label="URL as written" className="docs-url" />
        <p className="docs-resolved mono" aria-label="Resolved URL">
          {resolved.value.trim() === '' ? '—' : resolved.value}
        </p>
        {resolved.missing.length > 0 ? <p className="docs-warn">{`Undefined in the current environment: ${resolved.missing.join(', ')}`}</p> : null}
      </Section>
      <Section title="Description">
        <p className={doc.description ? 'docs-description' : 'docs-muted'}>{doc.description ? doc.description : 'No description yet. Add one in the request’s Docs tab.'}</p>
      </Section>
      <Section title="Source">
        {!doc.source?.file && !doc.source?.confidence ? (
          <p className="docs-muted">Not imported from source code.</p>
        ) : (
          <p className="docs-source">
            {doc.source?.file ? <span className="mono">{`${doc.source.file}${doc.source.line !== undefined ? `:${doc.source.line}` : ''}`}</span> : null}
            {badge ? <span className={`docs-badge tone-${badge.tone}`}>{badge.text}</span> : null}
          </p>
        )}
      </Section>
      <Section title="Query parameters">
        <ParamTable rows={doc.params ?? []} empty="No query parameters." />
      </Section>
      <Section title="Path parameters">
        <ParamTable rows={doc.pathParams ?? []} empty="No path parameters." />
      </Section>
      <Section title="Headers">
        {headers.length === 0 ? (
          <p className="docs-muted">No headers.</p>
        ) : (
          <table className="docs-table">
            <thead>
              <tr>
                <th scope="col">Name</th>
                <th scope="col">Value</th>
                <th scope="col">Source</th>
              </tr>
            </thead>
            <tbody>
              {headers.map((h) => (
                <tr key={h.key.toLowerCase()}>
                  <td className="mono">{h.key}</td>
                  <td className="mono">{h.value}</td>
                  <td>{h.source}</td>
                </tr>
              ))}
            </tbody>
          </table>
        )}
      </Section>
      <Section title="Auth">
        <p>{auth}</p>
      </Section>
      <Section title="Body example">
        <BodyExample doc={doc} />
      </Section>
      {examples.length > 0 ? (
        <Section title="Saved responses">
          {examples.map((ex) => {
            const json = /^\s*[[{]/.test(ex.body ?? '');
            return (
              <div key={ex.id} className="docs-example">
                <p className="docs-example-head">
                  <StatusBadge status={ex.status} />
                  <span>{ex.name}</span>
                </p>
                <div className="docs-code">
                  <CodeEditor value={ex.body ?? ''} readOnly lang={json ? 'json' : 'text'} ariaLabel={`Saved response ${ex.name}`} lineNumbers={false} />
                </div>
              </div>
            );
          })}
        </Section>
      ) : null}
    </article>
  );
}

export interface ContainerDocProps {
  node: Node;
  nodes: Record<string, Node>;
  onSelect: (nodeId: string) => void;
}

export function ContainerDoc({ node, nodes, onSelect }: ContainerDocProps) {
  const children = useMemo(() => childNodes(nodes, node.id), [nodes, node.id]);
  const description = node.data?.description;
  return (
    <article className="docs-page" aria-label={node.name}>
      <header className="docs-page-head">
        <h2>{node.name}</h2>
        <span className="docs-kind">{node.kind === 'collection' ? 'Collection' : 'Folder'}</span>
      </header>
      <Section title="Description">
        <p className={description ? 'docs-description' : 'docs-muted'}>{description ? description : 'No description yet.'}</p>
      </Section>
      <Section title={containsText(children.length)}>
        {children.length === 0 ? (
          <p className="docs-muted">Nothing here yet.</p>
        ) : (
          <ul className="docs-children">
            {children.map((child) => (
              <li key={child.id}>
                <button type="button" className="docs-child" onClick={() => onSelect(child.id)}>
                  {child.kind === 'request' ? (
                    <MethodBadge method={child.data?.method ?? 'GET'} protocol={child.data?.protocol} short />
                  ) : (
                    <Folder size={14} aria-hidden="true" />
                  )}
                  <span>{child.name}</span>
                </button>
              </li>
            ))}
          </ul>
        )}
      </Section>
    </article>
  );
}

/** The docs view of the open project. */
export function DocsPage() {
  const nodes = workspaceStore((s) => s.nodes);
  const project = workspaceStore((s) => currentProject(s));
  const selectedId = docsSelectionStore((s) => s.selectedId);
  const [search, setSearch] = useState('');
  const query = useDeferredValue(search);
  const rows = useMemo(() => docsRows(nodes, query), [nodes, query]);
  const hasRequests = useMemo(() => Object.values(nodes).some((n) => n.kind === 'request'), [nodes]);
  const shown = shownNode(nodes, rows, selectedId);
  const list = useRef<WindowedListHandle>(null);
  const select = useCallback((id: string) => selectDocsNode(id), []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
    e.preventDefault();
    const at = rows.findIndex((r) => r.node.id === shown?.id);
    const next = Math.min(rows.length - 1, Math.max(0, at + (e.key === 'ArrowDown' ? 1 : -1)));
    const row = rows[next];
    if (!row) return;
    selectDocsNode(row.node.id);
    list.current?.scrollToIndex(next);
    requestAnimationFrame(() => list.current?.element?.querySelector<HTMLElement>(`[data-node-id="${CSS.escape(row.node.id)}"]`)?.focus());
  };

  if (!hasRequests) {
    return (
      <main className="docs-view" aria-label="API docs">
        <EmptyState title="No requests to document yet">Create a request or import a collection, then its endpoint docs appear here.</EmptyState>
      </main>
    );
  }
  return (
    <main className="docs-view" aria-label="API docs">
      <header className="docs-head">
        <h1>API docs</h1>
        <span className="docs-project">{project?.name ?? ''}</span>
        <span className="docs-spacer" />
        <Button icon={GitCompare} onClick={() => setPref('view', 'contracts')}>
          Compare contracts
        </Button>
      </header>
      <div className="docs-panes">
        <aside className="docs-list" aria-label="Endpoints">
          <Input
            type="search"
            className="docs-search"
            aria-label="Search endpoints"
            placeholder="Search name, URL or description"
            value={search}
            onChange={(e) => setSearch(e.currentTarget.value)}
          />
          {rows.length === 0 ? (
            <p className="docs-muted docs-none">{`No endpoints match “${search.trim()}”.`}</p>
          ) : (
            <WindowedList
              ref={list}
              className="docs-rows"
              count={rows.length}
              rowHeight={ROW_HEIGHT}
              itemKey={(i) => rows[i]!.node.id}
              renderItem={(i) => <DocsRow row={rows[i]!} selected={rows[i]!.node.id === shown?.id} onSelect={select} />}
              onKeyDown={onKeyDown}
            />
          )}
        </aside>
        <section className="docs-main" aria-label="Endpoint documentation">
          {shown?.kind === 'request' ? (
            <RequestDoc node={shown} nodes={nodes} project={project} />
          ) : shown ? (
            <ContainerDoc node={shown} nodes={nodes} onSelect={select} />
          ) : null}
        </section>
      </div>
    </main>
  );
}
