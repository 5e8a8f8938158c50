// The project settings page's rules: the draft it edits and how it is merged
// and written back, the parsing of its typed fields, the command-line
// snippets and the team sync status line.
import type { EnvironmentKind, Node, Project, ProjectData, ProjectSettings, TokenFlow } from '../documents';
import { defaultProjectSettings } from '../documents';
import { mergeField, mergeFields } from '../autosave';
import { ENV_KINDS } from '../environments/kinds';
import { nodePathLabel } from '../environments/variables';
import type { GitInfo } from '../neighbours';

/** The part of a project's data the page edits; everything else stays as stored. */
export const DRAFT_FIELDS = ['description', 'color', 'headers', 'auth', 'tokenFlow', 'settings'] as const;
export type DraftField = (typeof DRAFT_FIELDS)[number];

export interface ProjectSettingsDraft {
  name: string;
  data: Partial<Pick<ProjectData, DraftField>>;
}

export function draftFromProject(project: Project): ProjectSettingsDraft {
  const data: ProjectSettingsDraft['data'] = {};
  for (const field of DRAFT_FIELDS) {
    const value = project.data?.[field];
    if (value !== undefined) (data as Record<string, unknown>)[field] = value;
  }
  return { name: project.name, data };
}

/** The name merged on its own; each of the six data fields merged whole. */
export function mergeProjectDraft(base: ProjectSettingsDraft, mine: ProjectSettingsDraft, theirs: ProjectSettingsDraft): ProjectSettingsDraft {
  return { name: mergeField(base.name, mine.name, theirs.name), data: mergeFields(base.data, mine.data, theirs.data) };
}

/** The project with the draft's name and six fields; a field the draft lacks is removed. */
export function applyDraft(project: Project, draft: ProjectSettingsDraft): Project {
  const data = { ...project.data } as Record<string, unknown>;
  for (const field of DRAFT_FIELDS) {
    const value = draft.data[field];
    if (value === undefined) delete data[field];
    else data[field] = value;
  }
  return { ...project, name: draft.name, data: data as unknown as ProjectData };
}

/** What the page shows and edits for a project without a token flow; written only once changed. */
export function defaultTokenFlow(): TokenFlow {
  return { enabled: false, extract: [], refreshOnStatus: [401] };
}

/**
 * A typed number: the trimmed text when it is a finite number of at least 0,
 * else the previous value (a negative retention would make the next prune
 * delete the whole history).
 */
export function parseNumberField(text: string, previous: number): number {
  const trimmed = text.trim();
  if (trimmed === '') return previous;
  const n = Number(trimmed);
  return Number.isFinite(n) && n >= 0 ? n : previous;
}

/** The HTTP statuses typed into "Refresh on status": integers from 100 to 599, in order, repeats kept. */
export function parseStatusList(text: string): number[] {
  return text
    .split(/[\s,]+/)
    .filter((piece) => piece !== '')
    .map(Number)
    .filter((n) => Number.isInteger(n) && n >= 100 && n <= 599);
}

/** The confirmation kinds with one kind ticked or unticked, in kind order without repeats. */
export function toggleConfirmKind(list: readonly EnvironmentKind[], kind: EnvironmentKind, on: boolean): EnvironmentKind[] {
  const chosen = new Set(list.filter((k) => k !== kind));
  if (on) chosen.add(kind);
  return ENV_KINDS.filter((k) => chosen.has(k));
}

/** ASCII letters, digits and "_./:-" stand unquoted; anything else, the empty text included, goes in double quotes. */
const SHELL_SAFE = /^[A-Za-z0-9_./:-]+$/;

export function shellQuote(text: string): string {
  if (SHELL_SAFE.test(text)) return text;
  return `"${text.replace(/["\\$`]/g, '\\$&')}"`;
}

/** How the command-line tool finds the project: its sync folder, else its name. */
export function targetOption(syncDir: string | undefined, projectName: string): string {
  return syncDir ? `--workspace ${shellQuote(syncDir)}` : `--project ${shellQuote(projectName)}`;
}

export interface Snippet {
  label: string;
  command: string;
}

export function cliSnippets(syncDir: string | undefined, projectName: string): Snippet[] {
  const target = targetOption(syncDir, projectName);
  return [
    { label: 'Connect Claude Code', command: `claude mcp add velkin -- velkin mcp ${target}` },
    { label: 'Run a collection', command: `velkin run <collection> ${syncDir ? `${target} ` : ''}--env <environment>` },
  ];
}

