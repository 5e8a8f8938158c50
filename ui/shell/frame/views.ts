// The views of the frame: what the rail offers, and which page each view's
// main area shows. A view whose page is not built yet shows the request
// workbench, like any unknown view.
import type { ComponentType } from 'react';
import type { LucideIcon } from 'lucide-react';
import {
  Cookie,
  FileText,
  FolderTree,
  GitPullRequest,
  Layers,
  PenTool,
  Play,
  RotateCcwClock,
  Server,
  Settings,
} from 'lucide-react';
import type { Neighbours } from '../neighbours';
import type { View } from '../prefs';

export interface RailEntry {
  view: View;
  label: string;
  icon: LucideIcon;
  /** The chip's key after the modifier(s), e.g. "1" or "G". */
  key?: string;
  shift?: boolean;
}

/** The six numbered entries, then Changes, API design and Mock server; Project settings sits apart at the bottom. */
export const RAIL_ENTRIES: readonly RailEntry[] = [
  { view: 'requests', label: 'Collections', icon: FolderTree, key: '1' },
  { view: 'history', label: 'History', icon: RotateCcwClock, key: '2' },
  { view: 'environments', label: 'Environments', icon: Layers, key: '3' },
  { view: 'runner', label: 'Collection runner', icon: Play, key: '4' },
  { view: 'docs', label: 'API docs', icon: FileText, key: '5' },
  { view: 'cookies', label: 'Cookies', icon: Cookie, key: '6' },
  { view: 'changes', label: 'Changes', icon: GitPullRequest, key: 'G', shift: true },
  { view: 'apidesign', label: 'API design', icon: PenTool },
  { view: 'mock', label: 'Mock server', icon: Server },
];

export const SETTINGS_ENTRY: RailEntry = { view: 'settings', label: 'Project settings', icon: Settings, key: ',', shift: true };

/** The page of each view other than the two request views. */
export function viewPage(view: string, n: Neighbours): ComponentType | undefined {
  switch (view) {
    case 'environments':
      return n.EnvironmentsPage;
    case 'runner':
      return n.RunnerPage;
    case 'docs':
      return n.ApiDocsView;
    case 'cookies':
      return n.CookiesPage;
    case 'changes':
      return n.ChangesView;
    case 'apidesign':
      return n.ApiDesignView;
    case 'mock':
      return n.MockView;
    case 'settings':
      return n.ProjectSettingsPage;
    case 'contracts':
      return n.ContractCompareView;
    default:
      return undefined;
  }
}

/** Whether choosing the view shows something of its own (the request views always do). */
export function viewAvailable(view: string, n: Neighbours): boolean {
  return view === 'requests' || view === 'history' || viewPage(view, n) !== undefined;
}
