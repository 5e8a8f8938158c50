// Stands in for the application frame until it exists: boots the workspace
// and the tabs, and shows the request workbench of the open project.
import { useEffect } from 'react';
import { AskHost, Button, EmptyState, ToastHost, TooltipProvider, toast } from '../shell/kit';
import { applyTheme, prefsStore } from '../shell/prefs';
import { startTabPersistence } from '../shell/tabs';
import { createProject, loadWorkspace, workspaceStore } from '../shell/workspace';
import { InterimTitleBar } from './InterimTitleBar';
import { NodeSettingsDialog } from '../editor/NodeSettingsDialog';
import { RequestWorkbench } from '../editor/RequestWorkbench';
import { OpenFailedScreen, OpeningScreen } from '../shell/StartScreens';
import './interim.css';

let booted = false;

function bootOnce(): void {
  if (booted) return;
  booted = true;
  startTabPersistence();
  void loadWorkspace();
}

function Body() {
  const ready = workspaceStore((s) => s.ready);
  const loadError = workspaceStore((s) => s.loadError);
  const projectId = workspaceStore((s) => s.projectId);
  if (!ready) return <OpeningScreen />;
  if (loadError !== undefined) return <OpenFailedScreen>{loadError}</OpenFailedScreen>;
  if (projectId === null) {
    const create = () =>
      createProject('My project').catch((err: unknown) =>
        toast(`Couldn't create the project — ${err instanceof Error ? err.message : String(err)}`, 'error'),
      );
    return (
      <div className="app-center">
        <EmptyState title="No project yet" action={<Button onClick={() => void create()}>Create a project</Button>} />
      </div>
    );
  }
  return <RequestWorkbench />;
}

/** The workspace, booted once per page. */
export function InterimWorkspace() {
  const theme = prefsStore((s) => s.theme);
  useEffect(bootOnce, []);
  useEffect(() => applyTheme(theme), [theme]);
  return (
    <TooltipProvider delayDuration={500} skipDelayDuration={200}>
      <div className="interim-frame">
        <InterimTitleBar />
        <div className="interim-main">
          <Body />
        </div>
      </div>
      <NodeSettingsDialog />
      <AskHost />
      <ToastHost />
    </TooltipProvider>
  );
}
