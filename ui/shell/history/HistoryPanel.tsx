// The sidebar of the history view: the open project's past sends, newest
// first, grouped by day, searched and filtered, a page at a time.
import { useCallback, useEffect, useRef, useState } from 'react';
import { Trash2 } from 'lucide-react';
import { callBackend, copyText } from '../bridge';
import { Button, ContextMenu, EmptyState, IconButton, MethodBadge, Spinner, StatusBadge, Tooltip, confirm, formatMs, toast } from '../kit';
import type { HistoryEntry } from '../documents';
import { neighbours } from '../neighbours';
import { openDraftTab } from '../tabs';
import { currentProject, workspaceStore } from '../workspace';
import {
  DEFAULT_RETENTION_DAYS,
  HISTORY_PAGE_SIZE,
  METHOD_OPTIONS,
  SEARCH_DELAY_MS,
  STATUS_OPTIONS,
  groupHistoryByDay,
  historyListParams,
  historyTime,
  reopenName,
  splitHistoryUrl,
} from './historyRows';
import './history.css';

function reopen(entry: HistoryEntry): void {
  openDraftTab(structuredClone(entry.request), reopenName(entry));
}

async function copyUrl(entry: HistoryEntry): Promise<void> {
  try {
    await copyText(entry.url);
    toast('URL copied', 'ok');
  } catch (err) {
    toast(`Couldn't copy the URL — ${err instanceof Error ? err.message : String(err)}`, 'error');
  }
}

function HistoryRow({ entry, onClear }: { entry: HistoryEntry; onClear: () => void }) {
  const { host, path } = splitHistoryUrl(entry.url);
  const time = historyTime(entry.createdAt);
  const hasStatus = typeof entry.status === 'number' && entry.status > 0;
  return (
    <ContextMenu
      items={[
        { label: 'Open in new tab', onSelect: () => reopen(entry) },
        { label: 'Copy URL', onSelect: () => void copyUrl(entry) },
        { kind: 'separator' },
        { label: 'Clear history…', danger: true, onSelect: onClear },
      ]}
    >
      <Tooltip content={entry.url} side="right">
        <button type="button" className="history-row" onClick={() => reopen(entry)}>
          <MethodBadge method={entry.method} protocol={entry.request?.protocol} short className="history-method" />
          <span className="history-where">
            <span className="history-path mono">{path}</span>
            <span className="history-host">{host}</span>
          </span>
          <span className="history-end">
            {entry.error && !hasStatus ? (
              <span className="history-error">{entry.error}</span>
            ) : (
              <StatusBadge status={entry.status} />
            )}
            <span className="history-when tabular">
              {typeof entry.durationMs === 'number' ? `${formatMs(entry.durationMs)} · ${time}` : time}
            </span>
          </span>
        </button>
      </Tooltip>
    </ContextMenu>
  );
}

/** The search text, applied 250 ms after the last keystroke. */
function useApplied(text: string): string {
  const [applied, setApplied] = useState(text);
  useEffect(() => {
    const timer = setTimeout(() => setApplied(text), SEARCH_DELAY_MS);
    return () => clearTimeout(timer);
  }, [text]);
  return applied;
}

