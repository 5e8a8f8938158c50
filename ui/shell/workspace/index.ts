export { workspaceStore, initialWorkspaceState } from './state';
export type { WorkspaceState } from './state';
export * from './selectors';
export * from './projectActions';
export * from './environmentActions';
export * from './nodeActions';
