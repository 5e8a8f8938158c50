import { Checkbox, ENV_KIND_LABEL } from '../kit';
import { ENV_KINDS } from '../environments/kinds';
import type { DraftProps } from './draftProps';
import { Section } from './fields';
import { settingsOf, toggleConfirmKind, withSettings } from './settingsRules';

export function SafetySection({ draft, setDraft }: DraftProps) {
  const chosen = settingsOf(draft).confirmMutationsIn ?? [];
  return (
    <Section
      id="safety"
      title="Safety"
      line="Requests that change data (POST, PUT, PATCH, DELETE) ask for confirmation before they are sent in the environments you pick here."
    >
      <div className="settings-checks">
        {ENV_KINDS.map((kind) => (
          <label key={kind} className="settings-check">
            <Checkbox
              checked={chosen.includes(kind)}
              label={`Confirm data-changing requests in ${ENV_KIND_LABEL[kind]}`}
              onChange={(on) =>
                setDraft((d) => withSettings(d, { confirmMutationsIn: toggleConfirmKind(settingsOf(d).confirmMutationsIn ?? [], kind, on) }))
              }
            />
            <span>{ENV_KIND_LABEL[kind]}</span>
          </label>
        ))}
      </div>
    </Section>
  );
}
