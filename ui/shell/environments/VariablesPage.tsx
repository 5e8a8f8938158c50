// The global variables, or the open project's variables, autosaved and
// merged with changes made elsewhere.
import { useCallback, useMemo, useState } from 'react';
import type { VariableRow } from '../documents';
import { GLOBAL_SECRET_OWNER } from '../documents';
import { mergeRows, SaveStatus, useMergedDraft } from '../autosave';
import { fillSecretValues, saveGlobals, workspaceStore } from '../workspace';
import { updateStoredProject } from './saving';
import { VariableRowsEditor } from './VariableRowsEditor';

export type VariablesScope = 'globals' | 'project';

const PAGES = {
  globals: {
    title: 'Globals',
    line: 'Available in every project. Project variables and environments override them.',
    label: 'Global variables',
    own: 'global',
  },
  project: {
    title: 'Project variables',
    line: 'Available to every request in this project. Environments override them.',
    label: 'Project variables',
    own: 'project',
  },
} as const;

const NO_ROWS: VariableRow[] = [];

export function VariablesPage({ scope }: { scope: VariablesScope }) {
  const page = PAGES[scope];
  // The page belongs to the project open when it was shown; a switch shows a new page.
  const [projectId] = useState(() => workspaceStore.getState().projectId);
  const globals = workspaceStore((s) => s.globals);
  const projectRows = workspaceStore((s) => s.projects.find((p) => p.id === projectId)?.data?.variables ?? NO_ROWS);
  const secrets = workspaceStore((s) => s.secrets);

  const upstream = useMemo(
    () =>
      scope === 'globals'
        ? fillSecretValues(globals, GLOBAL_SECRET_OWNER, secrets)
        : projectId === null
          ? NO_ROWS
          : fillSecretValues(projectRows, projectId, secrets),
    [scope, globals, projectRows, projectId, secrets],
  );
  const save = useCallback(
    async (rows: VariableRow[]) => {
      if (scope === 'globals') await saveGlobals(rows);
      else if (projectId !== null) await updateStoredProject(projectId, (p) => ({ ...p, data: { ...p.data, variables: rows } }));
    },
    [scope, projectId],
  );
  const { draft, setDraft, status } = useMergedDraft(upstream, mergeRows, save);

  return (
    <div className="page">
      <div className="page-head">
        <h1 className="page-title">{page.title}</h1>
        <SaveStatus status={status} />
      </div>
      <div className="page-body">
        <section className="section" aria-labelledby="vars-section">
          <h2 className="section-title" id="vars-section">
            Variables
          </h2>
          <p className="section-desc">{page.line}</p>
          <VariableRowsEditor own={page.own} rows={draft} onChange={setDraft} ariaLabel={page.label} />
        </section>
      </div>
    </div>
  );
}
