// Where the parts of the interface built outside the shell plug into it: the
// import and export dialogs, git sharing, the request editor with its runner
// and docs, request execution, API design and mock servers, and the shell's
// own pages. An entry left out is a part that is not built
// yet: menu, palette and rail entries that need it are disabled, and the
// frame shows the request workbench where its page would be. Wiring a part
// in is one import and one line here.
import { createElement } from 'react';
import type { ComponentType } from 'react';
import type { AuthConfig, RequestData } from './documents';
import type { VariableHints } from './editors';
import { selectDocsNode } from '../editor/docs/docsSelection';
import { openNodeSettings, nodeSettingsStore } from '../editor/nodeSettingsState';
import { historyBus } from '../execution/historyBus';
import { makeVariableScope } from '../execution/scope';
import type { VariableScope, VariableScopeInit } from '../execution';
import { importDialogStore, openExportDialog, openImportDialog } from '../transfer/dialogState';
import { lazyDialog, lazyView } from './lazyView';

export type ImportSource = 'file' | 'paste' | 'repo';
export type ExportFormat = 'workspace' | 'postman' | 'openapi';

/** What git sharing knows of a folder's repository (the members the settings page reads). */
export interface GitInfo {
  available: boolean;
  isRepo: boolean;
  branch?: string;
  upstream?: string;
  ahead?: number;
  behind?: number;
}
export interface GitStateView {
  info?: GitInfo;
  infoError?: string;
}
export type FolderState = 'empty' | 'no-root' | 'linked' | 'other-project';
export type SyncMode = 'write' | 'load';
export type SyncResult =
  | { kind: 'cancelled' }
  | { kind: 'new-project'; id: string }
  | { kind: 'synced'; outcome: { wroteFolder: boolean; loadedApp: boolean } };

export interface AuthEditorProps {
  auth: AuthConfig;
  onChange: (auth: AuthConfig) => void;
  vars?: VariableHints;
  /** False: the "inherit" choice is not offered. */
  allowInherit?: boolean;
}

export interface Neighbours {
  // Import and export.
  openImportDialog?: (source?: ImportSource) => void;
  openExportDialog?: (projectId: string, format?: ExportFormat) => void;
  ImportDialog?: ComponentType;
  ExportDialog?: ComponentType;

  // Git sharing and change packages.
  openTeamWorkspace?: () => void | Promise<void>;
  requestNewChangePackage?: () => void;
  /** A hook: how many change packages and issues need the user. */
  useChangesAttentionCount?: () => number;
  ChangesView?: ComponentType;
  ContractCompareView?: ComponentType;
  /** A hook: the git state of the folder last refreshed. */
  useGitState?: () => GitStateView;
  refreshGit?: (folder: string) => Promise<void>;
  folderState?: (projectId: string, folder: string) => Promise<FolderState>;
  syncWithFolder?: (projectId: string, folder: string, mode: SyncMode) => Promise<SyncResult>;
  /** The user's text for a failed git or sync call. */
  gitErrorText?: (error: unknown) => string;
  /** The folder-sync dialogs, shown inside the settings page's team sync section. */
  SyncDialogs?: ComponentType;

  // Request editor, responses, runner and docs.
  RequestWorkbench: ComponentType;
  RunnerPage?: ComponentType;
  ApiDocsView?: ComponentType;
  CollectionSettingsDialog?: ComponentType;
  AuthEditor?: ComponentType<AuthEditorProps>;
  openCollectionSettings?: (nodeId: string) => void;
  selectRunnerTarget?: (nodeId: string) => void;
  selectDocsNode?: (nodeId: string) => void;
  /** Starts following the engine's live-connection events; called once at start-up. */
  startLiveConsole?: () => void;
  copyRequestAsCurl?: (doc: RequestData, nodeId: string | null) => void | Promise<void>;
  copyNodeAsCurl?: (nodeId: string) => void | Promise<void>;

  // Request execution.
  sendTab?: (tabId: string) => void | Promise<void>;
  cancelTab?: (tabId: string) => void | Promise<void>;
  makeVariableScope: (init: VariableScopeInit) => VariableScope;
  /** Fires "added" after each history entry the send pipeline writes. */
  historyBus: EventTarget;

