// The window's title bar: the project menu, the search button, the
// environment menu, the report button and the theme button. Its empty area
// moves the window, and a double click there maximises or restores it.
import type { MouseEvent } from 'react';
import { ChevronDown, MessageSquareWarning, Moon, Plus, Search, Sun } from 'lucide-react';
import { EnvDot, IconButton, Menu, isMac, modKeyLabel } from '../kit';
import type { MenuItem } from '../kit';
import { startWindowDrag, toggleWindowMaximize } from '../host/core';
import { neighbours } from '../neighbours';
import { openFeedback } from '../feedback/feedbackStore';
import { openPalette } from '../palette/paletteStore';
import { isDarkTheme } from '../theme';
import { prefsStore, setPref } from '../prefs';
import { currentEnvironment, currentProject, setActiveEnvironment, workspaceStore } from '../workspace';
import { askDeleteProject, askNewProject, askRenameProject, copyProject, switchProject } from './actions';
import { envKindChip, projectInitial, themeButton } from './labels';

/** Presses on the bar itself, not on its controls. */
function onEmptyArea(e: MouseEvent<HTMLElement>): boolean {
  if (e.button !== 0) return false;
  const target = e.target as HTMLElement;
  return target.closest('button, input, a, select, textarea, [role="menuitem"]') === null;
}

function ProjectMenu() {
  const projects = workspaceStore((s) => s.projects);
  const project = workspaceStore(currentProject);
  const items: MenuItem[] = [
    { kind: 'label', label: 'Projects' },
    ...projects.map<MenuItem>((p) => ({
      label: p.name,
      checked: p.id === project?.id,
      onSelect: () => switchProject(p.id),
    })),
    { kind: 'separator' },
    { label: 'New project…', onSelect: () => void askNewProject() },
    {
      label: 'Open team workspace…',
      disabled: !neighbours.openTeamWorkspace,
      onSelect: () => void neighbours.openTeamWorkspace?.(),
    },
    {
      label: 'Import…',
      shortcut: `${modKeyLabel}O`,
      disabled: !neighbours.openImportDialog,
      onSelect: () => neighbours.openImportDialog?.('file'),
    },
  ];
  if (project) {
    items.push(
      { kind: 'separator' },
      { label: 'Rename project…', onSelect: () => void askRenameProject(project) },
      { label: 'Duplicate project', onSelect: () => void copyProject(project) },
      {
        label: 'Export project…',
        disabled: !neighbours.openExportDialog,
        onSelect: () => neighbours.openExportDialog?.(project.id, 'workspace'),
      },
      { label: 'Project settings', onSelect: () => setPref('view', 'settings') },
      { kind: 'separator' },
      { label: 'Delete project…', danger: true, onSelect: () => void askDeleteProject(project) },
    );
  }
  const trigger = project ? (
    <button type="button" className="titlebar-project">
      {/* The initial is drawn by the style sheet: the button's text is the name alone. */}
      <span
        className="project-mark"
        aria-hidden="true"
        data-initial={projectInitial(project.name)}
        style={{ background: project.data?.color || 'var(--accent-strong)' }}
      />
      <span className="titlebar-project-name">{project.name}</span>
      <ChevronDown size={14} aria-hidden="true" />
    </button>
  ) : (
    <button type="button" className="titlebar-project">
      <Plus size={14} aria-hidden="true" />
      <span>Projects</span>
    </button>
  );
  // The accessible name starts with what the menu does and holds the visible name.
  return <Menu trigger={trigger} items={items} label={project ? `Switch project: ${project.name}` : 'Projects'} />;
}

function EnvironmentMenu() {
  const environments = workspaceStore((s) => s.environments);
  const active = workspaceStore(currentEnvironment);
  const chip = envKindChip(active);
  const items: MenuItem[] = [
    { kind: 'label', label: 'Environment' },
    { label: 'No environment', checked: !active, onSelect: () => setActiveEnvironment(null) },
    ...environments.map<MenuItem>((env) => ({
      label: env.name,
      checked: env.id === active?.id,
      onSelect: () => setActiveEnvironment(env.id),
    })),
    { kind: 'separator' },
    { label: 'Manage environments', onSelect: () => setPref('view', 'environments') },
  ];
  const trigger = (
    <button type="button" className="titlebar-env">
      <EnvDot kind={active?.kind ?? null} />
      <span className="titlebar-env-name">{active ? active.name : 'No environment'}</span>
      {chip ? (
        <>
          {' '}
          <span className="env-chip">{chip}</span>
        </>
      ) : null}
      <ChevronDown size={14} aria-hidden="true" />
    </button>
  );
  const name = `${active ? active.name : 'No environment'}${chip ? ` ${chip}` : ''}`;
  return <Menu trigger={trigger} items={items} align="end" label={`Switch environment: ${name}`} />;
}

function ThemeToggle() {
  const theme = prefsStore((s) => s.theme);
  const button = themeButton(theme, isDarkTheme('system'));
  return (
    <IconButton
      icon={button.dark ? Moon : Sun}
      label={button.label}
      onClick={() => setPref('theme', button.next)}
    />
  );
}

export function TitleBar() {
  const projectOpen = workspaceStore((s) => s.projectId !== null);
  return (
    <header
      className="titlebar"
      onMouseDown={(e) => {
        if (onEmptyArea(e) && e.detail === 1) void startWindowDrag().catch(() => {});
      }}
      onDoubleClick={(e) => {
        if (onEmptyArea(e)) void toggleWindowMaximize().catch(() => {});
      }}
    >
      <div className="titlebar-start">
        <ProjectMenu />
      </div>
      <button
        type="button"
        className="titlebar-search"
        aria-label="Search and commands: Search requests, run commands"
        aria-keyshortcuts={isMac ? 'Meta+K' : 'Control+K'}
        onClick={() => openPalette('all')}
      >
        <Search size={14} aria-hidden="true" />
        <span className="titlebar-search-text">Search requests, run commands</span>
        {/* The chip is drawn by the style sheet; aria-keyshortcuts names the keys. */}
        <kbd className="kbd" aria-hidden="true" data-keys={`${modKeyLabel}K`} />
      </button>
      <div className="titlebar-end">
        {projectOpen ? <EnvironmentMenu /> : null}
        <IconButton icon={MessageSquareWarning} label="Report an issue" onClick={openFeedback} />
        <ThemeToggle />
      </div>
    </header>
  );
}
