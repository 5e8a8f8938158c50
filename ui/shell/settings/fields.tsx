// Small controls of the settings page: a number field that keeps its last
// good value, a switch with its label as visible text, and a copyable command.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Copy } from 'lucide-react';
import { copyText } from '../bridge';
import { Field, IconButton, Input, Switch, toast } from '../kit';
import { errorText } from '../autosave';
import { parseNumberField } from './settingsRules';

export function NumberField({
  label,
  value,
  onChange,
  disabled,
}: {
  label: string;
  value: number;
  onChange: (value: number) => void;
  disabled?: boolean;
}) {
  const [text, setText] = useState(String(value));
  const editing = useRef(false);
  useEffect(() => {
    if (!editing.current) setText(String(value));
  }, [value]);
  return (
    <Field label={label}>
      <Input
        type="number"
        min={0}
        value={text}
        disabled={disabled}
        onFocus={() => {
          editing.current = true;
        }}
        onBlur={() => {
          editing.current = false;
          setText(String(value));
        }}
        onChange={(e) => {
          const typed = e.currentTarget.value;
          setText(typed);
          const next = parseNumberField(typed, value);
          if (next !== value) onChange(next);
        }}
      />
    </Field>
  );
}

export function LabelledSwitch({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="settings-switch">
      <Switch checked={checked} onChange={onChange} label={label} />
      <span>{label}</span>
    </label>
  );
}

export function CommandSnippet({ label, command }: { label: string; command: string }) {
  return (
    <div className="snippet">
      <span className="snippet-label">{label}</span>
      <div className="snippet-body">
        <code className="snippet-command">{command}</code>
        <IconButton
          icon={Copy}
          size="sm"
          label={`Copy: ${label}`}
          onClick={() =>
            copyText(command).then(
              () => toast('Copied', 'ok'),
              (error: unknown) => toast(`Couldn't copy — ${errorText(error)}`, 'error'),
            )
          }
        />
      </div>
    </div>
  );
}

export function Section({ id, title, line, children }: { id: string; title: string; line?: string; children?: ReactNode }) {
  return (
    <section className="section" aria-labelledby={`settings-${id}`}>
      <h2 className="section-title" id={`settings-${id}`}>
        {title}
      </h2>
      {line ? <p className="section-desc">{line}</p> : null}
      {children}
    </section>
  );
}
