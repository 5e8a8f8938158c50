// The working window of the desktop application: it boots the workspace once,
// shows the opening and failure screens, then the title bar, the view rail,
// the sidebar and main area (or the welcome screen) and the status bar, with
// the overlays mounted after them.
import { useEffect } from 'react';
import { AskHost, ToastHost, TooltipProvider } from '../kit';
import { neighbours } from '../neighbours';
import { applyTheme, prefsStore } from '../prefs';
import { startTabPersistence } from '../tabs';
import { loadWorkspace, workspaceStore } from '../workspace';
import { OpenFailedScreen, OpeningScreen } from '../StartScreens';
import { checkForUpdates } from '../updates/updates';
import { CommandPalette } from '../palette/CommandPalette';
import { FeedbackDialog } from '../feedback/FeedbackDialog';
import { MainArea } from './MainArea';
import { StatusBar } from './StatusBar';
import { TitleBar } from './TitleBar';
import { useShortcuts } from './useShortcuts';
import { ViewRail } from './ViewRail';
import { WelcomeScreen } from './WelcomeScreen';
import './frame.css';

let booted = false;

/** Loads the workspace and runs the silent update check, once per page. */
function bootOnce(): void {
  if (booted) return;
  booted = true;
  startTabPersistence();
  neighbours.startLiveConsole?.();
  void loadWorkspace();
  void checkForUpdates(false);
}

function Overlays() {
  const { CollectionSettingsDialog, ImportDialog, ExportDialog } = neighbours;
  return (
    <>
      <CommandPalette />
      {CollectionSettingsDialog ? <CollectionSettingsDialog /> : null}
      {ImportDialog ? <ImportDialog /> : null}
      {ExportDialog ? <ExportDialog /> : null}
      <FeedbackDialog />
      <AskHost />
      <ToastHost />
    </>
  );
}

function WorkingLayout() {
  const projectOpen = workspaceStore((s) => s.projectId !== null);
  return (
    <TooltipProvider delayDuration={500} skipDelayDuration={200}>
      <div className="frame">
        <TitleBar />
        <div className="frame-body">
          <ViewRail />
          {projectOpen ? <MainArea /> : <WelcomeScreen />}
        </div>
        <StatusBar />
      </div>
      <Overlays />
    </TooltipProvider>
  );
}

export function Frame() {
  const ready = workspaceStore((s) => s.ready);
  const loadError = workspaceStore((s) => s.loadError);
  const theme = prefsStore((s) => s.theme);
  useEffect(bootOnce, []);
  useEffect(() => applyTheme(theme), [theme]);
  useShortcuts();
  if (!ready) return <OpeningScreen />;
  if (loadError !== undefined) return <OpenFailedScreen>{loadError}</OpenFailedScreen>;
  return <WorkingLayout />;
}
