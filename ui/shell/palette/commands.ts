// The palette's commands, in the order it lists them.
import type { LucideIcon } from 'lucide-react';
import {
  Columns2,
  Cookie,
  Download,
  FileDown,
  FilePlus,
  FileText,
  FolderPlus,
  FolderTree,
  GitCompare,
  GitPullRequest,
  Layers,
  MessageSquareWarning,
  Moon,
  PenTool,
  Play,
  RefreshCw,
  RotateCcwClock,
  Server,
  Settings,
  SunMoon,
} from 'lucide-react';
import { modKeyLabel } from '../kit';
import type { Neighbours } from '../neighbours';
import { setPref } from '../prefs';
import type { View } from '../prefs';
import { askNewProject, newRequest, toggleSplit } from '../frame/actions';
import { viewAvailable } from '../frame/views';
import { openFeedback } from '../feedback/feedbackStore';
import { checkForUpdates } from '../updates/updates';

export interface PaletteCommand {
  label: string;
  icon: LucideIcon;
  chip?: string;
  /** Listed only while a project is open. */
  needsProject?: boolean;
  /** False when the part it opens is not built yet: listed, but not chosen. */
  available: (n: Neighbours) => boolean;
  run: (ctx: { n: Neighbours; projectId: string | null }) => void;
}

const always = () => true;
const show = (view: View): Pick<PaletteCommand, 'available' | 'run'> => ({
  available: (n) => viewAvailable(view, n),
  run: () => setPref('view', view),
});

export const PALETTE_COMMANDS: readonly PaletteCommand[] = [
  { label: 'New request', icon: FilePlus, chip: `${modKeyLabel}N`, available: always, run: () => newRequest() },
  {
    label: 'Import…',
    icon: Download,
    chip: `${modKeyLabel}O`,
    available: (n) => !!n.openImportDialog,
    run: ({ n }) => n.openImportDialog?.('file'),
  },
  { label: 'Show collections', icon: FolderTree, ...show('requests') },
  { label: 'Show history', icon: RotateCcwClock, ...show('history') },
  { label: 'Manage environments', icon: Layers, ...show('environments') },
  { label: 'Open collection runner', icon: Play, ...show('runner') },
  { label: 'Browse API docs', icon: FileText, ...show('docs') },
  { label: 'Compare API contracts…', icon: GitCompare, ...show('contracts') },
  { label: 'Open API design', icon: PenTool, ...show('apidesign') },
  {
    label: 'Export OpenAPI contract…',
    icon: FileDown,
    needsProject: true,
    available: (n) => !!n.openExportDialog,
    run: ({ n, projectId }) => {
      if (projectId !== null) n.openExportDialog?.(projectId, 'openapi');
    },
  },
  { label: 'Manage cookies', icon: Cookie, ...show('cookies') },
  { label: 'Start mock server', icon: Server, ...show('mock') },
  { label: 'Check for updates', icon: RefreshCw, available: always, run: () => void checkForUpdates(true) },
  { label: 'Report an issue…', icon: MessageSquareWarning, available: always, run: () => openFeedback() },
  { label: 'Show API changes', icon: GitPullRequest, ...show('changes') },
  {
    label: 'New change package…',
    icon: FilePlus,
    needsProject: true,
    available: (n) => !!n.requestNewChangePackage,
    run: ({ n }) => n.requestNewChangePackage?.(),
  },
  { label: 'Project settings', icon: Settings, ...show('settings') },
  { label: 'Toggle response layout', icon: Columns2, available: always, run: () => toggleSplit() },
  { label: 'Use dark theme', icon: Moon, available: always, run: () => setPref('theme', 'dark') },
  { label: 'Use light theme', icon: SunMoon, available: always, run: () => setPref('theme', 'light') },
  { label: 'Match system theme', icon: SunMoon, available: always, run: () => setPref('theme', 'system') },
  { label: 'New project…', icon: FolderPlus, available: always, run: () => void askNewProject() },
  {
    label: 'Open team workspace…',
    icon: GitPullRequest,
    available: (n) => !!n.openTeamWorkspace,
    run: ({ n }) => void n.openTeamWorkspace?.(),
  },
];

/** The commands listed with or without an open project. */
export function shownCommands(projectOpen: boolean): PaletteCommand[] {
  return PALETTE_COMMANDS.filter((c) => projectOpen || !c.needsProject);
}
