// A strip of section buttons working as a tab list: arrow keys, Home and End
// move between them; the selected one carries "is-on".
import { useRef, type KeyboardEvent, type ReactNode } from 'react';
import { cx } from '../shell/kit/controls';

export interface SectionTab<T extends string> {
  id: T;
  label: string;
  badge?: ReactNode;
  badgeTone?: 'ok' | 'err';
}

export function SectionTabs<T extends string>({
  label,
  sections,
  selected,
  onSelect,
  idPrefix,
  className,
}: {
  label: string;
  sections: readonly SectionTab<T>[];
  selected: T;
  onSelect: (id: T) => void;
  idPrefix: string;
  className?: string;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const at = sections.findIndex((s) => s.id === selected);
    const step = e.key === 'ArrowRight' ? 1 : e.key === 'ArrowLeft' ? -1 : 0;
    let next = -1;
    if (step !== 0) next = (at + step + sections.length) % sections.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = sections.length - 1;
    if (next < 0) return;
    e.preventDefault();
    onSelect(sections[next]!.id);
    ref.current?.querySelectorAll<HTMLButtonElement>('[role="tab"]')[next]?.focus();
  };
  return (
    <div ref={ref} role="tablist" aria-label={label} className={cx('section-tabs', className)} onKeyDown={onKeyDown}>
      {sections.map((s) => {
        const on = s.id === selected;
        return (
          <button
            key={s.id}
            type="button"
            role="tab"
            id={`${idPrefix}-tab-${s.id}`}
            aria-selected={on}
            aria-controls={`${idPrefix}-panel`}
            tabIndex={on ? 0 : -1}
            className={cx('req-tab', on && 'is-on')}
            onClick={() => onSelect(s.id)}
          >
            {s.label}
            {s.badge !== undefined ? ' ' : null}
            {s.badge !== undefined ? (
              <span className={cx('req-tab-badge', s.badgeTone && `tone-${s.badgeTone}`)}>{s.badge}</span>
            ) : null}
          </button>
        );
      })}
    </div>
  );
}

export function SectionPanel({ idPrefix, selected, className, children }: { idPrefix: string; selected: string; className?: string; children: ReactNode }) {
  return (
    <div role="tabpanel" id={`${idPrefix}-panel`} aria-labelledby={`${idPrefix}-tab-${selected}`} className={cx('section-panel', className)}>
      {children}
    </div>
  );
}
