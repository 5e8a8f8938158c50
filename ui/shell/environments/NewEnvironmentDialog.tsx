// Creating an environment: a name and a kind.
import { useState, type FormEvent } from 'react';
import type { EnvironmentKind } from '../documents';
import { Button, Dialog, ENV_KIND_LABEL, Field, Input, Segmented, toast } from '../kit';
import { errorText } from '../autosave';
import { createEnvironment } from '../workspace';
import { ENV_KINDS } from './kinds';
import { closeNewEnvironmentDialog, newEnvironmentDialogStore, selectEnvItem } from './selection';

const KIND_OPTIONS = ENV_KINDS.map((kind) => ({ value: kind, label: ENV_KIND_LABEL[kind] }));

export function NewEnvironmentDialog() {
  const open = newEnvironmentDialogStore((s) => s.open);
  const [name, setName] = useState('');
  const [kind, setKind] = useState<EnvironmentKind>('development');
  const [busy, setBusy] = useState(false);

  const close = () => {
    closeNewEnvironmentDialog();
    setName('');
    setKind('development');
  };

  const submit = async (e: FormEvent) => {
    e.preventDefault();
    const trimmed = name.trim();
    if (trimmed === '' || busy) return;
    setBusy(true);
    try {
      const env = await createEnvironment(trimmed, kind);
      selectEnvItem({ kind: 'env', id: env.id });
      close();
    } catch (error) {
      toast(`Couldn't create the environment — ${errorText(error)}`, 'error');
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog
      open={open}
      onOpenChange={(next) => {
        if (!next) close();
      }}
      title="New environment"
      description="An environment holds values for one server, such as base_url and tokens."
      width={440}
      footer={
        <>
          <Button variant="ghost" onClick={close}>
            Cancel
          </Button>
          <Button variant="primary" type="submit" form="new-environment-form" disabled={name.trim() === ''} loading={busy}>
            Create environment
          </Button>
        </>
      }
    >
      <form id="new-environment-form" className="dialog-form" onSubmit={(e) => void submit(e)}>
        <Field label="Name">
          <Input autoFocus placeholder="Staging" value={name} onChange={(e) => setName(e.currentTarget.value)} />
        </Field>
        <div className="field">
          <span className="field-label">Kind</span>
          <Segmented label="Environment kind" value={kind} options={KIND_OPTIONS} onChange={setKind} />
        </div>
      </form>
    </Dialog>
  );
}
