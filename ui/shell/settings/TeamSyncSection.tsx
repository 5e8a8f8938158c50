import { useEffect } from 'react';
import { FolderOpen, GitBranch } from 'lucide-react';
import { pickFolder } from '../bridge';
import { Button, toast } from '../kit';
import { errorText } from '../autosave';
import { neighbours, type GitStateView, type SyncMode } from '../neighbours';
import { openProject, reloadProjects } from '../workspace';
import { updateStoredProject } from '../environments/saving';
import type { DraftProps } from './draftProps';
import { Section } from './fields';
import { settingsOf, syncStatusLine, withSettings } from './settingsRules';

const NO_GIT: GitStateView = {};
const noGitState = () => NO_GIT;

export interface TeamSyncProps extends DraftProps {
  flush: () => Promise<void>;
  discard: () => void;
  /** Builds the page again from the stored project. */
  rebuild: () => void;
}

function StatusLine({ folder }: { folder: string | undefined }) {
  const useGitState = neighbours.useGitState ?? noGitState;
  const git = useGitState();
  // Without git sharing there is nothing to tell about a chosen folder.
  if (folder && !neighbours.useGitState) return null;
  const line = syncStatusLine(folder, git.info, git.infoError);
  switch (line.kind) {
    case 'muted':
      return <p className="muted settings-line">{line.text}</p>;
    case 'error':
      return <p className="callout callout-error">{line.text}</p>;
    case 'warning':
      return <p className="callout callout-warning">{line.text}</p>;
    default:
      return (
        <p className="settings-line settings-branch">
          <GitBranch size={14} aria-hidden="true" />
          <span>{line.text}</span>
        </p>
      );
  }
}

export function TeamSyncSection({ draft, setDraft, project, flush, discard, rebuild }: TeamSyncProps) {
  const folder = settingsOf(draft).syncDir;
  const { refreshGit, folderState, syncWithFolder, gitErrorText, SyncDialogs } = neighbours;
  const failure = (error: unknown) => (gitErrorText ? gitErrorText(error) : errorText(error));

  useEffect(() => {
    if (folder) void refreshGit?.(folder).catch(() => {});
  }, [folder, refreshGit]);

  const runSync = async (dir: string, mode: SyncMode) => {
    if (!syncWithFolder) return;
    try {
      await flush();
      const result = await syncWithFolder(project.id, dir, mode);
      if (result.kind === 'new-project') {
        await reloadProjects();
        await openProject(result.id);
        toast('Loaded the workspace from the folder as a new project', 'ok');
        return;
      }
      if (result.kind === 'cancelled') return;
      if (mode === 'write') toast('Project written to folder', 'ok');
      else if (result.outcome.loadedApp) {
        discard();
        await reloadProjects();
        await openProject(project.id);
        rebuild();
        toast('Project loaded from folder', 'ok');
      } else toast('Already up to date with the folder', 'info');
      await refreshGit?.(dir).catch(() => {});
    } catch (error) {
      toast(`${mode === 'write' ? "Couldn't write to the folder" : "Couldn't load from the folder"} — ${failure(error)}`, 'error');
    }
  };

  const choose = async () => {
    try {
      const dir = await pickFolder('Choose the sync folder');
      if (dir === null) return;
      await flush();
      setDraft((d) => withSettings(d, { syncDir: dir }));
      await updateStoredProject(project.id, (p) => ({ ...p, data: { ...p.data, settings: { ...p.data.settings, syncDir: dir } } }));
      let state: string | undefined;
      try {
        state = await folderState?.(project.id, dir);
      } catch {
        state = undefined;
      }
      if (state === 'empty' || state === 'other-project') await runSync(dir, 'write');
      else await refreshGit?.(dir).catch(() => {});
    } catch (error) {
      toast(`Couldn't save changes — ${errorText(error)}`, 'error');
    }
  };

  const canSync = !!folder && !!syncWithFolder;
  return (
    <Section
      id="sync"
      title="Team sync"
      line="Shares this project through a folder inside your Git repository as reviewable YAML. Secret values are never written. Nothing is committed, pushed or pulled until you click."
    >
      <div className="settings-row">
        <span className={folder ? 'mono settings-path' : 'muted settings-path'}>{folder ?? 'No folder chosen'}</span>
        <Button size="sm" icon={FolderOpen} onClick={() => void choose()}>
          {folder ? 'Change folder' : 'Choose folder'}
        </Button>
      </div>
      <StatusLine folder={folder} />
      <div className="settings-row">
        <Button size="sm" disabled={!canSync} onClick={() => folder && void runSync(folder, 'write')}>
          Write to folder
        </Button>
        <Button size="sm" disabled={!canSync} onClick={() => folder && void runSync(folder, 'load')}>
          Load from folder
        </Button>
      </div>
      {SyncDialogs ? <SyncDialogs /> : null}
    </Section>
  );
}
