// Actions that several controls of the frame share: the title bar, the
// welcome screen, the command palette and the shortcuts.
import { toast, prompt, confirm } from '../kit';
import type { Project } from '../documents';
import { setPref, prefsStore } from '../prefs';
import { openDraftTab } from '../tabs';
import { createProject, deleteProject, duplicateProject, openProject, saveProject, workspaceStore } from '../workspace';

/** An error toast "Couldn't {action} — {message}" for a failed action. */
export function report(action: string) {
  return (err: unknown) => toast(`Couldn't ${action} — ${err instanceof Error ? err.message : String(err)}`, 'error');
}

/** A new unsaved request in the requests view; nothing while no project is open. */
export function newRequest(): void {
  if (workspaceStore.getState().projectId === null) return;
  setPref('view', 'requests');
  openDraftTab();
}

export function toggleSidebar(): void {
  setPref('sidebarCollapsed', !prefsStore.getState().sidebarCollapsed);
}

/** "horizontal" becomes "vertical"; any other value becomes "horizontal". */
export function toggleSplit(): void {
  setPref('split', prefsStore.getState().split === 'horizontal' ? 'vertical' : 'horizontal');
}

export function switchProject(projectId: string): void {
  openProject(projectId).catch(report('open the project'));
}

export async function askNewProject(): Promise<void> {
  const name = await prompt({ title: 'New project', placeholder: 'Project name', confirmLabel: 'Create project' });
  if (name === null || name === '') return;
  await createProject(name).catch(report('create the project'));
}

export async function askRenameProject(project: Project): Promise<void> {
  const name = await prompt({ title: 'Rename project', initial: project.name, confirmLabel: 'Rename' });
  if (name === null || name === '') return;
  await saveProject({ ...project, name }).catch(report('rename the project'));
}

export async function copyProject(project: Project): Promise<void> {
  try {
    await duplicateProject(project.id, `${project.name} copy`);
    toast(`Duplicated ${project.name}`, 'ok');
  } catch (err) {
    report('duplicate the project')(err);
  }
}

export async function askDeleteProject(project: Project): Promise<void> {
  const agreed = await confirm({
    title: `Delete ${project.name}?`,
    message: "Its collections, environments, secrets, cookies and history are removed from this computer. This can't be undone.",
    confirmLabel: 'Delete project',
    danger: true,
  });
  if (!agreed) return;
  await deleteProject(project.id).catch(report('delete the project'));
}
