// The Scripts section: the pre-request and post-response scripts of a
// request, one shown at a time, with snippets for the shown phase.
import { useState } from 'react';
import { ChevronDown } from 'lucide-react';
import type { RequestData } from '../shell/documents';
import { CodeEditor } from '../shell/editors';
import { Button, Menu, Segmented } from '../shell/kit';
import { appendSnippet, SNIPPETS } from './scriptRules';
import type { ScriptPhase } from './scriptTypes';

type Edit = (change: (doc: RequestData) => RequestData) => void;

export const SCRIPT_PLACEHOLDERS: Record<ScriptPhase, string> = {
  pre: '// Runs before the request is sent. vn.variables, vn.environment, vn.request…',
  post: '// Runs after the response. vn.test(), vn.expect(), vn.response.json()…',
};

export const SCRIPT_LABELS: Record<ScriptPhase, string> = { pre: 'Pre-request script', post: 'Post-response script' };

export const SCRIPTS_HINT =
  'Scripts run in an isolated sandbox with no file or network access. Postman pm.* scripts work for the supported subset. See docs/SCRIPTING.md.';

export function ScriptEditor({ doc, edit }: { doc: RequestData; edit: Edit }) {
  const [phase, setPhase] = useState<ScriptPhase>('post');
  const scripts = doc.scripts ?? { pre: '', post: '' };
  const mark = (p: ScriptPhase) => (scripts[p].trim() !== '' ? ' •' : '');
  const setScript = (p: ScriptPhase, change: (text: string) => string) =>
    edit((d) => {
      const current = d.scripts ?? { pre: '', post: '' };
      return { ...d, scripts: { ...current, [p]: change(current[p] ?? '') } };
    });
  return (
    <div className="script-editor">
      <div className="script-head">
        <Segmented
          label="Script phase"
          value={phase}
          options={[
            { value: 'pre', label: `Pre-request${mark('pre')}` },
            { value: 'post', label: `Post-response${mark('post')}` },
          ]}
          onChange={setPhase}
        />
        <Menu
          align="end"
          items={SNIPPETS.filter((s) => s.phase === phase).map((s) => ({
            label: s.label,
            onSelect: () => setScript(phase, (text) => appendSnippet(text, s.code)),
          }))}
          trigger={
            <Button size="sm" variant="ghost" title="Insert snippet">
              Snippets <ChevronDown size={12} aria-hidden="true" />
            </Button>
          }
        />
      </div>
      <div className="script-code">
        <CodeEditor
          key={phase}
          value={scripts[phase] ?? ''}
          onChange={(text) => setScript(phase, () => text)}
          lang="javascript"
          ariaLabel={SCRIPT_LABELS[phase]}
          placeholder={SCRIPT_PLACEHOLDERS[phase]}
        />
      </div>
      <p className="auth-note">{SCRIPTS_HINT}</p>
    </div>
  );
}