  // API design and mock servers.
  ApiDesignView?: ComponentType;
  MockView?: ComponentType;
  MockStatusItem?: ComponentType;

  // The shell's own pages.
  EnvironmentList?: ComponentType;
  EnvironmentsPage?: ComponentType;
  CookiesPage?: ComponentType;
  ProjectSettingsPage?: ComponentType;
}

// The request workbench, the editors, the send pipeline and the live console
// load when first used: the start screen shows none of them.
const loadCurlCopy = () => import('../editor/curlCopy');
const loadTabSend = () => import('../execution/tabSend');
// Live connections are opened only from the request workbench, so the live
// console starts following engine events once the workbench's code is here.
let workbenchArrived: () => void = () => {};
const workbenchHere = new Promise<void>((resolve) => (workbenchArrived = resolve));
const RequestWorkbench = lazyView(() =>
  import('../editor/RequestWorkbench').then((m) => {
    workbenchArrived();
    return m.RequestWorkbench;
  }),
);
const NodeSettingsDialog = lazyDialog(
  () => nodeSettingsStore((s) => s.nodeId !== null),
  () => import('../editor/NodeSettingsDialog').then((m) => m.NodeSettingsDialog),
);
const AuthPanel = lazyView(() => import('../editor/AuthPanel').then((m) => m.AuthPanel));
const EnvironmentList = lazyView(() => import('./environments/EnvironmentList').then((m) => m.EnvironmentList));

// The project's own auth, edited with the request editor's auth panel.
function ProjectAuthEditor(props: AuthEditorProps) {
  return createElement(AuthPanel, { ...props, nodeId: null });
}

// The transfer dialogs and the pages other than the request workbench load
// when first shown.
const loadTransferDialogs = () =>
  Promise.all([import('../transfer/TransferDialogs'), import('../transfer/RepoImportPanel')]).then(([dialogs, repo]) => {
    // The Import dialog's repository source.
    dialogs.setRepoImportPanel(repo.RepoImportPanel);
    return dialogs;
  });
const ImportDialog = lazyDialog(
  () => importDialogStore((s) => s.open),
  () => loadTransferDialogs().then((m) => m.ImportDialog),
);
const ExportDialog = lazyDialog(
  () => importDialogStore((s) => s.exportProjectId !== null),
  () => loadTransferDialogs().then((m) => m.ExportDialog),
);
const RunnerPage = lazyView(() => import('../editor/runner/RunnerPage').then((m) => m.RunnerPage));
const DocsPage = lazyView(() => import('../editor/docs/DocsPage').then((m) => m.DocsPage));
const EnvironmentsPage = lazyView(() => import('./environments/EnvironmentsPage').then((m) => m.EnvironmentsPage));
const CookiesPage = lazyView(() => import('./cookies/CookiesPage').then((m) => m.CookiesPage));
const ProjectSettingsPage = lazyView(() => import('./settings/ProjectSettingsPage').then((m) => m.ProjectSettingsPage));

export const neighbours: Neighbours = {
  openImportDialog,
  openExportDialog,
  ImportDialog,
  ExportDialog,
  RequestWorkbench,
  RunnerPage,
  ApiDocsView: DocsPage,
  selectRunnerTarget: (nodeId) => {
    void import('../editor/runner/runnerStore').then((m) => m.selectRunTarget(nodeId));
  },
  selectDocsNode,
  startLiveConsole: () => {
    void workbenchHere.then(() => import('../editor/live/liveStore')).then((m) => m.startLiveConsole());
  },
  CollectionSettingsDialog: NodeSettingsDialog,
  openCollectionSettings: openNodeSettings,
  copyRequestAsCurl: (doc, nodeId) => loadCurlCopy().then((m) => m.copyAsCurl(doc, nodeId)),
  copyNodeAsCurl: (nodeId) => loadCurlCopy().then((m) => m.copyNodeAsCurl(nodeId)),
  AuthEditor: ProjectAuthEditor,
  sendTab: (tabId) => loadTabSend().then((m) => m.sendTab(tabId)),
  cancelTab: (tabId) => loadTabSend().then((m) => m.cancelTab(tabId)),
  makeVariableScope,
  historyBus,
  EnvironmentList,
  EnvironmentsPage,
  CookiesPage,
  ProjectSettingsPage,
};
