// The vertical bar of views at the window's left edge.
import { PanelLeft } from 'lucide-react';
import { IconButton, modKeyLabel, shiftKeyLabel } from '../kit';
import { neighbours } from '../neighbours';
import { prefsStore, setPref } from '../prefs';
import { workspaceStore } from '../workspace';
import { toggleSidebar } from './actions';
import { changesBadge } from './labels';
import { RAIL_ENTRIES, SETTINGS_ENTRY, viewAvailable } from './views';
import type { RailEntry } from './views';

const noCount = () => 0;
const useChangesAttentionCount = neighbours.useChangesAttentionCount ?? noCount;

function chip(entry: RailEntry): string | undefined {
  if (!entry.key) return undefined;
  return `${modKeyLabel}${entry.shift ? shiftKeyLabel : ''}${entry.key}`;
}

function Entry({ entry, label, badge }: { entry: RailEntry; label?: string; badge?: string | null }) {
  const view = prefsStore((s) => s.view);
  const projectOpen = workspaceStore((s) => s.projectId !== null);
  const button = (
    <IconButton
      icon={entry.icon}
      label={label ?? entry.label}
      shortcut={chip(entry)}
      active={view === entry.view}
      disabled={!projectOpen || !viewAvailable(entry.view, neighbours)}
      className="rail-btn"
      onClick={() => setPref('view', entry.view)}
    />
  );
  if (!badge) return button;
  return (
    <span className="rail-badged">
      {button}
      <span className="rail-badge" aria-hidden="true">
        {badge}
      </span>
    </span>
  );
}

export function ViewRail() {
  const collapsed = prefsStore((s) => s.sidebarCollapsed);
  const projectOpen = workspaceStore((s) => s.projectId !== null);
  const changes = changesBadge(useChangesAttentionCount());
  return (
    <nav className="rail" aria-label="Views">
      <IconButton
        icon={PanelLeft}
        label={collapsed ? 'Show sidebar' : 'Hide sidebar'}
        shortcut={`${modKeyLabel}B`}
        disabled={!projectOpen}
        className="rail-btn"
        onClick={toggleSidebar}
      />
      <div className="rail-sep" role="separator" />
      {RAIL_ENTRIES.map((entry) =>
        entry.view === 'changes' ? (
          <Entry key={entry.view} entry={entry} label={changes.label} badge={changes.badge} />
        ) : (
          <Entry key={entry.view} entry={entry} />
        ),
      )}
      <div className="grow" />
      <Entry entry={SETTINGS_ENTRY} />
    </nav>
  );
}
