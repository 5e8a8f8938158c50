import { Trash2 } from 'lucide-react';
import { callBackend } from '../bridge';
import { Button, confirm, toast } from '../kit';
import { errorText } from '../autosave';
import type { DraftProps } from './draftProps';
import { NumberField, Section } from './fields';
import { settingsOf, withSettings } from './settingsRules';

async function clearHistory(projectId: string): Promise<void> {
  const ok = await confirm({
    title: 'Clear all history?',
    message: "Every entry in this project's history is deleted. Requests and environments are not affected.",
    confirmLabel: 'Clear history',
    danger: true,
  });
  if (!ok) return;
  try {
    await callBackend('history.clear', { projectId });
    toast('History cleared', 'ok');
  } catch (error) {
    toast(`Couldn't clear history — ${errorText(error)}`, 'error');
  }
}

export function HistorySection({ draft, setDraft, project }: DraftProps) {
  return (
    <Section id="history" title="History">
      <div className="form-grid">
        <NumberField
          label="Keep history for (days)"
          value={settingsOf(draft).historyRetentionDays}
          onChange={(historyRetentionDays) => setDraft((d) => withSettings(d, { historyRetentionDays }))}
        />
      </div>
      <div>
        <Button size="sm" icon={Trash2} onClick={() => void clearHistory(project.id)}>
          Clear history
        </Button>
      </div>
    </Section>
  );
}