/** The folder of an installed file: its path without the last segment. */
export function parentFolder(path: string): string {
  const at = path.replace(/\/+$/, '').lastIndexOf('/');
  return at <= 0 ? (at === 0 ? '/' : path) : path.slice(0, at);
}

export interface RequestChoice {
  id: string;
  label: string;
}

/** Every request of the project, labelled by its path, in label order. */
export function requestChoices(nodes: Record<string, Node>): RequestChoice[] {
  return Object.values(nodes)
    .filter((n) => n.kind === 'request')
    .map((n) => ({ id: n.id, label: nodePathLabel(nodes, n.id) }))
    .sort((a, b) => a.label.localeCompare(b.label));
}

export type SyncStatusLine =
  | { kind: 'muted'; text: string }
  | { kind: 'error'; text: string }
  | { kind: 'warning'; text: string }
  | { kind: 'branch'; text: string };

export function syncStatusLine(folder: string | undefined, info: GitInfo | undefined, infoError: string | undefined): SyncStatusLine {
  if (!folder) return { kind: 'muted', text: 'Choose a folder inside your Git repository, for example backend-repo/velkin.' };
  if (infoError) return { kind: 'error', text: infoError };
  if (!info) return { kind: 'muted', text: 'Checking Git…' };
  if (!info.available) {
    return { kind: 'error', text: 'Git isn\'t installed. Install Git, then reopen Velkin to share changes through your repository.' };
  }
  if (!info.isRepo) return { kind: 'warning', text: "This folder isn't in a Git repository. Pick a folder inside your repo." };
  let text = info.branch ?? 'detached HEAD';
  text += info.upstream ? ` → ${info.upstream}` : ' · no upstream';
  if (info.ahead !== undefined && info.behind !== undefined) text += ` · ${info.ahead} ahead, ${info.behind} behind`;
  return { kind: 'branch', text };
}

export interface ProjectColor {
  id: string;
  label: string;
  value: string;
}

export const PROJECT_COLORS: readonly ProjectColor[] = [
  { id: 'accent', label: 'Cobalt', value: 'var(--accent)' },
  { id: 'ok', label: 'Green', value: 'var(--ok)' },
  { id: 'warn', label: 'Amber', value: 'var(--warn)' },
  { id: 'airmail', label: 'Airmail red', value: 'var(--airmail-red)' },
  { id: 'info', label: 'Blue', value: 'var(--info)' },
  { id: 'patch', label: 'Violet', value: 'var(--m-patch)' },
  { id: 'put', label: 'Teal', value: 'var(--m-put)' },
  { id: 'muted', label: 'Graphite', value: 'var(--text-muted)' },
];

/** A host command's failure as text: a plain string as it came, else its message. */
export function hostFailureText(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure !== null && typeof failure === 'object' && typeof (failure as { message?: unknown }).message === 'string') {
    return (failure as { message: string }).message;
  }
  return String(failure);
}

// ---- draft edits -------------------------------------------------------------

export function settingsOf(draft: ProjectSettingsDraft): ProjectSettings {
  return draft.data.settings ?? defaultProjectSettings();
}

/** The draft with settings changed; a setting given as undefined is removed. */
export function withSettings(draft: ProjectSettingsDraft, patch: Partial<ProjectSettings>): ProjectSettingsDraft {
  const settings = { ...settingsOf(draft), ...patch } as Record<string, unknown>;
  for (const [key, value] of Object.entries(patch)) if (value === undefined) delete settings[key];
  return { ...draft, data: { ...draft.data, settings: settings as unknown as ProjectSettings } };
}

export function flowOf(draft: ProjectSettingsDraft): TokenFlow {
  return draft.data.tokenFlow ?? defaultTokenFlow();
}

/** The draft with its token flow (the shown default when the project has none) changed. */
export function withFlow(draft: ProjectSettingsDraft, change: (flow: TokenFlow) => TokenFlow): ProjectSettingsDraft {
  return { ...draft, data: { ...draft.data, tokenFlow: change(flowOf(draft)) } };
}

/** The flow with a request chosen for a role; "" chooses none. */
export function withFlowRequest(flow: TokenFlow, role: 'loginRequestId' | 'refreshRequestId', id: string): TokenFlow {
  const next = { ...flow };
  if (id === '') delete next[role];
  else next[role] = id;
  return next;
}
