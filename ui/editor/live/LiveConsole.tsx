// The console shown in place of the response for WebSocket and event-stream
// tabs: the status, the count, the filter and direction, and the lines, drawn
// a visible window at a time and following the end while the user is there.
import { memo, useCallback, useDeferredValue, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { ArrowDownLeft, ArrowUpRight, Eraser, Info } from 'lucide-react';
import { EmptyState, IconButton, Input, Segmented } from '../../shell/kit';
import { WindowedList, type WindowedListHandle } from '../windowed/WindowedList';
import { clearLiveMessages, useLiveConnection } from './liveStore';
import {
  expandedText,
  isAtBottom,
  messageCount,
  previewText,
  shownMessages,
  STATUS_TEXT,
  type DirectionFilter,
  type LiveMessage,
} from './liveRules';
import './live.css';

const LINE_HEIGHT = 28;

const DIRECTIONS: { value: DirectionFilter; label: string }[] = [
  { value: 'all', label: 'All' },
  { value: 'in', label: 'Received' },
  { value: 'out', label: 'Sent' },
];

const DIR_LABEL = { in: 'Received', out: 'Sent', system: 'Info' } as const;
const DIR_ICON = { in: ArrowDownLeft, out: ArrowUpRight, system: Info } as const;

const timeFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });

interface LineProps {
  message: LiveMessage;
  expanded: boolean;
  onToggle: (id: string) => void;
}

/** One console line; expanding it shows the full text, JSON pretty-printed. */
export const LiveLine = memo(function LiveLine({ message, expanded, onToggle }: LineProps) {
  const Icon = DIR_ICON[message.dir];
  const full = useMemo(() => (expanded ? expandedText(message.data) : ''), [expanded, message.data]);
  return (
    <div className={`rt-msg rt-${message.dir}${expanded ? ' is-expanded' : ''}`}>
      <button type="button" className="rt-msg-head" aria-expanded={expanded} onClick={() => onToggle(message.id)}>
        <span className="rt-dir" role="img" aria-label={DIR_LABEL[message.dir]}>
          <Icon size={13} aria-hidden="true" />
        </span>
        {message.event !== undefined ? <span className="rt-event">{message.event}</span> : null}
        <span className="rt-preview">{previewText(message.data)}</span>
        <time className="rt-time" dateTime={new Date(message.ts).toISOString()}>
          {timeFormat.format(message.ts)}
        </time>
      </button>
      {expanded ? <pre className="rt-full">{full}</pre> : null}
    </div>
  );
});

/** The live console of a tab. */
export function LiveConsole({ tabId }: { tabId: string }) {
  const conn = useLiveConnection(tabId);
  const [filter, setFilter] = useState('');
  const [direction, setDirection] = useState<DirectionFilter>('all');
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(() => new Set());
  const deferredFilter = useDeferredValue(filter);
  const shown = useMemo(() => shownMessages(conn.messages, direction, deferredFilter), [conn.messages, direction, deferredFilter]);
  const count = useMemo(() => messageCount(conn.messages), [conn.messages]);
  const list = useRef<WindowedListHandle>(null);
  const following = useRef(true);

  const toggle = useCallback((id: string) => {
    setExpanded((old) => {
      const next = new Set(old);
      if (!next.delete(id)) next.add(id);
      return next;
    });
  }, []);

  // Follow new lines while the user is at the end.
  useLayoutEffect(() => {
    const el = list.current?.element;
    if (el && following.current) el.scrollTop = el.scrollHeight;
  }, [shown]);

  const onScrolled = useCallback((el: HTMLDivElement) => {
    following.current = isAtBottom(el.scrollTop, el.clientHeight, el.scrollHeight);
  }, []);

  const open = conn.status === 'open';
  return (
    <section className="rt-console" aria-label="Live console">
      <div className="rt-head">
        <span className={`rt-status rt-${conn.status}`}>{STATUS_TEXT[conn.status]}</span>
        <span className="rt-count">{`${count} messages`}</span>
        <span className="rt-spacer" />
        <Input
          className="rt-filter"
          type="search"
          placeholder="Filter"
          aria-label="Filter messages"
          value={filter}
          onChange={(e) => setFilter(e.currentTarget.value)}
        />
        <Segmented label="Direction" value={direction} options={DIRECTIONS} onChange={setDirection} />
        <IconButton icon={Eraser} label="Clear messages" size="sm" onClick={() => clearLiveMessages(tabId)} />
      </div>
      {shown.length === 0 ? (
        <div className="rt-empty" role="log" aria-live="polite" aria-label="Messages">
          {open ? (
            <EmptyState title="Waiting for messages">Messages appear here as they arrive.</EmptyState>
          ) : (
            <EmptyState title="No messages">Connect to open the stream. Messages and events are kept for this session.</EmptyState>
          )}
        </div>
      ) : (
        <WindowedList
          ref={list}
          className="rt-list"
          role="log"
          aria-live="polite"
          aria-label="Messages"
          count={shown.length}
          rowHeight={LINE_HEIGHT}
          itemKey={(i) => shown[i]!.id}
          renderItem={(i) => {
            const message = shown[i]!;
            return <LiveLine message={message} expanded={expanded.has(message.id)} onToggle={toggle} />;
          }}
          onScrolled={onScrolled}
        />
      )}
    </section>
  );
}
