// Export files: the one way an exporter writes a file (the save dialog, then
// the engine's atomic write), and the project exports built on it.
import { BackendError, callBackend, pickSavePath } from '../shell/bridge';
import type { Bundle } from '../shell/documents';
import { runTransferJob } from './worker';

/** A project or collection name made safe as a file name. */
export function fileStem(name: string): string {
  return name.replace(/[^A-Za-z0-9_.-]+/g, '_');
}

/** Asks where to save and writes the text; false when the user cancelled. */
export async function saveTextFile(defaultName: string, text: string, extension: string): Promise<boolean> {
  const path = await pickSavePath(defaultName, [{ name: extension.toUpperCase(), extensions: [extension] }]);
  if (path === null) return false;
  await callBackend('fs.writeText', { path, text });
  return true;
}

/** The project's stored documents; rejects when the project is gone. */
export async function projectBundle(projectId: string): Promise<Bundle> {
  const stored = await callBackend('bundle.get', { projectId });
  const project = stored.project;
  if (project === null) throw new BackendError('not_found', `project ${projectId} not found`);
  return { ...stored, project };
}

/** The project as a workspace file; whether a file was written. */
export async function exportWorkspaceFile(projectId: string): Promise<boolean> {
  const bundle = await projectBundle(projectId);
  const text = await runTransferJob('workspace', [bundle]);
  return saveTextFile(`${fileStem(bundle.project.name) || 'workspace'}.velkin.json`, text, 'json');
}

/** One Postman collection file per collection; files written and the issues of all collections. */
export async function exportPostmanFiles(projectId: string): Promise<{ saved: number; warnings: number }> {
  const bundle = await projectBundle(projectId);
  let saved = 0;
  let warnings = 0;
  for (const file of await runTransferJob('postman', bundle)) {
    warnings += file.warnings.length;
    if (await saveTextFile(`${fileStem(file.name)}.postman_collection.json`, file.text, 'json')) saved++;
  }
  return { saved, warnings };
}
