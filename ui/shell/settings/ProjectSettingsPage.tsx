// The open project's settings: its name and project-wide data autosaved and
// merged with changes made elsewhere, and the project-level actions.
import { useCallback, useMemo, useState } from 'react';
import { Settings } from 'lucide-react';
import type { Project } from '../documents';
import { EmptyState } from '../kit';
import { SaveStatus, useMergedDraft } from '../autosave';
import { currentProject, workspaceStore } from '../workspace';
import { NAME_REQUIRED, updateStoredProject } from '../environments/saving';
import { AccessSection } from './AccessSection';
import { BackupSection } from './BackupSection';
import { CommandLineSection } from './CommandLineSection';
import { GeneralSection } from './GeneralSection';
import { HistorySection } from './HistorySection';
import { RequestsSection } from './RequestsSection';
import { SafetySection } from './SafetySection';
import { SourcesSection } from './SourcesSection';
import { TeamSyncSection } from './TeamSyncSection';
import { applyDraft, draftFromProject, mergeProjectDraft, type ProjectSettingsDraft } from './settingsRules';
import './settings.css';

function SettingsEditor({ project, rebuild }: { project: Project; rebuild: () => void }) {
  const upstream = useMemo(() => draftFromProject(project), [project]);
  const projectId = project.id;
  const save = useCallback(
    async (draft: ProjectSettingsDraft) => {
      if (draft.name.trim() === '') throw new Error(NAME_REQUIRED);
      await updateStoredProject(projectId, (p) => applyDraft(p, draft));
    },
    [projectId],
  );
  const { draft, setDraft, status, flush, discard } = useMergedDraft(upstream, mergeProjectDraft, save);
  const props = { draft, setDraft, project };

  return (
    <div className="page">
      <div className="page-head">
        <h1 className="page-title">Project settings</h1>
        <SaveStatus status={status} />
      </div>
      <div className="page-body settings-body">
        <GeneralSection {...props} />
        <AccessSection {...props} />
        <RequestsSection {...props} />
        <SafetySection {...props} />
        <HistorySection {...props} />
        <TeamSyncSection {...props} flush={flush} discard={discard} rebuild={rebuild} />
        <BackupSection />
        <CommandLineSection project={project} />
        <SourcesSection project={project} />
      </div>
    </div>
  );
}

export function ProjectSettingsPage() {
  const project = workspaceStore(currentProject);
  const [generation, setGeneration] = useState(0);
  const rebuild = useCallback(() => setGeneration((n) => n + 1), []);
  if (!project) {
    return (
      <div className="app-center">
        <EmptyState icon={Settings} title="No project open">
          Create a project to change its settings.
        </EmptyState>
      </div>
    );
  }
  return <SettingsEditor key={`${project.id}:${generation}`} project={project} rebuild={rebuild} />;
}
