import { describe, expect, it } from 'vitest';
import type { EnvironmentKind, Node, Project } from '../documents';
import { defaultCollectionData, defaultProjectData, defaultRequestData } from '../documents';
import {
  applyDraft,
  cliSnippets,
  draftFromProject,
  mergeProjectDraft,
  parentFolder,
  parseNumberField,
  parseStatusList,
  requestChoices,
  shellQuote,
  syncStatusLine,
  toggleConfirmKind,
} from './settingsRules';

describe('typed fields', () => {
  it.each([
    ['2500', 30000, 2500],
    [' 12.5 ', 30000, 12.5],
    ['0', 10, 0],
    ['abc', 30000, 30000],
    ['', 30000, 30000],
    ['   ', 30000, 30000],
    // Refused: a negative retention would make the next prune delete every entry.
    ['-1', 30, 30],
    ['-0.5', 30, 30],
    ['Infinity', 30, 30],
    ['1e400', 30, 30],
    ['NaN', 30, 30],
  ])('number %j over %d gives %d', (text, previous, value) => {
    expect(parseNumberField(text, previous)).toBe(value);
  });

  it.each([
    ['401, 403 foo 99 600 401', [401, 403, 401]],
    [',,401,,\n 599\t100', [401, 599, 100]],
    ['401.5 4e2 200', [400, 200]],
    ['', []],
  ])('statuses %j', (text, list) => {
    expect(parseStatusList(text)).toEqual(list);
  });

  it.each<[EnvironmentKind[], EnvironmentKind, boolean, EnvironmentKind[]]>([
    [['production'], 'staging', true, ['staging', 'production']],
    [['production', 'local'], 'production', false, ['local']],
    [['production'], 'production', true, ['production']],
    [['other', 'other', 'local'], 'development', true, ['local', 'development', 'other']],
  ])('confirmation kinds %j, %s %s', (list, kind, on, expected) => {
    expect(toggleConfirmKind(list, kind, on)).toEqual(expected);
  });
});

describe('snippets', () => {
  it.each([
    ['/home/me/repo/velkin', '/home/me/repo/velkin'],
    ['My API', '"My API"'],
    ['', '""'],
    ['Café', '"Café"'],
    ['say "hi" $HOME `id` a\\b', '"say \\"hi\\" \\$HOME \\`id\\` a\\\\b"'],
    ['C:/a_b.c-d', 'C:/a_b.c-d'],
  ])('shellQuote %j', (text, quoted) => {
    expect(shellQuote(text)).toBe(quoted);
  });

  it.each([
    {
      syncDir: undefined,
      name: 'My API',
      claude: 'claude mcp add velkin -- velkin mcp --project "My API"',
      run: 'velkin run <collection> --env <environment>',
    },
    {
      syncDir: '/srv/repo/velkin',
      name: 'My API',
      claude: 'claude mcp add velkin -- velkin mcp --workspace /srv/repo/velkin',
      run: 'velkin run <collection> --workspace /srv/repo/velkin --env <environment>',
    },
  ])('commands for $syncDir', ({ syncDir, name, claude, run }) => {
    expect(cliSnippets(syncDir, name)).toEqual([
      { label: 'Connect Claude Code', command: claude },
      { label: 'Run a collection', command: run },
    ]);
  });

  it.each([
    ['/home/me/.local/bin/velkin', '/home/me/.local/bin'],
    ['/velkin', '/'],
  ])('the folder of %s', (path, folder) => {
    expect(parentFolder(path)).toBe(folder);
  });
});

describe('the draft', () => {
  const project: Project = {
    id: 'p',
    name: 'Shop',
    sort: 0,
    data: { ...defaultProjectData(), description: 'old', notes: 'kept', sourceRepos: ['/src/shop'] },
  };

  it('takes the six fields and writes them back over the rest of the project, a removed one removed', () => {
    const draft = draftFromProject(project);
    expect(Object.keys(draft.data).sort()).toEqual(['auth', 'description', 'headers', 'settings']);
    const { description: _gone, ...rest } = draft.data;
    const saved = applyDraft(project, { name: 'Shop 2', data: { ...rest, color: 'var(--ok)' } });
    expect(saved.name).toBe('Shop 2');
    expect(saved.data.description).toBeUndefined();
    expect(saved.data.color).toBe('var(--ok)');
    expect(saved.data.notes).toBe('kept');
    expect(saved.data.variables).toBe(project.data.variables);
  });

  it('merges each field whole: a concurrent change of another field survives', () => {
    const base = draftFromProject(project);
    const mine = { ...base, data: { ...base.data, settings: { ...base.data.settings!, defaultTimeoutMs: 2500 } } };
    const theirs = { ...base, name: 'Renamed', data: { ...base.data, color: 'var(--warn)' } };
    const merged = mergeProjectDraft(base, mine, theirs);
    expect(merged.name).toBe('Renamed');
    expect(merged.data.color).toBe('var(--warn)');
    expect(merged.data.settings?.defaultTimeoutMs).toBe(2500);
  });
});

it('lists requests by their path, in label order', () => {
  const nodes: Record<string, Node> = {
    c: { id: 'c', projectId: 'p', parentId: null, kind: 'collection', name: 'Shop', sort: 0, data: defaultCollectionData() },
    r1: { id: 'r1', projectId: 'p', parentId: 'c', kind: 'request', name: 'Refresh', sort: 0, data: defaultRequestData() },
    r2: { id: 'r2', projectId: 'p', parentId: 'c', kind: 'request', name: 'login', sort: 1, data: defaultRequestData() },
  };
  expect(requestChoices(nodes)).toEqual([
    { id: 'r2', label: 'Shop / login' },
    { id: 'r1', label: 'Shop / Refresh' },
  ]);
});

describe('syncStatusLine', () => {
  it.each([
    [undefined, undefined, undefined, 'muted', 'Choose a folder inside your Git repository, for example backend-repo/velkin.'],
    ['/r', undefined, 'git rev-parse failed: boom', 'error', 'git rev-parse failed: boom'],
    ['/r', undefined, undefined, 'muted', 'Checking Git…'],
    ['/r', { available: false, isRepo: false }, undefined, 'error', "Git isn't installed. Install Git, then reopen Velkin to share changes through your repository."],
    ['/r', { available: true, isRepo: false }, undefined, 'warning', "This folder isn't in a Git repository. Pick a folder inside your repo."],
    ['/r', { available: true, isRepo: true, branch: 'main', upstream: 'origin/main', ahead: 2, behind: 0 }, undefined, 'branch', 'main → origin/main · 2 ahead, 0 behind'],
    ['/r', { available: true, isRepo: true }, undefined, 'branch', 'detached HEAD · no upstream'],
  ] as const)('%s %j %s', (folder, info, error, kind, text) => {
    expect(syncStatusLine(folder, info, error)).toEqual({ kind, text });
  });
});
