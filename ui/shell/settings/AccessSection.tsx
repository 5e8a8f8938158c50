import { useEffect, useMemo, useRef, useState } from 'react';
import { Plus, X } from 'lucide-react';
import type { AuthConfig, TokenFlow, TokenFlowExtract } from '../documents';
import { KeyValueEditor } from '../editors';
import { Button, Field, IconButton, Input, Switch } from '../kit';
import { neighbours } from '../neighbours';
import { workspaceStore } from '../workspace';
import { useVariableScope } from '../../execution/useVariableScope';
import type { DraftProps } from './draftProps';
import { Section } from './fields';
import { flowOf, parseStatusList, requestChoices, withFlow, withFlowRequest } from './settingsRules';

const EXTRACT_FIELDS = {
  body: { label: 'JSON path', placeholder: 'data.access_token' },
  header: { label: 'Header name', placeholder: 'X-Access-Token' },
} as const;

function RequestSelect({ label, hint, value, onChange }: { label: string; hint: string; value: string | undefined; onChange: (id: string) => void }) {
  const nodes = workspaceStore((s) => s.nodes);
  const choices = useMemo(() => requestChoices(nodes), [nodes]);
  return (
    <Field label={label} hint={hint}>
      <select className="input" value={value ?? ''} onChange={(e) => onChange(e.currentTarget.value)}>
        <option value="">None</option>
        {choices.map((c) => (
          <option key={c.id} value={c.id}>
            {c.label}
          </option>
        ))}
      </select>
    </Field>
  );
}

function StatusField({ list, onChange }: { list: number[]; onChange: (list: number[]) => void }) {
  const shown = list.join(', ');
  const [text, setText] = useState(shown);
  const editing = useRef(false);
  // The list this field stored last: its own change leaves the text as typed.
  const own = useRef<string | null>(null);
  useEffect(() => {
    if (editing.current || own.current === shown) return;
    own.current = null;
    setText(shown);
  }, [shown]);
  return (
    <Field label="Refresh on status" hint="Comma-separated HTTP status codes that trigger a refresh, such as 401, 403.">
      <Input
        mono
        value={text}
        onFocus={() => {
          editing.current = true;
        }}
        onChange={(e) => setText(e.currentTarget.value)}
        onBlur={() => {
          editing.current = false;
          const parsed = parseStatusList(text);
          own.current = parsed.join(', ');
          if (own.current !== shown) onChange(parsed);
        }}
      />
    </Field>
  );
}

function TokenFlowEditor({ flow, change }: { flow: TokenFlow; change: (fn: (flow: TokenFlow) => TokenFlow) => void }) {
  const setRule = (index: number, patch: Partial<TokenFlowExtract>) =>
    change((f) => ({ ...f, extract: f.extract.map((r, i) => (i === index ? { ...r, ...patch } : r)) }));
  return (
    <div className="token-flow">
      <RequestSelect
        label="Login request"
        hint="Runs to obtain a token. Its response values are stored in variables."
        value={flow.loginRequestId}
        onChange={(id) => change((f) => withFlowRequest(f, 'loginRequestId', id))}
      />
      <RequestSelect
        label="Refresh request"
        hint="Runs when a request gets one of the statuses below."
        value={flow.refreshRequestId}
        onChange={(id) => change((f) => withFlowRequest(f, 'refreshRequestId', id))}
      />
      <div className="field">
        <span className="field-label">Extract values</span>
        {flow.extract.map((rule, i) => {
          const path = EXTRACT_FIELDS[rule.from] ?? EXTRACT_FIELDS.body;
          return (
            <div className="extract-rule" key={i}>
              <select
                className="input"
                aria-label="Extract from"
                value={rule.from}
                onChange={(e) => setRule(i, { from: e.currentTarget.value === 'header' ? 'header' : 'body' })}
              >
                <option value="body">Body</option>
                <option value="header">Header</option>
              </select>
              <Input mono aria-label={path.label} placeholder={path.placeholder} value={rule.path} onChange={(e) => setRule(i, { path: e.currentTarget.value })} />
              <Input mono aria-label="Store in variable" placeholder="access_token" value={rule.to} onChange={(e) => setRule(i, { to: e.currentTarget.value })} />
              <IconButton icon={X} size="sm" label="Remove rule" onClick={() => change((f) => ({ ...f, extract: f.extract.filter((_, j) => j !== i) }))} />
            </div>
          );
        })}
        <div>
          <Button size="sm" icon={Plus} onClick={() => change((f) => ({ ...f, extract: [...f.extract, { from: 'body', path: '', to: '' }] }))}>
            Add rule
          </Button>
        </div>
      </div>
      <StatusField list={flow.refreshOnStatus} onChange={(refreshOnStatus) => change((f) => ({ ...f, refreshOnStatus }))} />
    </div>
  );
}

export function AccessSection({ draft, setDraft }: DraftProps) {
  const { vars } = useVariableScope(null);
  const flow = flowOf(draft);
  const changeFlow = (fn: (flow: TokenFlow) => TokenFlow) => setDraft((d) => withFlow(d, fn));
  const AuthEditor = neighbours.AuthEditor;
  const auth: AuthConfig = draft.data.auth ?? { type: 'none' };
  return (
    <Section id="access" title="Access" line="Headers and auth applied to every request in this project unless a folder or request overrides them.">
      <div className="field">
        <span className="field-label">Default headers</span>
        <KeyValueEditor
          rows={draft.data.headers ?? []}
          onChange={(headers) => setDraft((d) => ({ ...d, data: { ...d.data, headers } }))}
          vars={vars}
          ariaLabel="Default headers"
        />
      </div>
      {AuthEditor ? (
        <div className="field">
          <span className="field-label">Project auth</span>
          <AuthEditor auth={auth} onChange={(next) => setDraft((d) => ({ ...d, data: { ...d.data, auth: next } }))} vars={vars} allowInherit={false} />
        </div>
      ) : null}
      <div className="field">
        <span className="field-label">Token flow</span>
        <label className="settings-switch">
          <Switch checked={flow.enabled} onChange={(enabled) => changeFlow((f) => ({ ...f, enabled }))} label="Use token flow" />
          <span>Log in with a saved request, extract the token, and retry once after a refresh.</span>
        </label>
      </div>
      {flow.enabled ? <TokenFlowEditor flow={flow} change={changeFlow} /> : null}
    </Section>
  );
}
