// One tooltip for all rows of the tree, shown beside the row the pointer
// rests on (or the keyboard focus is on), instead of a tooltip per row.
import { useEffect, useRef, useState } from 'react';
import type { RefObject } from 'react';
import { FloatingPortal, autoUpdate, flip, offset, shift, useFloating } from '@floating-ui/react';

/** The kit's tooltip delay. */
const OPEN_DELAY_MS = 500;

interface Shown {
  row: HTMLElement;
  text: string;
}

/**
 * Follows pointer and focus inside `container`; `textOf` gives a row's
 * tooltip text from its node id (undefined for none).
 */
export function RowTooltip({
  container,
  textOf,
}: {
  container: RefObject<HTMLElement | null>;
  textOf: (id: string) => string | undefined;
}) {
  const [shown, setShown] = useState<Shown | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const textOfRef = useRef(textOf);
  textOfRef.current = textOf;
  const { refs, floatingStyles } = useFloating({
    open: shown !== null,
    placement: 'right',
    middleware: [offset(6), flip(), shift({ padding: 4 })],
    whileElementsMounted: autoUpdate,
  });

  useEffect(() => {
    const el = container.current;
    if (!el) return;
    const clear = () => {
      if (timer.current !== null) clearTimeout(timer.current);
      timer.current = null;
    };
    const hide = () => {
      clear();
      setShown(null);
    };
    const rowOf = (target: EventTarget | null) =>
      (target as HTMLElement | null)?.closest?.<HTMLElement>('[data-node-id]') ?? null;
    const showFor = (row: HTMLElement | null, delay: number) => {
      clear();
      if (!row || row.querySelector('input')) {
        setShown(null);
        return;
      }
      const text = textOfRef.current(row.dataset.nodeId ?? '');
      if (!text) {
        setShown(null);
        return;
      }
      const show = () => setShown({ row, text });
      if (delay === 0) show();
      else timer.current = setTimeout(show, delay);
    };
    const onOver = (e: PointerEvent) => {
      const row = rowOf(e.target);
      setShown((s) => (s && s.row !== row ? null : s));
      showFor(row, OPEN_DELAY_MS);
    };
    const onFocus = (e: FocusEvent) => {
      const row = rowOf(e.target);
      if (row === e.target) showFor(row, OPEN_DELAY_MS);
      else hide();
    };
    el.addEventListener('pointerover', onOver);
    el.addEventListener('pointerleave', hide);
    el.addEventListener('focusin', onFocus);
    el.addEventListener('focusout', hide);
    el.addEventListener('scroll', hide, { passive: true });
    el.addEventListener('pointerdown', hide);
    el.addEventListener('dragstart', hide);
    el.addEventListener('keydown', hide);
    return () => {
      hide();
      el.removeEventListener('pointerover', onOver);
      el.removeEventListener('pointerleave', hide);
      el.removeEventListener('focusin', onFocus);
      el.removeEventListener('focusout', hide);
      el.removeEventListener('scroll', hide);
      el.removeEventListener('pointerdown', hide);
      el.removeEventListener('dragstart', hide);
      el.removeEventListener('keydown', hide);
    };
  }, [container]);

  useEffect(() => {
    refs.setReference(shown?.row ?? null);
  }, [shown, refs]);

  if (!shown || !shown.row.isConnected) return null;
  return (
    <FloatingPortal>
      <div ref={refs.setFloating} className="tooltip tree-tooltip" role="tooltip" style={floatingStyles}>
        {shown.text}
      </div>
    </FloatingPortal>
  );
}
