// The in-memory copy of the workspace the user is looking at.
import { create } from 'zustand';
import type { Environment, Node, Project, VariableRow } from '../documents';

export interface WorkspaceState {
  /** The boot load has ended, successfully or not. */
  ready: boolean;
  /** Message of the failure that ended the boot load. */
  loadError?: string;
  /** Every project, ordered by `sort`, then name. */
  projects: Project[];
  /** The open project. */
  projectId: string | null;
  /** The open project's environments, ordered by `sort`, then name. */
  environments: Environment[];
  /** The active environment of the open project; null means none. */
  envId: string | null;
  /** The open project's collections, folders and requests by id. */
  nodes: Record<string, Node>;
  /** Plaintext secret values of the open project and of the globals, by `secretKey`. */
  secrets: Record<string, string>;
  /** Global variables, secret values "". */
  globals: VariableRow[];
  /** Runtime variables per project; memory only. */
  runtime: Record<string, Record<string, string>>;
}

export function initialWorkspaceState(): WorkspaceState {
  return {
    ready: false,
    projects: [],
    projectId: null,
    environments: [],
    envId: null,
    nodes: {},
    secrets: {},
    globals: [],
    runtime: {},
  };
}

export const workspaceStore = create<WorkspaceState>()(() => initialWorkspaceState());
