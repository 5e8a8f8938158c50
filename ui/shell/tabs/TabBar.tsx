// The strip of the open project's tabs.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import type { DragEvent, KeyboardEvent, MouseEvent, RefObject } from 'react';
import { Pin, Plus, X } from 'lucide-react';
import { ContextMenu, IconButton, MethodBadge, Spinner, Tooltip, modKeyLabel, toast } from '../kit';
import type { MenuItem } from '../kit';
import {
  activateTab,
  isTabDirty,
  moveTab,
  openDraftTab,
  togglePinTab,
  useProjectTabs,
  useTabExec,
} from './tabsStore';
import type { Tab } from './tabsStore';
import { closeOtherTabsAsking, closeTabAsking, saveTab } from './tabActions';
import './tabs.css';

const TAB_DRAG_TYPE = 'application/x-velkin-tab';

function reportSaveFailure(err: unknown): void {
  const message = err instanceof Error ? err.message : String(err);
  toast(`Couldn't save the request — ${message}`, 'error');
}

function TabItem({
  tab,
  index,
  active,
  onDragStart,
  onDropOn,
  onKeyDown,
}: {
  tab: Tab;
  index: number;
  active: boolean;
  onDragStart: (tabId: string) => void;
  onDropOn: (index: number) => void;
  onKeyDown: (e: KeyboardEvent<HTMLDivElement>, index: number) => void;
}) {
  const exec = useTabExec(tab.id);
  const dirty = isTabDirty(tab);
  const draft = tab.nodeId === null;
  const closeLabel = dirty ? `Close ${tab.name} (unsaved changes)` : `Close ${tab.name}`;
  const ask = () => void closeTabAsking(tab);

  const items: MenuItem[] = [
    { label: tab.pinned ? 'Unpin tab' : 'Pin tab', onSelect: () => togglePinTab(tab.id) },
    { label: 'Save', shortcut: `${modKeyLabel}S`, onSelect: () => void saveTab(tab.id).catch(reportSaveFailure) },
    { kind: 'separator' },
    { label: 'Close', shortcut: `${modKeyLabel}W`, onSelect: ask },
    { label: 'Close others', onSelect: () => void closeOtherTabsAsking(tab.id) },
  ];

  const className = [
    'tab',
    active && 'is-active',
    tab.pinned && 'is-pinned',
    draft && 'is-draft',
    dirty && 'is-dirty',
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <ContextMenu items={items}>
      <Tooltip content={tab.doc.url || tab.name}>
        <div
          role="tab"
          aria-selected={active}
          tabIndex={active ? 0 : -1}
          className={className}
          data-tab-id={tab.id}
          draggable
          onClick={() => activateTab(tab.id)}
          onMouseDown={(e: MouseEvent) => {
            if (e.button === 1) e.preventDefault();
          }}
          onAuxClick={(e: MouseEvent) => {
            if (e.button === 1) {
              e.preventDefault();
              ask();
            }
          }}
          onKeyDown={(e) => onKeyDown(e, index)}
          onDragStart={(e: DragEvent) => {
            e.dataTransfer.setData(TAB_DRAG_TYPE, tab.id);
            e.dataTransfer.effectAllowed = 'move';
            onDragStart(tab.id);
          }}
          onDragOver={(e: DragEvent) => {
            e.preventDefault();
            e.dataTransfer.dropEffect = 'move';
          }}
          onDrop={(e: DragEvent) => {
            e.preventDefault();
            onDropOn(index);
          }}
        >
          {exec.running ? (
            <Spinner label="Sending" className="tab-lead" />
          ) : (
            <MethodBadge method={tab.doc.method} protocol={tab.doc.protocol} short className="tab-lead" />
          )}
          <span className="tab-name">{tab.name}</span>
          {tab.pinned ? (
            <span className="tab-pin" role="img" aria-label="Pinned">
              <Pin size={12} aria-hidden="true" />
            </span>
          ) : null}
          <button
            type="button"
            className="tab-close"
            aria-label={closeLabel}
            tabIndex={-1}
            onClick={(e) => {
              e.stopPropagation();
              ask();
            }}
          >
            <X size={12} className="tab-close-x" aria-hidden="true" />
            <span className="tab-close-dot" aria-hidden="true" />
          </button>
        </div>
      </Tooltip>
    </ContextMenu>
  );
}

