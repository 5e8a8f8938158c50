// Test support: a small open workspace (one project, two environments, a
// collection with nested folders and requests) as a plain store state.
import type { AuthConfig, Environment, Node, Project, RequestData, VariableRow } from '../../shell/documents';
import {
  defaultCollectionData,
  defaultFolderData,
  defaultProjectData,
  defaultRequestData,
} from '../../shell/documents';
import { initialWorkspaceState, type WorkspaceState } from '../../shell/workspace';

export function row(key: string, value: string, extra: Partial<VariableRow> = {}): VariableRow {
  return { key, value, enabled: true, ...extra };
}

export interface WorkspaceShape {
  projectAuth?: AuthConfig;
  collectionAuth?: AuthConfig;
  outerAuth?: AuthConfig;
  innerAuth?: AuthConfig;
  request?: Partial<RequestData>;
}

/**
 * Project "p1" › collection "c1" › folder "f-outer" › folder "f-inner" ›
 * request "r1"; a loose request "r2" at the top; environments "e1" (selected)
 * and "e2". Secret rows are blank with their values in `secrets`.
 */
export function workspaceState(shape: WorkspaceShape = {}): WorkspaceState {
  const project: Project = {
    id: 'p1',
    name: 'Shop',
    sort: 0,
    data: {
      ...defaultProjectData(),
      variables: [row('host', 'project.test'), row('pv', 'project'), row('ptok', '', { secret: true })],
      headers: [row('X-Trace', 'project'), row('Accept', 'application/json'), row('X-Project', '1')],
      auth: shape.projectAuth ?? { type: 'basic', username: 'proj', password: 'pw' },
    },
  };
  const environments: Environment[] = [
    {
      id: 'e1',
      projectId: 'p1',
      name: 'Staging',
      kind: 'staging',
      sort: 0,
      variables: [row('host', 'staging.test'), row('token', '', { secret: true }), row('base', 'https://{{host}}')],
    },
    { id: 'e2', projectId: 'p1', name: 'Prod', kind: 'production', sort: 1, variables: [row('host', 'prod.test')] },
  ];
  const nodes: Record<string, Node> = {
    c1: {
      id: 'c1',
      projectId: 'p1',
      parentId: null,
      kind: 'collection',
      name: 'API',
      sort: 0,
      data: {
        ...defaultCollectionData(),
        variables: [row('cv', 'collection'), row('csec', '', { secret: true })],
        headers: [row('x-trace', 'collection'), row('X-Collection', '1')],
        auth: shape.collectionAuth ?? { type: 'bearer', token: '{{token}}' },
      },
    },
    'f-outer': {
      id: 'f-outer',
      projectId: 'p1',
      parentId: 'c1',
      kind: 'folder',
      name: 'Outer',
      sort: 0,
      data: { ...defaultFolderData(), headers: [row('X-Folder', 'outer')], auth: shape.outerAuth ?? { type: 'inherit' } },
    },
    'f-inner': {
      id: 'f-inner',
      projectId: 'p1',
      parentId: 'f-outer',
      kind: 'folder',
      name: 'Inner',
      sort: 0,
      data: { ...defaultFolderData(), headers: [row('X-Folder', 'inner'), row('X-Inner', '1')], auth: shape.innerAuth ?? { type: 'inherit' } },
    },
    r1: {
      id: 'r1',
      projectId: 'p1',
      parentId: 'f-inner',
      kind: 'request',
      name: 'List',
      sort: 0,
      data: defaultRequestData({ url: '{{base}}/items', ...shape.request }),
    },
    r2: { id: 'r2', projectId: 'p1', parentId: null, kind: 'request', name: 'Loose', sort: 1, data: defaultRequestData() },
  };
  return {
    ...initialWorkspaceState(),
    ready: true,
    projects: [project],
    projectId: 'p1',
    environments,
    envId: 'e1',
    nodes,
    secrets: {
      'e1\u0000token': 'env-secret-token',
      'p1\u0000ptok': 'project-secret',
      'c1\u0000csec': 'collection-secret',
      'global\u0000gsec': 'global-secret',
    },
    globals: [row('gv', 'global'), row('gsec', '', { secret: true }), row('host', 'global.test')],
    runtime: { p1: { rv: 'runtime' }, other: { rv: 'elsewhere' } },
  };
}
