// The sidebar tree of the open project's collections, folders and requests:
// a filter, favourites, keyboard navigation, context menus, renaming and
// drag and drop. Only the rows in sight are drawn, so large projects stay
// quick.
import { memo, useCallback, useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { DragEvent, KeyboardEvent, MouseEvent, RefObject } from 'react';
import { Plus, Search } from 'lucide-react';
import { Button, ContextMenu, EmptyState, IconButton, Menu, MethodBadge } from '../kit';
import type { MenuItem } from '../kit';
import type { Node, RequestNode } from '../documents';
import { neighbours } from '../neighbours';
import { setPref } from '../prefs';
import { openRequestTab, useActiveNodeId } from '../tabs';
import { childIndex, workspaceStore } from '../workspace';
import { askDeleteNode, copyNode, createChild, dropNode, renameNode } from './treeActions';
import { dropTargetFor, firstCollectionRow, treeKeyAction, visibleRows } from './treeRows';
import type { DropTarget, VisibleRow } from './treeRows';
import { expandAll, useTreeState } from './treeState';
import { ROW_HEIGHT, TreeRow, tooltipOf } from './TreeRow';
import type { TreeRowProps } from './TreeRow';
import { RowTooltip } from './RowTooltip';
import './tree.css';

/** Rows drawn beyond the visible ones at either end. */
const OVERSCAN = 12;

function openImport() {
  neighbours.openImportDialog?.('file');
}

function rowMenu(
  node: Node,
  favorite: boolean,
  actions: { rename: (n: Node) => void; newChild: (kind: 'folder' | 'request', n: Node) => void; toggleFavorite: (id: string) => void },
): MenuItem[] {
  const n = neighbours;
  const tail: MenuItem[] = [
    { kind: 'separator' },
    { label: 'Rename', shortcut: 'F2', keepFocus: true, onSelect: () => actions.rename(node) },
    { label: 'Duplicate', onSelect: () => void copyNode(node) },
    { kind: 'separator' },
    { label: 'Delete', shortcut: '⌫', danger: true, onSelect: () => void askDeleteNode(node) },
  ];
  if (node.kind === 'request') {
    return [
      { label: 'Open', onSelect: () => openRequestTab(node.id) },
      { label: 'Copy as cURL', disabled: !n.copyNodeAsCurl, onSelect: () => void n.copyNodeAsCurl?.(node.id) },
      {
        label: favorite ? 'Remove from favorites' : 'Add to favorites',
        onSelect: () => actions.toggleFavorite(node.id),
      },
      ...tail,
    ];
  }
  const folder = node.kind === 'folder';
  return [
    { label: 'New request', keepFocus: true, onSelect: () => actions.newChild('request', node) },
    { label: 'New folder', keepFocus: true, onSelect: () => actions.newChild('folder', node) },
    { kind: 'separator' },
    {
      label: folder ? 'Run folder' : 'Run collection',
      disabled: !n.selectRunnerTarget || !n.RunnerPage,
      onSelect: () => {
        n.selectRunnerTarget?.(node.id);
        setPref('view', 'runner');
      },
    },
    {
      label: 'View docs',
      disabled: !n.selectDocsNode || !n.ApiDocsView,
      onSelect: () => {
        n.selectDocsNode?.(node.id);
        setPref('view', 'docs');
      },
    },
    {
      label: folder ? 'Folder settings…' : 'Collection settings…',
      disabled: !n.openCollectionSettings,
      onSelect: () => n.openCollectionSettings?.(node.id),
    },
    ...tail,
  ];
}

/** What every drawn row needs besides its own data. */
interface RowContext {
  expanded: Record<string, boolean>;
  filtering: boolean;
  focusedId: string | null;
  activeNodeId: string | null;
  renamingId: string | null;
  favorites: Set<string>;
  drop: DropTarget | null;
  handlers: Pick<TreeRowProps, 'onRowClick' | 'onRenameDone' | 'onDragStart' | 'onDragOver' | 'onDrop' | 'onDragEnd'>;
}

/**
 * The rows in sight (and a few beyond), placed in a box as tall as all rows.
 * Scrolling re-renders only this part of the tree.
 */
const VirtualRows = memo(function VirtualRows({
  rows,
  scroller,
  boxRef,
  rowsTop,
  ctx,
}: {
  rows: VisibleRow[];
  scroller: RefObject<HTMLDivElement | null>;
  boxRef: RefObject<HTMLDivElement | null>;
  rowsTop: number;
  ctx: RowContext;
}) {
  const [view, setView] = useState({ top: 0, height: 600 });
  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    const measure = () =>
      setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => {
      el.removeEventListener('scroll', measure);
      observer?.disconnect();
    };
  }, [scroller]);
  const first = Math.max(0, Math.floor((view.top - rowsTop) / ROW_HEIGHT) - OVERSCAN);
  const last = Math.max(first, Math.min(rows.length, Math.ceil((view.top - rowsTop + view.height) / ROW_HEIGHT) + OVERSCAN));
  return (
    <div ref={boxRef} className="tree-rows" style={{ height: rows.length * ROW_HEIGHT }}>
      <div style={{ transform: `translateY(${first * ROW_HEIGHT}px)` }}>
        {rows.slice(first, last).map((row) => {
          const id = row.node.id;
          return (
            <TreeRow
              key={id}
              row={row}
              open={row.node.kind !== 'request' && (ctx.filtering || ctx.expanded[id] === true)}
              focused={id === ctx.focusedId}
              active={id === ctx.activeNodeId}
              favorite={ctx.favorites.has(id)}
              renaming={id === ctx.renamingId}
              drop={ctx.drop?.id === id ? ctx.drop.pos : null}
              {...ctx.handlers}
            />
          );
        })}
      </div>
    </div>
  );
});

