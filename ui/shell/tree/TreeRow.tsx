// One row of the sidebar tree: a request, a folder or a collection, with its
// context menu, its rename field and its drop indicator.
import { memo, useEffect, useRef } from 'react';
import type { DragEvent, KeyboardEvent, MouseEvent } from 'react';
import { ChevronRight, Folder, FolderOpen, Library, Star } from 'lucide-react';
import { MethodBadge } from '../kit';
import type { Node } from '../documents';
import type { DropPos, VisibleRow } from './treeRows';

export const ROW_HEIGHT = 28;

export interface TreeRowProps {
  row: VisibleRow;
  open: boolean;
  focused: boolean;
  active: boolean;
  favorite: boolean;
  renaming: boolean;
  drop: DropPos | null;
  onRowClick: (node: Node, e: MouseEvent) => void;
  onRenameDone: (node: Node, text: string | null) => void;
  onDragStart: (node: Node, e: DragEvent) => void;
  onDragOver: (node: Node, e: DragEvent<HTMLElement>) => void;
  onDrop: (e: DragEvent) => void;
  onDragEnd: () => void;
}

function RenameField({ node, onDone }: { node: Node; onDone: (text: string | null) => void }) {
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);
  useEffect(() => {
    const el = input.current;
    if (!el) return;
    el.focus();
    el.select();
  }, []);
  const finish = (text: string | null) => {
    if (done.current) return;
    done.current = true;
    onDone(text);
  };
  return (
    <input
      ref={input}
      className="tree-rename input"
      aria-label="Name"
      defaultValue={node.name}
      spellCheck={false}
      onKeyDown={(e: KeyboardEvent<HTMLInputElement>) => {
        e.stopPropagation();
        if (e.key === 'Enter') finish(e.currentTarget.value);
        else if (e.key === 'Escape') finish(null);
      }}
      onBlur={(e) => finish(e.currentTarget.value)}
      onClick={(e) => e.stopPropagation()}
      onDoubleClick={(e) => e.stopPropagation()}
      onMouseDown={(e) => e.stopPropagation()}
    />
  );
}

/** A row's tooltip: a request's URL (or name), a collection's or folder's description (or name). */
export function tooltipOf(node: Node): string {
  if (node.kind === 'request') return node.data?.url || node.name;
  return node.data?.description || node.name;
}

export const TreeRow = memo(function TreeRow(props: TreeRowProps) {
  const { row, open, focused, active, favorite, renaming, drop } = props;
  const node = row.node;
  const isRequest = node.kind === 'request';
  const className = [
    'tree-row',
    `tree-${node.kind}`,
    focused && 'is-focused',
    active && 'is-active',
    drop && `drop-${drop}`,
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div
      role="treeitem"
      className={className}
      data-node-id={node.id}
      aria-level={row.depth + 1}
      aria-expanded={isRequest ? undefined : open}
      aria-selected={active}
      tabIndex={focused || active ? 0 : -1}
      style={{ paddingLeft: 6 + 14 * row.depth }}
      draggable={!renaming}
      onClick={(e) => props.onRowClick(node, e)}
      onDragStart={(e) => props.onDragStart(node, e)}
      onDragOver={(e) => props.onDragOver(node, e)}
      onDrop={props.onDrop}
      onDragEnd={props.onDragEnd}
    >
      {isRequest ? (
        <MethodBadge method={node.data?.method ?? 'GET'} protocol={node.data?.protocol} short className="tree-lead" />
      ) : (
        <>
          <ChevronRight size={12} className={open ? 'tree-chevron is-open' : 'tree-chevron'} aria-hidden="true" />
          {node.kind === 'collection' ? (
            <Library size={14} className="tree-icon" aria-hidden="true" />
          ) : open ? (
            <FolderOpen size={14} className="tree-icon" aria-hidden="true" />
          ) : (
            <Folder size={14} className="tree-icon" aria-hidden="true" />
          )}
        </>
      )}
      {renaming ? (
        <RenameField node={node} onDone={(text) => props.onRenameDone(node, text)} />
      ) : (
        <span className={node.kind === 'collection' ? 'tree-name tree-name-collection' : 'tree-name'}>{node.name}</span>
      )}
      {favorite && isRequest ? (
        <span className="tree-star" role="img" aria-label="Favorite">
          <Star size={12} aria-hidden="true" />
        </span>
      ) : null}
    </div>
  );
});
