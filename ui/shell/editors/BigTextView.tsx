// A read-only viewer for texts of millions of lines: the text stays in the
// pieces it arrived in (see BigText), rows have one fixed height and are cut
// at a column count, and only the rows in view are drawn. Scrolling, finding,
// selecting and copying work from the keyboard as in the code editor.
import { ChevronDown, ChevronUp, X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ClipboardEvent, type KeyboardEvent } from 'react';
import { IconButton } from '../kit';
import { BigText } from './bigText';
import { findSteps, matchAtOrAfter, matchCountText, type Matches } from './bigFind';
import { rowSpans } from './bigRows';
import { jsonLineTokens, LONG_LINE, type JsonToken } from './jsonLines';
import { RowMap } from './rowMap';
import { clampTop, contentTopFor, scrollHeightFor, scrollTopFor } from './scrollScale';
import { nextTask } from './streamFeed';
import type { TextStream } from './textStream';
import './bigText.css';

/** Characters read from the stream per step at most, and milliseconds of reading per task. */
const STEP_CHARS = 256 * 1024;
const TASK_MS = 6;
/** Columns per row when lines are not wrapped to the view. */
const UNWRAPPED_COLUMNS = 1000;
const MIN_COLUMNS = 20;
/** Horizontal padding of a row's text, in pixels (see .big-text). */
const TEXT_PAD = 8;

export interface BigTextViewProps {
  stream: TextStream;
  ariaLabel: string;
  wrap: boolean;
  /** Colour lines as JSON. */
  json?: boolean;
  className?: string;
}

interface Metrics {
  rowHeight: number;
  charWidth: number;
  viewHeight: number;
  viewWidth: number;
}

const NO_MATCHES: Matches = { from: [], to: [], capped: false };

/** The text offset of a point of the selection, or null outside the drawn text. */
function offsetOfPoint(node: Node, offset: number): number | null {
  const el = node instanceof Element ? node : node.parentElement;
  const text = el?.closest<HTMLElement>('.big-text');
  if (!text) {
    const row = el?.closest<HTMLElement>('.big-row');
    const rowText = row?.querySelector<HTMLElement>('.big-text');
    return rowText ? Number(rowText.dataset.from) : null;
  }
  const range = document.createRange();
  range.setStart(text, 0);
  range.setEnd(node, offset);
  return Number(text.dataset.from) + range.toString().length;
}

