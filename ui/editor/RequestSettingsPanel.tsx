// The Settings section: per-request overrides of the project's send settings.
// A cleared field is removed, so the project default applies again.
import { useEffect, useState } from 'react';
import type { RequestData, RequestSettings } from '../shell/documents';
import { Field } from '../shell/kit';
import { currentProject, workspaceStore } from '../shell/workspace';
import { wholeNumberEntry, withSetting } from './requestRules';

type Edit = (change: (doc: RequestData) => RequestData) => void;
type Flag = 'followRedirects' | 'verifyTls' | 'sendCookies' | 'storeCookies';
type Count = 'timeoutMs' | 'maxRedirects';

/** A whole-number field: the entry is stored when it is a whole number of at least 0, removed when cleared. */
function CountField({
  label,
  hint,
  value,
  placeholder,
  onChange,
}: {
  label: string;
  hint?: string;
  value: number | undefined;
  placeholder: string;
  onChange: (value: number | undefined) => void;
}) {
  const [text, setText] = useState(value === undefined ? '' : String(value));
  useEffect(() => {
    setText((shown) => (wholeNumberEntry(shown) === value ? shown : value === undefined ? '' : String(value)));
  }, [value]);
  return (
    <Field label={label} hint={hint}>
      <input
        className="input"
        type="number"
        min={0}
        step={1}
        inputMode="numeric"
        value={text}
        placeholder={placeholder}
        onChange={(e) => {
          const entry = e.currentTarget.value;
          setText(entry);
          // Text the field cannot read as a number reads as "": not a clearing.
          if (e.currentTarget.validity?.badInput) return;
          const parsed = wholeNumberEntry(entry);
          if (parsed !== null) onChange(parsed);
        }}
        onBlur={() => setText(value === undefined ? '' : String(value))}
      />
    </Field>
  );
}

function FlagField({
  label,
  hint,
  value,
  projectValue,
  onChange,
}: {
  label: string;
  hint?: string;
  value: boolean | undefined;
  projectValue: boolean;
  onChange: (value: boolean | undefined) => void;
}) {
  return (
    <Field label={label} hint={hint}>
      <select
        className="select"
        value={value === undefined ? 'default' : value ? 'on' : 'off'}
        onChange={(e) => {
          const v = e.currentTarget.value;
          onChange(v === 'default' ? undefined : v === 'on');
        }}
      >
        <option value="default">{`Project default (${projectValue ? 'on' : 'off'})`}</option>
        <option value="on">On</option>
        <option value="off">Off</option>
      </select>
    </Field>
  );
}

export function RequestSettingsPanel({ doc, edit }: { doc: RequestData; edit: Edit }) {
  const project = workspaceStore(currentProject);
  const defaults = project?.data?.settings;
  const settings: RequestSettings = doc.settings ?? {};
  const set = <K extends keyof RequestSettings>(key: K, value: RequestSettings[K] | undefined) =>
    edit((d) => ({ ...d, settings: withSetting(d.settings, key, value) }));
  const flag = (key: Flag, label: string, projectValue: boolean, hint?: string) => (
    <FlagField label={label} hint={hint} value={settings[key]} projectValue={projectValue} onChange={(v) => set(key, v)} />
  );
  const count = (key: Count, label: string, projectValue: number, hint?: string) => (
    <CountField label={label} hint={hint} value={settings[key]} placeholder={String(projectValue)} onChange={(v) => set(key, v)} />
  );
  const timeout = defaults?.defaultTimeoutMs ?? 30000;
  return (
    <div className="form-grid settings-grid">
      {count('timeoutMs', 'Timeout (ms)', timeout, `Project default: ${timeout} ms`)}
      {flag('followRedirects', 'Follow redirects', defaults?.followRedirects ?? true)}
      {count('maxRedirects', 'Max redirects', defaults?.maxRedirects ?? 10)}
      {flag('verifyTls', 'Verify TLS certificates', defaults?.verifyTls ?? true, 'Turning this off applies to this request only')}
      {flag('sendCookies', 'Send cookies from jar', true)}
      {flag('storeCookies', 'Store response cookies', true)}
      {settings.verifyTls === false ? (
        <p className="settings-warning" role="note">
          TLS verification is off for this request. Use it only for local servers with self-signed certificates — prefer adding the CA
          certificate in project settings.
        </p>
      ) : null}
    </div>
  );
}
