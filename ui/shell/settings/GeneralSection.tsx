import { Check } from 'lucide-react';
import { Field, Input } from '../kit';
import { NAME_REQUIRED } from '../environments/saving';
import { Section } from './fields';
import { PROJECT_COLORS, type ProjectSettingsDraft } from './settingsRules';
import type { DraftProps } from './draftProps';

export function GeneralSection({ draft, setDraft }: DraftProps) {
  const nameMissing = draft.name.trim() === '';
  const setData = (data: Partial<ProjectSettingsDraft['data']>) => setDraft((d) => ({ ...d, data: { ...d.data, ...data } }));
  return (
    <Section id="general" title="General">
      <div className="form-grid">
        <Field label="Name" error={nameMissing ? NAME_REQUIRED : undefined}>
          <Input value={draft.name} onChange={(e) => setDraft((d) => ({ ...d, name: e.currentTarget.value }))} />
        </Field>
      </div>
      <Field label="Description">
        <textarea
          className="input settings-textarea"
          rows={3}
          value={draft.data.description ?? ''}
          onChange={(e) => setData({ description: e.currentTarget.value })}
        />
      </Field>
      <div className="field">
        <span className="field-label" id="settings-color">
          Color
        </span>
        <div className="swatches" role="group" aria-label="Project color">
          {PROJECT_COLORS.map((c) => {
            const on = draft.data.color === c.value;
            return (
              <button
                key={c.id}
                type="button"
                className="swatch"
                style={{ background: c.value }}
                aria-label={c.label}
                title={c.label}
                aria-pressed={on}
                onClick={() => setData({ color: c.value })}
              >
                {on ? <Check size={14} aria-hidden="true" /> : null}
              </button>
            );
          })}
        </div>
      </div>
    </Section>
  );
}