/** How many tabs lie (wholly or partly) out of sight before and after the strip's visible part. */
function useOverflow(strip: RefObject<HTMLDivElement | null>, count: number) {
  const [more, setMore] = useState({ before: 0, after: 0 });
  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    const measure = () => {
      let before = 0;
      let after = 0;
      if (el.scrollWidth > el.clientWidth + 1) {
        const left = el.scrollLeft;
        const right = left + el.clientWidth;
        for (const tab of Array.from(el.children) as HTMLElement[]) {
          if (tab.offsetLeft < left - 1) before += 1;
          else if (tab.offsetLeft + tab.offsetWidth > right + 1) after += 1;
        }
      }
      setMore((m) => (m.before === before && m.after === after ? m : { before, after }));
    };
    measure();
    el.addEventListener('scroll', measure, { passive: true });
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measure);
    observer?.observe(el);
    return () => {
      el.removeEventListener('scroll', measure);
      observer?.disconnect();
    };
  }, [strip, count]);
  return more;
}

/** The open project's tabs in order, and a button that opens a blank request. */
export function TabBar() {
  const pt = useProjectTabs();
  const dragged = useRef<string | null>(null);
  const strip = useRef<HTMLDivElement>(null);
  const tabs = pt?.tabs ?? [];
  const more = useOverflow(strip, tabs.length);
  const activeId = pt?.activeId ?? null;

  // The active tab is always in sight, however many tabs there are (also once the
  // note of hidden tabs has taken its room).
  const noted = more.before + more.after > 0;
  useEffect(() => {
    if (activeId === null) return;
    const el = strip.current?.querySelector<HTMLElement>(`[data-tab-id="${activeId}"]`);
    el?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [activeId, tabs.length, noted]);

  const focusTab = (index: number) => {
    const target = tabs[index];
    if (!target) return;
    activateTab(target.id);
    requestAnimationFrame(() => {
      strip.current?.querySelector<HTMLElement>(`[data-tab-id="${target.id}"]`)?.focus();
    });
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>, index: number) => {
    if (e.target !== e.currentTarget) return;
    if (e.key === 'ArrowRight') focusTab((index + 1) % tabs.length);
    else if (e.key === 'ArrowLeft') focusTab((index - 1 + tabs.length) % tabs.length);
    else if (e.key === 'Home') focusTab(0);
    else if (e.key === 'End') focusTab(tabs.length - 1);
    else return;
    e.preventDefault();
  };

  return (
    <div className="tabbar" data-more-before={more.before > 0 || undefined} data-more-after={more.after > 0 || undefined}>
      <div
        ref={strip}
        role="tablist"
        aria-label="Open requests"
        className="tabbar-tabs"
        onWheel={(e) => {
          // A vertical wheel scrolls the strip sideways.
          const el = strip.current;
          if (el && e.deltaX === 0 && e.deltaY !== 0) el.scrollLeft += e.deltaY;
        }}
      >
        {tabs.map((tab, index) => (
          <TabItem
            key={tab.id}
            tab={tab}
            index={index}
            active={tab.id === pt?.activeId}
            onDragStart={(id) => (dragged.current = id)}
            onDropOn={(target) => {
              const id = dragged.current;
              dragged.current = null;
              if (id !== null) moveTab(id, target);
            }}
            onKeyDown={onKeyDown}
          />
        ))}
      </div>
      {more.before + more.after > 0 ? (
        <span className="tabbar-more" role="note">
          {more.before + more.after} more {more.before + more.after === 1 ? 'tab' : 'tabs'}
        </span>
      ) : null}
      <IconButton
        icon={Plus}
        label="New request"
        shortcut={`${modKeyLabel}N`}
        size="sm"
        onClick={() => openDraftTab()}
      />
    </div>
  );
}
