// The settings of a collection or folder: name and description, collection
// variables, auth, headers and scripts, edited on a copy and saved together.
import { useState } from 'react';
import type { AuthConfig, CollectionNode, FolderNode, Scripts, VariableRow } from '../shell/documents';
import { CodeEditor, KeyValueEditor } from '../shell/editors';
import { Button, Dialog, Field, Input, toast } from '../shell/kit';
import { fillSecretValues, saveNode, workspaceStore } from '../shell/workspace';
import { useVariableScope } from '../execution';
import { AuthPanel } from './AuthPanel';
import { errorMessage } from './format';
import { closeNodeSettings, nodeSettingsStore } from './nodeSettingsState';
import { SCRIPT_LABELS, SCRIPT_PLACEHOLDERS } from './ScriptEditor';
import { SectionPanel, SectionTabs, type SectionTab } from './SectionTabs';

export { closeNodeSettings, nodeSettingsStore, openNodeSettings } from './nodeSettingsState';

type Container = CollectionNode | FolderNode;
type Tab = 'overview' | 'variables' | 'auth' | 'headers' | 'scripts';

interface Draft {
  name: string;
  description: string;
  variables: VariableRow[];
  auth: AuthConfig;
  headers: VariableRow[];
  scripts: Scripts;
}

function draftOf(node: Container): Draft {
  const data = node.data;
  return {
    name: node.name,
    description: data.description ?? '',
    variables: node.kind === 'collection' ? fillSecretValues(node.data.variables ?? [], node.id) : [],
    auth: data.auth ?? { type: node.kind === 'collection' ? 'none' : 'inherit' },
    headers: data.headers ?? [],
    scripts: data.scripts ?? { pre: '', post: '' },
  };
}

/** The node as saved from the draft: a blank name keeps the old one; the other data fields stay. */
export function applyDraft(node: Container, draft: Draft): Container {
  const name = draft.name.trim() === '' ? node.name : draft.name.trim();
  const { description: _old, ...rest } = node.data;
  const data = {
    ...rest,
    ...(draft.description === '' ? {} : { description: draft.description }),
    auth: draft.auth,
    headers: draft.headers,
    scripts: draft.scripts,
  };
  if (node.kind === 'collection') return { ...node, name, data: { ...data, variables: draft.variables } } as CollectionNode;
  return { ...node, name, data } as FolderNode;
}

function SettingsBody({ node, onClose }: { node: Container; onClose: () => void }) {
  const [draft, setDraft] = useState<Draft>(() => draftOf(node));
  const [section, setSection] = useState<Tab>('overview');
  const [saving, setSaving] = useState(false);
  const { vars } = useVariableScope(node.id);
  const collection = node.kind === 'collection';
  const set = (patch: Partial<Draft>) => setDraft((d) => ({ ...d, ...patch }));
  const sections: SectionTab<Tab>[] = [
    { id: 'overview', label: 'Overview' },
    ...(collection ? [{ id: 'variables' as const, label: 'Variables' }] : []),
    { id: 'auth', label: 'Auth' },
    { id: 'headers', label: 'Headers' },
    { id: 'scripts', label: 'Scripts' },
  ];
  const save = async () => {
    const current = workspaceStore.getState().nodes[node.id];
    if (!current || current.kind === 'request') return;
    setSaving(true);
    try {
      await saveNode(applyDraft(current, draft));
      onClose();
    } catch (err) {
      toast(`Couldn't save settings — ${errorMessage(err)}`, 'error');
    } finally {
      setSaving(false);
    }
  };
  const prefix = `node-${node.id}`;
  return (
    <Dialog
      open
      onOpenChange={(open) => {
        if (!open) onClose();
      }}
      title={collection ? 'Collection settings' : 'Folder settings'}
      description={node.name}
      width={760}
      footer={
        <>
          <Button onClick={onClose}>Cancel</Button>
          <Button variant="primary" loading={saving} onClick={() => void save()}>
            Save
          </Button>
        </>
      }
    >
      <SectionTabs label="Settings sections" idPrefix={prefix} sections={sections} selected={section} onSelect={setSection} />
      <SectionPanel idPrefix={prefix} selected={section} className="node-settings-section">
        {section === 'overview' ? (
          <div className="form-grid">
            <Field label="Name">
              <Input value={draft.name} onChange={(e) => set({ name: e.currentTarget.value })} />
            </Field>
            <Field label="Description">
              <textarea className="input textarea" rows={4} value={draft.description} onChange={(e) => set({ description: e.currentTarget.value })} />
            </Field>
          </div>
        ) : null}
        {section === 'variables' ? (
          <KeyValueEditor ariaLabel="Collection variables" secrets description rows={draft.variables} vars={vars} onChange={(variables) => set({ variables })} />
        ) : null}
        {section === 'auth' ? (
          <AuthPanel
            auth={draft.auth}
            onChange={(auth) => set({ auth })}
            vars={vars}
            allowInherit={!collection}
            inheritedFrom="Inherits the parent folder's auth, then the collection's, then the project's."
            nodeId={node.id}
          />
        ) : null}
        {section === 'headers' ? <KeyValueEditor ariaLabel="Headers" rows={draft.headers} vars={vars} onChange={(headers) => set({ headers })} /> : null}
        {section === 'scripts' ? (
          <div className="node-scripts">
            {(['pre', 'post'] as const).map((phase) => (
              <div key={phase} className="node-script">
                <span className="field-label">{SCRIPT_LABELS[phase]}</span>
                <div className="node-script-code">
                  <CodeEditor
                    value={draft.scripts[phase]}
                    onChange={(text) => setDraft((d) => ({ ...d, scripts: { ...d.scripts, [phase]: text } }))}
                    lang="javascript"
                    ariaLabel={SCRIPT_LABELS[phase]}
                    placeholder={SCRIPT_PLACEHOLDERS[phase]}
                  />
                </div>
              </div>
            ))}
          </div>
        ) : null}
      </SectionPanel>
    </Dialog>
  );
}

/** Renders while the open id names a collection or folder that exists. */
export function NodeSettingsDialog() {
  const nodeId = nodeSettingsStore((s) => s.nodeId);
  const node = workspaceStore((s) => (nodeId === null ? undefined : s.nodes[nodeId]));
  if (!node || node.kind === 'request') return null;
  return <SettingsBody key={node.id} node={node} onClose={closeNodeSettings} />;
}
