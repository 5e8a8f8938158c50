// Stands in for the application frame's title bar: a strip that moves the
// window when pressed and maximises or restores it on a double click, with
// room kept for the window's own buttons, and the import and export entries.
import type { MouseEvent } from 'react';
import { startWindowDrag, toggleWindowMaximize } from '../shell/host/core';
import { currentProject, workspaceStore } from '../shell/workspace';
import { openExportDialog, openImportDialog } from '../transfer';

function onBar(e: MouseEvent<HTMLElement>): boolean {
  return e.button === 0 && e.target === e.currentTarget;
}

export function InterimTitleBar() {
  const project = workspaceStore(currentProject);
  return (
    <header
      className="interim-titlebar"
      onMouseDown={(e) => {
        if (onBar(e) && e.detail === 1) void startWindowDrag().catch(() => {});
      }}
      onDoubleClick={(e) => {
        if (onBar(e)) void toggleWindowMaximize().catch(() => {});
      }}
    >
      <span className="interim-titlebar-name">{project ? `Velkin — ${project.name}` : 'Velkin'}</span>
      <button type="button" className="btn btn-ghost btn-sm" onClick={() => openImportDialog('file')}>
        Import…
      </button>
      {project ? (
        <button type="button" className="btn btn-ghost btn-sm" onClick={() => openExportDialog(project.id, 'workspace')}>
          Export project…
        </button>
      ) : null}
    </header>
  );
}