export function BigTextView({ stream, ariaLabel, wrap, json = false, className }: BigTextViewProps) {
  const scrollerRef = useRef<HTMLDivElement>(null);
  const probeRef = useRef<HTMLSpanElement>(null);
  const findRef = useRef<HTMLInputElement>(null);
  const [text, setText] = useState(() => new BigText());
  const [, setVersion] = useState(0);
  const [busy, setBusy] = useState(true);
  const [metrics, setMetrics] = useState<Metrics>({ rowHeight: 19, charWidth: 7, viewHeight: 400, viewWidth: 800 });
  const [top, setTop] = useState(0);
  const [selectAll, setSelectAll] = useState(false);
  const [finding, setFinding] = useState(false);
  const [query, setQuery] = useState('');
  const [matches, setMatches] = useState<Matches>(NO_MATCHES);
  const [current, setCurrent] = useState(-1);
  /** The scroll position this view set last, to tell its own scrolls from the user's. */
  const ownScroll = useRef<number | null>(null);

  // Reads the stream into a fresh text in short tasks, drawing once per frame.
  useEffect(() => {
    const next = new BigText();
    setText(next);
    setTop(0);
    setBusy(!stream.finished);
    let task: (() => void) | null = null;
    let frame = 0;
    let stopped = false;
    const draw = () => {
      frame = 0;
      setVersion((v) => v + 1);
      setBusy(!stream.finished);
    };
    const pump = () => {
      task = null;
      const started = performance.now();
      while (stream.hasPending && performance.now() - started < TASK_MS) next.append(stream.takePiece(STEP_CHARS));
      settle();
      if (frame === 0) frame = requestAnimationFrame(draw);
    };
    const settle = () => {
      if (stopped) return;
      if (stream.hasPending && task === null) task = nextTask(pump);
      else if (stream.finished && frame === 0) frame = requestAnimationFrame(draw);
    };
    // Nothing is taken here: a stream is read once, and an effect undone at once must leave it whole.
    const unsubscribe = stream.subscribe(settle);
    settle();
    return () => {
      stopped = true;
      unsubscribe();
      task?.();
      if (frame !== 0) cancelAnimationFrame(frame);
    };
  }, [stream]);

  // Row height and character width from a probe in the view's font; the view's size as it changes.
  useLayoutEffect(() => {
    const scroller = scrollerRef.current!;
    const probe = probeRef.current!;
    const measure = () => {
      const box = probe.getBoundingClientRect();
      const rowHeight = box.height > 0 ? box.height : 19;
      const charWidth = box.width > 0 ? box.width / 100 : 7;
      setMetrics((m) => {
        const next = { rowHeight, charWidth, viewHeight: scroller.clientHeight, viewWidth: scroller.clientWidth };
        return m.rowHeight === next.rowHeight && m.charWidth === next.charWidth && m.viewHeight === next.viewHeight && m.viewWidth === next.viewWidth
          ? m
          : next;
      });
    };
    measure();
    const observer = new ResizeObserver(measure);
    observer.observe(scroller);
    // The monospace font may arrive after the first measure.
    let live = true;
    void document.fonts?.ready.then(() => live && measure());
    return () => {
      live = false;
      observer.disconnect();
    };
  }, []);

  const digits = String(text.lineCount).length;
  const gutterWidth = (digits + 2) * metrics.charWidth;
  const columns = wrap
    ? Math.max(MIN_COLUMNS, Math.floor((metrics.viewWidth - gutterWidth - 2 * TEXT_PAD) / metrics.charWidth))
    : UNWRAPPED_COLUMNS;
  // Rebuilt when the column count changes; extended as text arrives.
  const rows = useMemo(() => new RowMap(text, columns), [text, columns]);
  rows.update();
  const { rowHeight, viewHeight } = metrics;
  const contentHeight = rows.rowCount * rowHeight;
  const scrollHeight = scrollHeightFor(contentHeight);
  const shownTop = clampTop(top, contentHeight, viewHeight);

  /** Shows the content position, moving the scroll bar to match. */
  const scrollToTop = useCallback(
    (target: number) => {
      const next = clampTop(target, contentHeight, viewHeight);
      const scroller = scrollerRef.current;
      setTop(next);
      if (scroller) {
        const scrollTop = scrollTopFor(next, contentHeight, viewHeight);
        ownScroll.current = scrollTop;
        scroller.scrollTop = scrollTop;
      }
    },
    [contentHeight, viewHeight],
  );

  const onScroll = () => {
    const scroller = scrollerRef.current!;
    const own = ownScroll.current;
    ownScroll.current = null;
    if (own !== null && Math.abs(scroller.scrollTop - own) < 1.5) return;
    setTop(contentTopFor(scroller.scrollTop, contentHeight, viewHeight));
  };

  // When the scroll range is scaled, a wheel step moves the content by its own distance, not a scaled one.
  const scaled = scrollHeight < contentHeight;
  const topRef = useRef(shownTop);
  topRef.current = shownTop;
  useEffect(() => {
    const scroller = scrollerRef.current!;
    if (!scaled) return;
    const onWheel = (e: WheelEvent) => {
      if (e.ctrlKey || e.deltaY === 0) return;
      e.preventDefault();
      const unit = e.deltaMode === 1 ? rowHeight : e.deltaMode === 2 ? viewHeight : 1;
      if (e.deltaX !== 0) scroller.scrollLeft += e.deltaX * unit;
      scrollToTop(topRef.current + e.deltaY * unit);
    };
    scroller.addEventListener('wheel', onWheel, { passive: false });
    return () => scroller.removeEventListener('wheel', onWheel);
  }, [scaled, rowHeight, viewHeight, scrollToTop]);

  // The search runs over the text in short tasks, again when more text has arrived.
  useEffect(() => {
    if (!finding || query === '') {
      setMatches(NO_MATCHES);
      setCurrent(-1);
      return;
    }
    const steps = findSteps(text, query);
    let cancel: (() => void) | null = null;
    const run = () => {
      const started = performance.now();
      for (;;) {
        const step = steps.next();
        if (step.done) {
          setMatches(step.value);
          setCurrent(step.value.from.length === 0 ? -1 : matchAtOrAfter(step.value, rows.row(Math.floor(topRef.current / rowHeight)).from));
          cancel = null;
          return;
        }
        if (performance.now() - started > TASK_MS) break;
      }
      cancel = nextTask(run);
    };
    cancel = nextTask(run);
    return () => cancel?.();
    // Searched again when the text is complete, not on every piece; `rows` only places the first match.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [finding, query, text, busy]);

  // The current match is brought into view.
  useEffect(() => {
    if (current < 0 || current >= matches.from.length) return;
    const from = matches.from[current]!;
    const row = rows.rowOf(from);
    const rowTop = row * rowHeight;
    if (rowTop < topRef.current || rowTop + rowHeight > topRef.current + viewHeight) scrollToTop(rowTop - viewHeight / 3);
    const scroller = scrollerRef.current;
    if (scroller && !wrap) {
      const x = gutterWidth + TEXT_PAD + (from - rows.row(row).from) * metrics.charWidth;
      if (x < scroller.scrollLeft + gutterWidth || x > scroller.scrollLeft + scroller.clientWidth - 40) scroller.scrollLeft = Math.max(0, x - scroller.clientWidth / 2);
    }
    // Only a change of the current match moves the view.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [current, matches]);

  const step = (by: number) => {
    const count = matches.from.length;
    if (count === 0) return;
    setCurrent((c) => (((c < 0 ? 0 : c + by) % count) + count) % count);
  };

  const openFind = () => {
    setFinding(true);
    requestAnimationFrame(() => {
      findRef.current?.focus();
      findRef.current?.select();
    });
  };

  const closeFind = () => {
    setFinding(false);
    scrollerRef.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const mod = e.ctrlKey || e.metaKey;
    const key = e.key;
    if (mod && (key === 'f' || key === 'F')) {
      e.preventDefault();
      openFind();
      return;
    }
    if (mod && (key === 'a' || key === 'A')) {
      e.preventDefault();
      setSelectAll(true);
      const layer = scrollerRef.current?.querySelector('.big-rows');
      if (layer) window.getSelection()?.selectAllChildren(layer);
      return;
    }
    if (key === 'F3' || (mod && (key === 'g' || key === 'G'))) {
      e.preventDefault();
      if (!finding) openFind();
      else step(e.shiftKey ? -1 : 1);
      return;
    }
    const page = Math.max(rowHeight, viewHeight - rowHeight);
    const moves: Record<string, number> = {
      ArrowDown: topRef.current + rowHeight,
      ArrowUp: topRef.current - rowHeight,
      PageDown: topRef.current + page,
      PageUp: topRef.current - page,
      Home: 0,
      End: contentHeight,
    };
    if (key in moves) {
      e.preventDefault();
      scrollToTop(moves[key]!);
      return;
    }
    if (key === 'ArrowLeft' || key === 'ArrowRight') {
      e.preventDefault();
      scrollerRef.current!.scrollLeft += (key === 'ArrowLeft' ? -4 : 4) * metrics.charWidth;
    }
  };

  const onCopy = (e: ClipboardEvent<HTMLDivElement>) => {
    let copied: string;
    if (selectAll) copied = text.toString();
    else {
      const selection = window.getSelection();
      if (!selection || selection.rangeCount === 0 || selection.isCollapsed) return;
      const range = selection.getRangeAt(0);
      const drawn = scrollerRef.current!.querySelectorAll<HTMLElement>('.big-text');
      if (drawn.length === 0) return;
      const first = Number(drawn[0]!.dataset.from);
      const lastEl = drawn[drawn.length - 1]!;
      const last = Number(lastEl.dataset.from) + (lastEl.textContent ?? '').length;
      const from = offsetOfPoint(range.startContainer, range.startOffset) ?? first;
      const to = offsetOfPoint(range.endContainer, range.endOffset) ?? last;
      copied = text.slice(Math.min(from, to), Math.max(from, to));
    }
    e.preventDefault();
    e.clipboardData.setData('text/plain', copied);
  };

  // The rows in view, one more above and below.
  const firstRow = Math.max(0, Math.floor(shownTop / rowHeight) - 1);
  const lastRow = Math.min(rows.rowCount, Math.ceil((shownTop + viewHeight) / rowHeight) + 1);
  const lineTokens = new Map<number, JsonToken[]>();
  const drawn = [];
  for (let r = firstRow; r < lastRow; r++) {
    const row = rows.row(r);
    let tokens: { from: number; to: number; kind: JsonToken['kind'] }[] = [];
    if (json) {
      const start = text.lineStart(row.line);
      const end = text.lineEnd(row.line);
      if (end - start <= LONG_LINE) {
        let own = lineTokens.get(row.line);
        if (!own) {
          own = jsonLineTokens(text.slice(start, end));
          lineTokens.set(row.line, own);
        }
        tokens = own.map((t) => ({ from: start + t.from, to: start + t.to, kind: t.kind }));
      }
    }
    let lo = matchAtOrAfter(matches, row.from - 1);
    while (lo > 0 && matches.to[lo - 1]! > row.from) lo--;
    const inRow: { from: number; to: number }[] = [];
    let currentInRow = -1;
    if (lo >= 0) {
      for (let i = lo; i < matches.from.length && matches.from[i]! < row.to; i++) {
        if (matches.to[i]! <= row.from) continue;
        if (i === current) currentInRow = inRow.length;
        inRow.push({ from: matches.from[i]!, to: matches.to[i]! });
      }
    }
    const spans = rowSpans({ text: text.slice(row.from, row.to), from: row.from, tokens, matches: inRow, current: currentInRow });
    drawn.push(
      <div key={r} className="big-row" style={{ height: rowHeight }}>
        <span className="big-ln" aria-hidden="true">
          {row.first ? row.line + 1 : ''}
        </span>
        <span className="big-text" data-from={row.from}>
          {spans.map((s, i) => (
            <span key={i} className={[s.kind ? `big-${s.kind}` : '', s.mark ? `big-${s.mark}` : ''].join(' ').trim() || undefined}>
              {s.text}
            </span>
          ))}
        </span>
      </div>,
    );
  }
  const offsetInFirst = shownTop - firstRow * rowHeight;

  return (
    <div
      className={['big-view', className].filter(Boolean).join(' ')}
      aria-busy={busy ? 'true' : undefined}
      style={{ ['--big-gutter' as string]: `${gutterWidth}px` }}
    >
      {finding ? (
        <div className="big-find" role="search" aria-label="Find in response">
          <input
            ref={findRef}
            className="big-find-input"
            type="search"
            aria-label="Find"
            placeholder="Find"
            value={query}
            onChange={(e) => setQuery(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === 'Enter' || e.key === 'F3') {
                e.preventDefault();
                step(e.shiftKey ? -1 : 1);
              } else if (e.key === 'Escape') {
                e.preventDefault();
                closeFind();
              }
            }}
          />
          <span className="big-find-count" aria-live="polite">
            {query === '' ? '' : matchCountText(matches, current)}
          </span>
          <IconButton size="sm" icon={ChevronUp} label="Previous match" onClick={() => step(-1)} disabled={matches.from.length === 0} />
          <IconButton size="sm" icon={ChevronDown} label="Next match" onClick={() => step(1)} disabled={matches.from.length === 0} />
          <IconButton size="sm" icon={X} label="Close find" onClick={closeFind} />
        </div>
      ) : null}
      <div
        ref={scrollerRef}
        className={['big-scroller', selectAll ? 'is-all' : '', wrap ? 'is-wrapped' : ''].filter(Boolean).join(' ')}
        role="textbox"
        aria-readonly="true"
        aria-multiline="true"
        aria-label={ariaLabel}
        tabIndex={0}
        onScroll={onScroll}
        onKeyDown={onKeyDown}
        onCopy={onCopy}
        onMouseDown={() => setSelectAll(false)}
        onKeyUp={(e) => {
          if (selectAll && !(e.ctrlKey || e.metaKey) && !['Control', 'Meta', 'Shift'].includes(e.key)) setSelectAll(false);
        }}
      >
        <div className="big-window" style={{ height: viewHeight }}>
          <div className="big-rows" style={{ transform: `translateY(${-offsetInFirst}px)` }}>
            {drawn}
          </div>
        </div>
        <div className="big-spacer" style={{ height: Math.max(0, scrollHeight - viewHeight) }} />
      </div>
      <span ref={probeRef} className="big-probe" aria-hidden="true">
        {'0'.repeat(100)}
      </span>
    </div>
  );
}
