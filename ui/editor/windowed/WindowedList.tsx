// A scrolling list that draws only the rows in view (and a few beyond), for
// lists of thousands of lines. Rows are `rowHeight` pixels tall unless they
// grow (an expanded line): a row drawn taller is measured and the rows after
// it move down.
import {
  forwardRef,
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type HTMLAttributes,
  type ReactNode,
} from 'react';
import { visibleRange } from './windowRange';

export interface WindowedListProps extends Omit<HTMLAttributes<HTMLDivElement>, 'children'> {
  count: number;
  /** The height of a row as drawn collapsed, in pixels. */
  rowHeight: number;
  itemKey: (index: number) => string;
  renderItem: (index: number) => ReactNode;
  /** Rows drawn beyond the visible ones at either end. */
  overscan?: number;
  /** Called after every scroll with the scrolling element. */
  onScrolled?: (el: HTMLDivElement) => void;
  /** The element of the rows' box (for lists: "ul", with "li" rows). */
  as?: 'div' | 'ul' | 'ol';
  /** Props of the rows' box (its role, label). */
  boxProps?: HTMLAttributes<HTMLElement>;
}

export interface WindowedListHandle {
  element: HTMLDivElement | null;
  /** Scrolls so the row is in view. */
  scrollToIndex: (index: number) => void;
}

export const WindowedList = forwardRef<WindowedListHandle, WindowedListProps>(function WindowedList(
  { count, rowHeight, itemKey, renderItem, overscan = 8, onScrolled, as = 'div', boxProps, style, ...rest },
  ref,
) {
  const scroller = useRef<HTMLDivElement | null>(null);
  const [view, setView] = useState({ top: 0, height: 600 });
  const [heights, setHeights] = useState<ReadonlyMap<string, number>>(() => new Map());
  const observer = useRef<ResizeObserver | null>(null);

  // Offsets of every row: only rows measured taller than `rowHeight` cost more than a multiplication.
  const offsets = useMemo(() => {
    if (heights.size === 0) return null;
    const out = new Float64Array(count + 1);
    for (let i = 0; i < count; i++) out[i + 1] = (out[i] as number) + (heights.get(itemKey(i)) ?? rowHeight);
    return out;
  }, [count, heights, itemKey, rowHeight]);
  const offsetOf = useCallback((i: number) => (offsets ? (offsets[i] as number) : i * rowHeight), [offsets, rowHeight]);
  const total = offsetOf(count);

  const readView = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    setView((v) => (v.top === el.scrollTop && v.height === el.clientHeight ? v : { top: el.scrollTop, height: el.clientHeight }));
  }, []);

  useLayoutEffect(() => {
    const el = scroller.current;
    if (!el) return;
    readView();
    const resize = new ResizeObserver(readView);
    resize.observe(el);
    return () => resize.disconnect();
  }, [readView]);

  useLayoutEffect(() => {
    const rows = new ResizeObserver((entries) => {
      setHeights((old) => {
        let next: Map<string, number> | null = null;
        for (const entry of entries) {
          const key = (entry.target as HTMLElement).dataset.rowKey;
          if (key === undefined) continue;
          const h = Math.round((entry.target as HTMLElement).offsetHeight);
          const before = old.get(key) ?? rowHeight;
          if (h === before || h === 0) continue;
          next ??= new Map(old);
          if (h === rowHeight) next.delete(key);
          else next.set(key, h);
        }
        return next ?? old;
      });
    });
    observer.current = rows;
    return () => {
      rows.disconnect();
      observer.current = null;
    };
  }, [rowHeight]);

  const measure = useCallback((el: HTMLElement | null) => {
    const rows = observer.current;
    if (!el || !rows) return;
    rows.observe(el);
    return () => rows.unobserve(el);
  }, []);

  useImperativeHandle(
    ref,
    () => ({
      get element() {
        return scroller.current;
      },
      scrollToIndex(index: number) {
        const el = scroller.current;
        if (!el || index < 0 || index >= count) return;
        const top = offsetOf(index);
        const bottom = offsetOf(index + 1);
        if (top < el.scrollTop) el.scrollTop = top;
        else if (bottom > el.scrollTop + el.clientHeight) el.scrollTop = bottom - el.clientHeight;
      },
    }),
    [count, offsetOf],
  );

  const [first, last] = visibleRange(count, view.top, view.height, overscan, offsetOf);
  const items: ReactNode[] = [];
  const Row = as === 'div' ? 'div' : 'li';
  for (let i = first; i < last; i++) {
    const key = itemKey(i);
    items.push(
      <Row
        key={key}
        ref={measure}
        data-row-key={key}
        className="windowed-row"
        style={{ position: 'absolute', top: offsetOf(i), left: 0, right: 0 }}
      >
        {renderItem(i)}
      </Row>,
    );
  }
  const Box = as;
  return (
    <div
      {...rest}
      ref={scroller}
      style={{ overflowY: 'auto', position: 'relative', ...style }}
      onScroll={(e) => {
        readView();
        onScrolled?.(e.currentTarget);
      }}
    >
      <Box {...boxProps} className="windowed-box" style={{ position: 'relative', height: total, margin: 0, padding: 0, listStyle: 'none' }}>
        {items}
      </Box>
    </div>
  );
});
