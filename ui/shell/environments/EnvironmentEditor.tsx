// One environment: its name, kind and variables, autosaved and merged with
// changes made elsewhere.
import { useCallback, useEffect, useMemo, useRef } from 'react';
import { Download } from 'lucide-react';
import type { Environment, EnvironmentKind, VariableRow } from '../documents';
import { Button, ENV_KIND_LABEL, Field, Input, Segmented } from '../kit';
import { SaveStatus, useMergedDraft } from '../autosave';
import { workspaceStore } from '../workspace';
import { exportEnvironmentFile } from './exportEnvironment';
import { ENV_KINDS } from './kinds';
import {
  NAME_REQUIRED,
  environmentUpstream,
  mergeEnvironmentDraft,
  saveEnvironmentDraft,
  type EnvironmentDraft,
  type EnvironmentMemory,
} from './saving';
import { VariableRowsEditor } from './VariableRowsEditor';

const KIND_OPTIONS = ENV_KINDS.map((kind) => ({ value: kind, label: ENV_KIND_LABEL[kind] }));

export function kindNote(kind: EnvironmentKind): string {
  return kind === 'production'
    ? 'Requests that change data ask for confirmation before they are sent.'
    : 'Requests here send without confirmation unless this kind is set under Project settings → Safety.';
}

export function EnvironmentEditor({ environment }: { environment: Environment }) {
  const stored = workspaceStore((s) => s.environments.find((e) => e.id === environment.id));
  const secrets = workspaceStore((s) => s.secrets);
  // The environment as last stored: what a save builds on once the store no longer holds it.
  const memory = useRef<EnvironmentMemory>({ record: stored ?? environment });
  const known = stored ?? memory.current.record;
  useEffect(() => {
    if (stored) memory.current.record = stored;
  }, [stored]);

  const upstream = useMemo(() => environmentUpstream(known, secrets), [known, secrets]);
  const save = useCallback((draft: EnvironmentDraft) => saveEnvironmentDraft(draft, memory.current), []);
  const { draft, setDraft, status } = useMergedDraft(upstream, mergeEnvironmentDraft, save);

  const nameMissing = draft.name.trim() === '';
  const setRows = useCallback((variables: VariableRow[]) => setDraft((d) => ({ ...d, variables })), [setDraft]);

  return (
    <div className="page">
      <div className="page-head">
        <h1 className="page-title">{nameMissing ? 'Untitled environment' : draft.name.trim()}</h1>
        <SaveStatus status={status} />
        <Button
          size="sm"
          icon={Download}
          onClick={() => void exportEnvironmentFile({ ...known, name: draft.name, kind: draft.kind, variables: draft.variables })}
        >
          Export
        </Button>
      </div>
      <div className="page-body">
        <section className="section" aria-labelledby="env-details">
          <h2 className="section-title" id="env-details">
            Details
          </h2>
          <div className="form-grid">
            <Field label="Name" error={nameMissing ? NAME_REQUIRED : undefined}>
              <Input value={draft.name} onChange={(e) => setDraft((d) => ({ ...d, name: e.currentTarget.value }))} />
            </Field>
          </div>
          <div className="field">
            <span className="field-label">Kind</span>
            <Segmented
              label="Environment kind"
              value={draft.kind}
              options={KIND_OPTIONS}
              onChange={(kind) => setDraft((d) => ({ ...d, kind }))}
            />
            <span className="field-hint">{kindNote(draft.kind)}</span>
          </div>
        </section>
        <section className="section" aria-labelledby="env-variables">
          <h2 className="section-title" id="env-variables">
            Variables
          </h2>
          <p className="section-desc">Values here override project and global variables while this environment is active.</p>
          <VariableRowsEditor own="environment" rows={draft.variables} onChange={setRows} ariaLabel="Environment variables" />
        </section>
      </div>
    </div>
  );
}