export function HistoryPanel() {
  const projectId = workspaceStore((s) => s.projectId);
  const retention = workspaceStore((s) => {
    const days = currentProject(s)?.data?.settings?.historyRetentionDays;
    return typeof days === 'number' ? days : DEFAULT_RETENTION_DAYS;
  });
  const [search, setSearch] = useState('');
  const query = useApplied(search);
  const [method, setMethod] = useState('');
  const [status, setStatus] = useState('');
  const [entries, setEntries] = useState<HistoryEntry[]>([]);
  const [hasMore, setHasMore] = useState(false);
  const [loading, setLoading] = useState(false);
  const [error, setError] = useState<string | null>(null);
  /** Counts loads; an answer is applied only when no later load started. */
  const counter = useRef(0);
  /** The project whose prune has finished; loads wait for it. */
  const [pruned, setPruned] = useState<string | null>(null);
  const filter = useRef({ query, method, status });
  filter.current = { query, method, status };
  const loaded = useRef(0);
  loaded.current = entries.length;

  const loadPage = useCallback(
    async (offset: number) => {
      if (projectId === null) return;
      const mine = ++counter.current;
      setLoading(true);
      setError(null);
      try {
        const page = await callBackend(
          'history.list',
          historyListParams(projectId, filter.current, offset),
        );
        if (mine !== counter.current) return;
        const list = Array.isArray(page) ? page : [];
        setEntries((old) => (offset === 0 ? list : [...old, ...list]));
        setHasMore(list.length === HISTORY_PAGE_SIZE);
      } catch (err) {
        if (mine !== counter.current) return;
        setError(err instanceof Error ? err.message : String(err));
      } finally {
        if (mine === counter.current) setLoading(false);
      }
    },
    [projectId],
  );

  // Shown, or another project or retention: empty, prune, then the first page.
  useEffect(() => {
    counter.current += 1;
    setEntries([]);
    setHasMore(false);
    setLoading(false);
    setError(null);
    setPruned(null);
    if (projectId === null) return;
    let live = true;
    void callBackend('history.prune', { projectId, olderThanDays: retention })
      .catch(() => {})
      .then(() => {
        if (live) setPruned(projectId);
      });
    return () => {
      live = false;
    };
  }, [projectId, retention]);

  useEffect(() => {
    if (pruned !== null && pruned === projectId) void loadPage(0);
  }, [pruned, projectId, query, method, status, loadPage]);

  useEffect(() => {
    const onAdded = () => {
      if (pruned !== null && pruned === projectId) void loadPage(0);
    };
    neighbours.historyBus.addEventListener('added', onAdded);
    return () => neighbours.historyBus.removeEventListener('added', onAdded);
  }, [pruned, projectId, loadPage]);

  const clearAll = useCallback(async () => {
    if (projectId === null) return;
    const agreed = await confirm({
      title: 'Clear all history?',
      message: "Removes every recorded request in this project. This can't be undone.",
      confirmLabel: 'Clear history',
      danger: true,
    });
    if (!agreed) return;
    try {
      await callBackend('history.clear', { projectId });
    } catch (err) {
      toast(`Couldn't clear history — ${err instanceof Error ? err.message : String(err)}`, 'error');
      return;
    }
    counter.current += 1;
    setLoading(false);
    setEntries([]);
    setHasMore(false);
    toast('History cleared', 'ok');
  }, [projectId]);
  const askClear = useCallback(() => void clearAll(), [clearAll]);

  const filtered = query.trim() !== '' || method !== '' || status !== '';
  const groups = groupHistoryByDay(entries, new Date());

  let body;
  if (entries.length === 0 && loading) body = <Spinner label="Loading history" />;
  else if (entries.length === 0 && !loading && error === null && filtered) {
    body = (
      <EmptyState
        title="No matching requests"
        action={
          <Button
            size="sm"
            onClick={() => {
              setSearch('');
              setMethod('');
              setStatus('');
            }}
          >
            Clear filters
          </Button>
        }
      />
    );
  } else if (entries.length === 0 && !loading && error === null) {
    body = (
      <EmptyState title="No requests sent yet">
        History is kept per project. Secrets are redacted before anything is saved.
      </EmptyState>
    );
  } else body = null;

  return (
    <div className="history-pane">
      <div className="history-head">
        <h2 className="history-title">History</h2>
        <IconButton icon={Trash2} label="Clear history" size="sm" disabled={entries.length === 0} onClick={askClear} />
      </div>
      <div className="history-filters">
        <input
          className="input"
          type="search"
          aria-label="Search history"
          placeholder="Search URL or name"
          spellCheck={false}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
        <div className="history-selects">
          <select className="input" aria-label="Filter by method" value={method} onChange={(e) => setMethod(e.target.value)}>
            {METHOD_OPTIONS.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
          <select className="input" aria-label="Filter by status" value={status} onChange={(e) => setStatus(e.target.value)}>
            {STATUS_OPTIONS.map((o) => (
              <option key={o.value} value={o.value}>
                {o.label}
              </option>
            ))}
          </select>
        </div>
      </div>
      <div className="history-body" aria-busy={loading}>
        {groups.map((group) => (
          <section key={group.key} className="history-day" aria-label={group.label}>
            <h3 className="history-day-title">{group.label}</h3>
            {group.entries.map((entry) => (
              <HistoryRow key={entry.id} entry={entry} onClear={askClear} />
            ))}
          </section>
        ))}
        {error !== null ? (
          <div className="history-alert" role="alert">
            <span>Couldn't load history — {error}</span>
            <Button size="sm" onClick={() => void loadPage(0)}>
              Retry
            </Button>
          </div>
        ) : null}
        {body}
        {hasMore ? (
          <div className="history-more">
            <Button size="sm" loading={loading} onClick={() => void loadPage(loaded.current)}>
              Load more
            </Button>
          </div>
        ) : null}
      </div>
    </div>
  );
}
