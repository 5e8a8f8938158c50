import { memo, useEffect, useRef, useState } from 'react';
import { Eye, EyeOff, Lock, LockOpen, Trash2 } from 'lucide-react';
import { newId, type VariableRow } from '../documents';
import { Button, Checkbox, IconButton, Input } from '../kit';
import { rowsToText, textToRows } from './bulk';
import type { VariableHints } from './tokens';
import { VariableInput } from './VariableInput';

export interface KeyValueEditorProps {
  rows: VariableRow[];
  onChange: (rows: VariableRow[]) => void;
  vars?: VariableHints;
  keyPlaceholder?: string;
  valuePlaceholder?: string;
  /** Shows the secret controls. */
  secrets?: boolean;
  /** Shows the description column. */
  description?: boolean;
  readOnlyKeys?: boolean;
  ariaLabel?: string;
  /** Key suggestions offered while typing a key. */
  suggestions?: string[];
}

type Field = 'key' | 'value' | 'description';

function KeyValueEditorImpl({
  rows,
  onChange,
  vars,
  keyPlaceholder = 'Key',
  valuePlaceholder = 'Value',
  secrets,
  description,
  readOnlyKeys,
  ariaLabel,
  suggestions,
}: KeyValueEditorProps) {
  const [bulk, setBulk] = useState(false);
  const [revealed, setRevealed] = useState<ReadonlySet<string>>(() => new Set());
  // The ghost row's React key becomes the id of the row it turns into, so the field being typed in keeps its focus.
  const [ghostId, setGhostId] = useState(newId);

  const listId = suggestions ? `kv-suggest-${(ariaLabel ?? '').replace(/\W/g, '')}` : undefined;
  const active = rows.filter((r) => r.enabled && r.key !== '').length;

  const edit = (index: number, patch: Partial<VariableRow>) => {
    onChange(rows.map((r, i) => (i === index ? { ...r, ...patch } : r)));
  };
  const append = (patch: Partial<VariableRow>) => {
    onChange([...rows, { id: ghostId, key: '', value: '', enabled: true, ...patch }]);
    setGhostId(newId());
  };
  const remove = (index: number) => onChange(rows.filter((_, i) => i !== index));
  const toggleReveal = (id: string) =>
    setRevealed((prev) => {
      const next = new Set(prev);
      if (next.has(id)) next.delete(id);
      else next.add(id);
      return next;
    });

  if (bulk) {
    return (
      <BulkEditor
        rows={rows}
        ariaLabel={ariaLabel}
        secrets={secrets}
        onApply={(text) => onChange(textToRows(text, rows))}
        onDone={() => setBulk(false)}
      />
    );
  }

  const renderRow = (row: VariableRow | null, index: number) => {
    const ghost = row === null;
    const r = row ?? { key: '', value: '', enabled: true };
    const rowKey = ghost ? ghostId : (row.id ?? `row-${index}`);
    const set = (field: Field, text: string) => (ghost ? append({ [field]: text }) : edit(index, { [field]: text }));
    const isRevealed = revealed.has(rowKey);
    const masked = !!(r.secret && !isRevealed);
    return (
      <div
        key={rowKey}
        role="row"
        className={['kv-row', !ghost && !r.enabled && 'is-off', ghost && 'is-ghost', r.secret && 'is-secret']
          .filter(Boolean)
          .join(' ')}
      >
        <div role="cell" className="kv-cell kv-check">
          {ghost ? null : <Checkbox checked={r.enabled} label="Enabled" onChange={(v) => edit(index, { enabled: v })} />}
        </div>
        <div role="cell" className="kv-cell kv-key">
          <Input
            mono
            value={r.key}
            placeholder={keyPlaceholder}
            aria-label={keyPlaceholder}
            readOnly={readOnlyKeys && !ghost}
            list={listId}
            onChange={(e) => set('key', e.currentTarget.value)}
          />
        </div>
        <div role="cell" className="kv-cell kv-value">
          <VariableInput
            value={r.value}
            vars={vars}
            masked={masked}
            placeholder={valuePlaceholder}
            aria-label={valuePlaceholder}
            onChange={(text) => set('value', text)}
          />
        </div>
        {description ? (
          <div role="cell" className="kv-cell kv-desc">
            <Input
              value={r.description ?? ''}
              placeholder="Description"
              aria-label="Description"
              onChange={(e) => set('description', e.currentTarget.value)}
            />
          </div>
        ) : null}
        <div role="cell" className="kv-cell kv-actions">
          {secrets && r.secret ? (
            <IconButton
              size="sm"
              icon={isRevealed ? EyeOff : Eye}
              label={isRevealed ? 'Hide value' : 'Reveal value'}
              onClick={() => toggleReveal(rowKey)}
            />
          ) : null}
          {secrets ? (
            <IconButton
              size="sm"
              icon={r.secret ? Lock : LockOpen}
              active={!!r.secret}
              label={r.secret ? 'Secret — stored encrypted, masked, never exported' : 'Mark as secret'}
              onClick={() => (ghost ? append({ secret: true }) : edit(index, { secret: !r.secret }))}
            />
          ) : null}
          {ghost ? null : <IconButton size="sm" icon={Trash2} label="Remove" onClick={() => remove(index)} />}
        </div>
      </div>
    );
  };

  return (
    <div className={['kv', secrets && 'has-secrets', description && 'has-desc'].filter(Boolean).join(' ')}>
      <div className="kv-toolbar">
        <span className="kv-count">{active} active</span>
        <Button variant="ghost" size="sm" onClick={() => setBulk(true)}>
          Bulk edit
        </Button>
      </div>
      <div role="table" aria-label={ariaLabel} className="kv-table">
        {[...rows.map((row, i) => renderRow(row, i)), renderRow(null, rows.length)]}
      </div>
      {listId ? (
        <datalist id={listId}>
          {suggestions!.map((s) => (
            <option key={s} value={s} />
          ))}
        </datalist>
      ) : null}
    </div>
  );
}

function BulkEditor({
  rows,
  ariaLabel,
  secrets,
  onApply,
  onDone,
}: {
  rows: VariableRow[];
  ariaLabel?: string;
  secrets?: boolean;
  onApply: (text: string) => void;
  onDone: () => void;
}) {
  const [text, setText] = useState(() => rowsToText(rows));
  const areaRef = useRef<HTMLTextAreaElement>(null);
  useEffect(() => areaRef.current?.focus(), []);
  return (
    <div className={['kv', 'is-bulk', secrets && 'has-secrets'].filter(Boolean).join(' ')}>
      <div className="kv-toolbar">
        <span className="kv-hint">One per line: key: value · prefix // to disable</span>
        <Button
          variant="ghost"
          size="sm"
          onClick={() => {
            onApply(text);
            onDone();
          }}
        >
          Table editor
        </Button>
      </div>
      <textarea
        ref={areaRef}
        className="kv-bulk mono"
        aria-label={`${ariaLabel ?? ''} bulk edit`}
        spellCheck={false}
        value={text}
        onChange={(e) => setText(e.currentTarget.value)}
        onBlur={() => onApply(text)}
      />
    </div>
  );
}

/** An editable list of key/value rows with a trailing empty row for adding, and a bulk text mode. */
export const KeyValueEditor = memo(KeyValueEditorImpl);