export function RequestTree() {
  const nodes = workspaceStore((s) => s.nodes);
  const { expanded, favorites, toggle, toggleFavorite } = useTreeState();
  const activeNodeId = useActiveNodeId();
  const [filter, setFilter] = useState('');
  const [focusedId, setFocusedId] = useState<string | null>(null);
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [drop, setDrop] = useState<DropTarget | null>(null);
  const dragged = useRef<string | null>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const rowsBox = useRef<HTMLDivElement>(null);
  const pendingFocus = useRef<string | null>(null);
  const [rowsTop, setRowsTop] = useState(0);

  const index = useMemo(() => childIndex(nodes), [nodes]);
  // Typing stays quick in large projects: the rows follow the filter a moment later.
  const appliedFilter = useDeferredValue(filter);
  const rows = useMemo(() => visibleRows(nodes, expanded, appliedFilter, index), [nodes, expanded, appliedFilter, index]);
  const rowIndex = useMemo(() => new Map(rows.map((r, i) => [r.node.id, i])), [rows]);
  const filtering = appliedFilter.trim() !== '';
  const hasNodes = index.size > 0;
  const favoriteSet = useMemo(() => new Set(favorites), [favorites]);
  const favoriteRequests = filtering
    ? []
    : favorites.map((id) => nodes[id]).filter((n): n is RequestNode => n?.kind === 'request');

  const noMatch = filtering && rows.length === 0;
  // What sits above the rows (favourites, the no-match line) decides where they start.
  useLayoutEffect(() => {
    setRowsTop(rowsBox.current?.offsetTop ?? 0);
  }, [favoriteRequests.length, noMatch, hasNodes]);

  /** Scrolls a row into sight (when it is a visible row). */
  const reveal = useCallback(
    (id: string) => {
      const at = rowIndex.get(id);
      const el = scroller.current;
      if (at === undefined || !el) return;
      const top = rowsTop + at * ROW_HEIGHT;
      if (top < el.scrollTop) el.scrollTop = top;
      else if (top + ROW_HEIGHT > el.scrollTop + el.clientHeight) el.scrollTop = top + ROW_HEIGHT - el.clientHeight;
    },
    [rowIndex, rowsTop],
  );

  const revealRef = useRef(reveal);
  revealRef.current = reveal;

  const focusRow = useCallback(
    (id: string) => {
      setFocusedId(id);
      pendingFocus.current = id;
      reveal(id);
    },
    [reveal],
  );

  // A row that should take the browser's focus gets it once it is drawn.
  useEffect(() => {
    const id = pendingFocus.current;
    if (id === null) return;
    const el = scroller.current?.querySelector<HTMLElement>(`[data-node-id="${CSS.escape(id)}"]`);
    if (el) {
      pendingFocus.current = null;
      el.focus();
    }
  });

  // Following the active tab: its request's closed ancestors open and it becomes the focused row.
  useEffect(() => {
    if (activeNodeId === null) return;
    const node = workspaceStore.getState().nodes[activeNodeId];
    if (!node) return;
    const ancestors: string[] = [];
    const seen = new Set<string>();
    let parent = node.parentId;
    while (parent !== null && !seen.has(parent)) {
      seen.add(parent);
      ancestors.push(parent);
      parent = workspaceStore.getState().nodes[parent]?.parentId ?? null;
    }
    expandAll(ancestors);
    setFocusedId(activeNodeId);
    // Once the opened branches are drawn, the row is brought into sight.
    requestAnimationFrame(() => revealRef.current(activeNodeId));
  }, [activeNodeId]);

  const startRename = useCallback((node: Node) => {
    setFocusedId(node.id);
    setRenamingId(node.id);
  }, []);

  const newChild = useCallback(
    (kind: 'folder' | 'request' | 'collection', from: Node | null) => {
      void createChild(kind, from).then((created) => {
        if (!created) return;
        setFocusedId(created.id);
        setRenamingId(created.id);
        requestAnimationFrame(() => reveal(created.id));
      });
    },
    [reveal],
  );

  // One context menu serves every row: it shows the items of the row it was opened on.
  const [menuNodeId, setMenuNodeId] = useState<string | null>(null);
  const menuNode = menuNodeId === null ? undefined : nodes[menuNodeId];
  const menuItems = menuNode
    ? rowMenu(menuNode, favoriteSet.has(menuNode.id), { rename: startRename, newChild, toggleFavorite })
    : [];
  const onContextMenu = (e: MouseEvent) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>('[data-node-id]');
    const id = row?.dataset.nodeId;
    if (!id || !nodes[id]) {
      e.preventDefault();
      e.stopPropagation();
      return;
    }
    setMenuNodeId(id);
    setFocusedId(id);
  };

  const onRowClick = useCallback(
    (node: Node, e: MouseEvent) => {
      setFocusedId(node.id);
      if (node.kind === 'request') {
        if (e.detail >= 2) openRequestTab(node.id);
        else openRequestTab(node.id, { preview: true });
      } else if (e.detail < 2) {
        toggle(node.id, !(filtering || expanded[node.id] === true));
      }
    },
    [expanded, filtering, toggle],
  );

  const onRenameDone = useCallback((node: Node, text: string | null) => {
    setRenamingId(null);
    pendingFocus.current = node.id;
    if (text !== null) void renameNode(node, text);
  }, []);

  const onDragStart = useCallback((node: Node, e: DragEvent) => {
    dragged.current = node.id;
    e.dataTransfer.effectAllowed = 'move';
    e.dataTransfer.setData('text/plain', node.name);
  }, []);

  const onDragOver = useCallback((node: Node, e: DragEvent<HTMLElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    const fraction = rect.height > 0 ? (e.clientY - rect.top) / rect.height : 0.5;
    const target = dropTargetFor(workspaceStore.getState().nodes, dragged.current, node.id, fraction);
    if (!target) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'move';
    setDrop((d) => (d && d.id === target.id && d.pos === target.pos ? d : target));
  }, []);

  const dropRef = useRef(drop);
  dropRef.current = drop;
  const onDrop = useCallback((e: DragEvent) => {
    e.preventDefault();
    const id = dragged.current;
    const target = dropRef.current;
    dragged.current = null;
    setDrop(null);
    if (id === null || target === null) return;
    void dropNode(id, target);
  }, []);

  const onDragEnd = useCallback(() => {
    dragged.current = null;
    setDrop(null);
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    // Only keys on the tree itself or on its rows; not the favourites, not the rename field.
    const target = e.target as HTMLElement;
    if (target !== e.currentTarget && target.getAttribute('role') !== 'treeitem') return;
    if (renamingId !== null || e.altKey || e.ctrlKey || e.metaKey) return;
    const action = treeKeyAction(e.key, rows, focusedId, expanded, filtering);
    if (!action) return;
    e.preventDefault();
    const node = nodes[action.id];
    switch (action.kind) {
      case 'focus':
        focusRow(action.id);
        return;
      case 'expand':
        toggle(action.id, action.open);
        return;
      case 'open':
        openRequestTab(action.id);
        return;
      case 'rename':
        if (node) startRename(node);
        return;
      case 'delete':
        if (node) void askDeleteNode(node);
        return;
    }
  };

  const handlers = useMemo(
    () => ({ onRowClick, onRenameDone, onDragStart, onDragOver, onDrop, onDragEnd }),
    [onRowClick, onRenameDone, onDragStart, onDragOver, onDrop, onDragEnd],
  );
  const rowContext = useMemo<RowContext>(
    () => ({ expanded, filtering, focusedId, activeNodeId, renamingId, favorites: favoriteSet, drop, handlers }),
    [expanded, filtering, focusedId, activeNodeId, renamingId, favoriteSet, drop, handlers],
  );
  const tooltipText = useCallback((id: string) => {
    const node = workspaceStore.getState().nodes[id];
    return node ? tooltipOf(node) : undefined;
  }, []);

  const newCollection = () => newChild('collection', null);
  const newRequestInFirst = () => {
    const collection = firstCollectionRow(rows);
    if (collection) newChild('request', collection);
  };

  const head = (
    <div className="tree-head">
      <label className="tree-filter">
        <Search size={14} aria-hidden="true" />
        <input
          className="tree-filter-input"
          type="text"
          placeholder="Filter requests"
          aria-label="Filter requests"
          spellCheck={false}
          value={filter}
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Escape') setFilter('');
          }}
        />
      </label>
      <Menu
        align="end"
        label="New"
        trigger={<IconButton icon={Plus} label="New" size="sm" />}
        items={[
          { label: 'New request', keepFocus: true, onSelect: newRequestInFirst },
          { label: 'New collection', keepFocus: true, onSelect: newCollection },
          { kind: 'separator' },
          { label: 'Import…', disabled: !neighbours.openImportDialog, onSelect: openImport },
        ]}
      />
    </div>
  );

  if (!hasNodes) {
    return (
      <div className="tree-pane">
        {head}
        <EmptyState
          title="No collections yet"
          action={
            <>
              <Button variant="primary" onClick={newCollection}>
                New collection
              </Button>
              <Button disabled={!neighbours.openImportDialog} onClick={openImport}>
                Import
              </Button>
            </>
          }
        >
          Collections group your requests. Create one, or import from Postman, OpenAPI, cURL or a code repository.
        </EmptyState>
      </div>
    );
  }

  return (
    <div className="tree-pane">
      {head}
      <ContextMenu items={menuItems}>
      <div
        ref={scroller}
        className="tree"
        role="tree"
        aria-label="Collections"
        tabIndex={0}
        onKeyDown={onKeyDown}
        onFocus={(e) => {
          // A row that takes the focus (by Tab or otherwise) is the keyboard's row.
          const id = (e.target as HTMLElement).getAttribute('role') === 'treeitem' ? (e.target as HTMLElement).dataset.nodeId : undefined;
          if (id) setFocusedId(id);
        }}
        onContextMenuCapture={onContextMenu}
      >
        {favoriteRequests.length > 0 ? (
          <section className="tree-favorites" aria-label="Favorites">
            <div className="tree-section-title">Favorites</div>
            {favoriteRequests.map((node) => (
              <button
                key={node.id}
                type="button"
                className={node.id === activeNodeId ? 'tree-favorite is-active' : 'tree-favorite'}
                aria-current={node.id === activeNodeId ? 'true' : undefined}
                onClick={() => openRequestTab(node.id)}
              >
                <MethodBadge method={node.data.method} protocol={node.data.protocol} short />
                <span className="tree-name">{node.name}</span>
              </button>
            ))}
          </section>
        ) : null}
        {noMatch ? <p className="tree-nomatch">No requests match “{filter}”.</p> : null}
        <VirtualRows rows={rows} scroller={scroller} boxRef={rowsBox} rowsTop={rowsTop} ctx={rowContext} />
      </div>
      </ContextMenu>
      <RowTooltip container={scroller} textOf={tooltipText} />
    </div>
  );
}

