// Writing an imported bundle into the workspace, as a new project or merged
// into an open one, always under fresh ids and never with secret values.
import { callBackend } from '../shell/bridge';
import { defaultProjectData } from '../shell/documents';
import type { Bundle, ProjectData } from '../shell/documents';
import { openProject, reloadProjects, workspaceStore } from '../shell/workspace';
import { isRecord } from './read';
import { remapBundleIds } from './workspace';
import type { IdSource } from './workspace';

export interface ApplyOptions {
  mode: 'new' | 'merge';
  targetProjectId?: string;
  newId?: IdSource;
}

/** The project data over the defaults, without what only means something on another machine. */
function importedProjectData(data: Partial<ProjectData> | undefined): ProjectData {
  const merged = { ...defaultProjectData(), ...(isRecord(data) ? data : {}) } as ProjectData;
  if (isRecord(merged.settings) && 'syncDir' in merged.settings) {
    const settings = { ...merged.settings };
    delete settings.syncDir;
    merged.settings = settings;
  }
  return merged;
}

/** Writes the bundle under fresh ids; resolves with the id of the project written to. */
export async function applyImport(bundle: Bundle, options: ApplyOptions): Promise<string> {
  const copy = options.newId ? remapBundleIds(bundle, options.newId) : remapBundleIds(bundle);
  const state = workspaceStore.getState();
  if (options.mode === 'new') {
    const project = { ...copy.project, sort: state.projects.length, data: importedProjectData(copy.project.data) };
    await callBackend('bundle.put', { project, environments: copy.environments, nodes: copy.nodes });
    await reloadProjects();
    await openProject(project.id);
    return project.id;
  }
  const target = options.targetProjectId ?? state.projectId;
  if (!target) throw new Error('Open a project before adding to it.');
  const environmentCount = state.environments.length;
  for (const [index, env] of copy.environments.entries()) {
    await callBackend('environments.upsert', { ...env, projectId: target, sort: environmentCount + index });
  }
  const rootCount = Object.values(state.nodes).filter((n) => n.parentId === null).length;
  const nodes = copy.nodes.map((node) => ({
    ...node,
    projectId: target,
    sort: node.parentId === null ? rootCount + node.sort : node.sort,
  }));
  if (nodes.length > 0) await callBackend('nodes.upsertMany', { nodes });
  await reloadProjects();
  return target;
}
