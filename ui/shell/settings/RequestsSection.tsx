import { FileText, X } from 'lucide-react';
import { pickFile } from '../bridge';
import { Button, Field, IconButton, Input, toast } from '../kit';
import { errorText } from '../autosave';
import type { DraftProps } from './draftProps';
import { LabelledSwitch, NumberField, Section } from './fields';
import { settingsOf, withSettings } from './settingsRules';

const CERTIFICATE_FILTERS = [{ name: 'Certificate', extensions: ['pem', 'crt', 'cer'] }];

export function RequestsSection({ draft, setDraft }: DraftProps) {
  const settings = settingsOf(draft);
  const patch = (p: Parameters<typeof withSettings>[1]) => setDraft((d) => withSettings(d, p));

  const chooseCa = async () => {
    try {
      const path = await pickFile({ title: 'Choose a CA certificate', filters: CERTIFICATE_FILTERS });
      if (path !== null) patch({ caCertPath: path });
    } catch (error) {
      toast(`Couldn't open the file picker — ${errorText(error)}`, 'error');
    }
  };

  return (
    <Section id="requests" title="Requests" line="Defaults for every request in this project. A request can override them in its settings tab.">
      <div className="form-grid">
        <NumberField label="Timeout (ms)" value={settings.defaultTimeoutMs} onChange={(defaultTimeoutMs) => patch({ defaultTimeoutMs })} />
        <NumberField
          label="Max redirects"
          value={settings.maxRedirects}
          disabled={!settings.followRedirects}
          onChange={(maxRedirects) => patch({ maxRedirects })}
        />
      </div>
      <LabelledSwitch label="Follow redirects" checked={settings.followRedirects} onChange={(followRedirects) => patch({ followRedirects })} />
      <LabelledSwitch label="Verify TLS certificates" checked={settings.verifyTls} onChange={(verifyTls) => patch({ verifyTls })} />
      {settings.verifyTls ? null : (
        <p className="callout callout-warning" role="alert">
          Certificate checks are off for every request in this project. Only use this for servers you trust, such as a local dev
          server.
        </p>
      )}
      <div className="field">
        <span className="field-label">Extra CA certificate</span>
        <div className="settings-row">
          <Input mono readOnly placeholder="None" aria-label="CA certificate path" value={settings.caCertPath ?? ''} />
          <Button size="sm" icon={FileText} onClick={() => void chooseCa()}>
            Choose file
          </Button>
          {settings.caCertPath ? (
            <IconButton icon={X} size="sm" label="Remove CA certificate" onClick={() => patch({ caCertPath: undefined })} />
          ) : null}
        </div>
        <span className="field-hint">Trusted in addition to the system certificates. Verification stays on.</span>
      </div>
      <Field label="Proxy URL" hint="Leave empty to connect directly.">
        <Input
          mono
          placeholder="http://127.0.0.1:8080"
          value={settings.proxyUrl ?? ''}
          onChange={(e) => {
            const text = e.currentTarget.value;
            patch({ proxyUrl: text.trim() === '' ? undefined : text });
          }}
        />
      </Field>
    </Section>
  );
}
