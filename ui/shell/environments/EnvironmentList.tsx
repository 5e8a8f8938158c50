// The sidebar of the environments view: the two scopes and the project's
// environments, with their menu.
import { FolderOpen, Globe, Plus } from 'lucide-react';
import { forwardRef, type ButtonHTMLAttributes } from 'react';
import type { Environment } from '../documents';
import { newId } from '../documents';
import { ContextMenu, ENV_KIND_LABEL, EnvDot, IconButton, Tooltip, confirm, prompt, toast, type MenuItem } from '../kit';
import { errorText } from '../autosave';
import { deleteEnvironment, fillSecretValues, saveEnvironment, setActiveEnvironment, workspaceStore } from '../workspace';
import { ENV_KINDS, nameSaysKind } from './kinds';
import {
  effectiveEnvSelection,
  envSelectionStore,
  openNewEnvironmentDialog,
  sameSelection,
  selectEnvItem,
  type EnvSelection,
} from './selection';
import './environments.css';

/** The environment as stored, with its secret values filled in. */
function storedWithSecrets(id: string): Environment | undefined {
  const env = workspaceStore.getState().environments.find((e) => e.id === id);
  return env && { ...env, variables: fillSecretValues(env.variables ?? [], env.id) };
}

async function updateEnvironment(id: string, change: (env: Environment) => Environment | null): Promise<void> {
  try {
    const env = storedWithSecrets(id);
    if (!env) return;
    const next = change(env);
    if (next) await saveEnvironment(next);
  } catch (error) {
    toast(`Couldn't update the environment — ${errorText(error)}`, 'error');
  }
}

async function renameEnvironment(env: Environment): Promise<void> {
  const name = await prompt({ title: 'Rename environment', initial: env.name, confirmLabel: 'Rename' });
  if (name === null || name === '' || name === env.name) return;
  await updateEnvironment(env.id, (e) => ({ ...e, name }));
}

async function duplicateEnvironment(env: Environment): Promise<void> {
  try {
    const source = storedWithSecrets(env.id);
    if (!source) return;
    const copy: Environment = {
      ...source,
      id: newId(),
      name: `${source.name} copy`,
      sort: workspaceStore.getState().environments.length,
      variables: source.variables.map((row) => ({ ...row })),
    };
    const saved = await saveEnvironment(copy);
    selectEnvItem({ kind: 'env', id: saved.id });
  } catch (error) {
    toast(`Couldn't update the environment — ${errorText(error)}`, 'error');
  }
}

async function askDelete(env: Environment): Promise<void> {
  const ok = await confirm({
    title: `Delete ${env.name}?`,
    message: "Its variables and stored secrets are deleted too. This can't be undone.",
    confirmLabel: 'Delete environment',
    danger: true,
  });
  if (!ok) return;
  try {
    await deleteEnvironment(env.id);
  } catch (error) {
    toast(`Couldn't update the environment — ${errorText(error)}`, 'error');
  }
}

function menuItems(env: Environment, active: boolean): MenuItem[] {
  return [
    { label: 'Set as active', disabled: active, onSelect: () => setActiveEnvironment(env.id) },
    { label: 'Rename…', keepFocus: true, onSelect: () => void renameEnvironment(env) },
    { label: 'Duplicate', onSelect: () => void duplicateEnvironment(env) },
    {
      kind: 'sub',
      label: 'Set kind',
      items: ENV_KINDS.map((kind) => ({
        label: ENV_KIND_LABEL[kind],
        checked: env.kind === kind,
        onSelect: () => {
          if (kind !== env.kind) void updateEnvironment(env.id, (e) => ({ ...e, kind }));
        },
      })),
    },
    { kind: 'separator' },
    { label: 'Delete…', danger: true, keepFocus: true, onSelect: () => void askDelete(env) },
  ];
}

interface ListButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  selection: EnvSelection;
  current: EnvSelection | null;
}

/** A row of the list: selects its item; pressed while it is the one shown. */
const ListButton = forwardRef<HTMLButtonElement, ListButtonProps>(function ListButton({ selection, current, children, onClick, ...rest }, ref) {
  const on = sameSelection(selection, current);
  return (
    <button
      ref={ref}
      type="button"
      className={`env-row${on ? ' is-selected' : ''}`}
      aria-pressed={on}
      {...rest}
      onClick={(e) => {
        onClick?.(e);
        selectEnvItem(selection);
      }}
    >
      {children}
    </button>
  );
});

export function EnvironmentList() {
  const projectOpen = workspaceStore((s) => s.projectId !== null);
  const environments = workspaceStore((s) => s.environments);
  const envId = workspaceStore((s) => s.envId);
  const selected = envSelectionStore((s) => s.selected);
  const current = effectiveEnvSelection(selected, environments, envId);

  return (
    <nav className="env-pane" aria-label="Environments">
      <div className="env-head">
        <h2 className="env-title">Environments</h2>
        <IconButton icon={Plus} label="New environment" size="sm" disabled={!projectOpen} onClick={openNewEnvironmentDialog} />
      </div>
      <div className="env-body">
        <h3 className="env-group-title">Scopes</h3>
        <ListButton selection={{ kind: 'globals' }} current={current}>
          <Globe size={14} aria-hidden="true" />
          <span className="env-name">Globals</span>
        </ListButton>
        <ListButton selection={{ kind: 'project' }} current={current}>
          <FolderOpen size={14} aria-hidden="true" />
          <span className="env-name">Project variables</span>
        </ListButton>
        <h3 className="env-group-title">Environments</h3>
        {environments.length === 0 ? (
          <p className="env-none">No environments yet. Create one to switch between servers.</p>
        ) : (
          environments.map((env) => {
            const active = env.id === envId;
            return (
              <ContextMenu key={env.id} items={menuItems(env, active)}>
                <Tooltip content="Double-click to make active">
                  <ListButton selection={{ kind: 'env', id: env.id }} current={current} onDoubleClick={() => setActiveEnvironment(env.id)}>
                    <EnvDot kind={env.kind} />
                    <span className="env-name">{env.name}</span>
                    {nameSaysKind(env.name, env.kind) ? null : <span className="env-kind">{ENV_KIND_LABEL[env.kind]}</span>}
                    {active ? <span className="env-active">Active</span> : null}
                  </ListButton>
                </Tooltip>
              </ContextMenu>
            );
          })
        )}
      </div>
    </nav>
  );
}
