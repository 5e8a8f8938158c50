// Shown in place of the sidebar and main area while no project is open.
import { Download, FolderGit2, FolderPlus, GitPullRequest } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import { neighbours } from '../neighbours';
import { askNewProject } from './actions';

interface WelcomeAction {
  title: string;
  subtitle: string;
  icon: LucideIcon;
  run: (() => void) | undefined;
}

function actions(): WelcomeAction[] {
  const { openTeamWorkspace, openImportDialog } = neighbours;
  return [
    {
      title: 'Open a team workspace',
      subtitle: 'The Velkin folder in a repository your team shares',
      icon: GitPullRequest,
      run: openTeamWorkspace && (() => void openTeamWorkspace()),
    },
    {
      title: 'Import from a code repository',
      subtitle: 'Find endpoints, base URLs and auth in an existing app',
      icon: FolderGit2,
      run: openImportDialog && (() => openImportDialog('repo')),
    },
    {
      title: 'Import a collection',
      subtitle: 'Postman, OpenAPI, Swagger, cURL or a Velkin backup',
      icon: Download,
      run: openImportDialog && (() => openImportDialog('file')),
    },
    {
      title: 'Start an empty project',
      subtitle: 'With development and production environments',
      icon: FolderPlus,
      run: () => void askNewProject(),
    },
  ];
}

export function WelcomeScreen() {
  return (
    <div className="welcome">
      <div className="welcome-card">
        <img src="/icon.svg" width={64} height={64} alt="" aria-hidden="true" />
        <h1 className="welcome-title">Velkin</h1>
        <p className="welcome-line">Send requests. Get answers.</p>
        <div className="welcome-actions">
          {actions().map(({ title, subtitle, icon: Icon, run }) => (
            <button key={title} type="button" className="welcome-action" disabled={!run} onClick={run}>
              <Icon size={18} aria-hidden="true" />
              <span className="welcome-action-text">
                <span className="welcome-action-title">{title}</span>
                <span className="welcome-action-sub">{subtitle}</span>
              </span>
            </button>
          ))}
        </div>
        <p className="welcome-foot">Everything stays on this computer. No account, no sync, no telemetry.</p>
      </div>
    </div>
  );
}
