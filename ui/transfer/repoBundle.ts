// A reviewed repository plan as a bundle of the shape every importer makes:
// one project, its environments, a collection with a folder per group and a
// request per chosen endpoint, and the warnings the review still carries.
import {
  defaultCollectionData,
  defaultFolderData,
  defaultProjectData,
  defaultRequestData,
  newId as freshId,
} from '../shell/documents';
import type { Bundle, Environment, Node, ProjectData, RequestBody, VariableRow } from '../shell/documents';
import type { RepoEndpoint, RepoPlan } from '../workers/importer';
import { makeIssueSink } from './read';
import type { ImportIssue } from './read';
import type { IdSource } from './workspace';

export interface PlanToBundleOptions {
  newId?: IdSource;
  /** The endpoints to import (edited copies); all the plan's by default. */
  endpoints?: RepoEndpoint[];
}

export interface PlanBundle {
  bundle: Pick<Bundle, 'project' | 'environments' | 'nodes'>;
  warnings: ImportIssue[];
}

export const DYNAMIC_PATH_WARNING = 'Dynamic path: review the URL before sending.';

const row = (key: string, value: string): VariableRow => ({ key, value, enabled: true });

/** The ":name" placeholders of a path, each once. */
function pathParamNames(path: string): string[] {
  const names: string[] = [];
  for (const match of path.matchAll(/:([A-Za-z0-9_]+)/g)) if (!names.includes(match[1]!)) names.push(match[1]!);
  return names;
}

function requestBody(endpoint: RepoEndpoint): RequestBody {
  if (endpoint.bodyMode !== 'json' || endpoint.bodyFields.length === 0) return { mode: 'none' };
  const example = Object.fromEntries(endpoint.bodyFields.map((field) => [field.key, field.example]));
  return { mode: 'json', raw: JSON.stringify(example, null, 2) };
}

function requestDescription(endpoint: RepoEndpoint): string | undefined {
  const parts = [...endpoint.notes];
  if (endpoint.sources.length > 1) parts.push(`${endpoint.sources.length} call sites`);
  return parts.length > 0 ? parts.join('. ') : undefined;
}

export function planToBundle(plan: RepoPlan, options: PlanToBundleOptions = {}): PlanBundle {
  const newId = options.newId ?? freshId;
  const endpoints = options.endpoints ?? plan.endpoints;
  const projectId = newId();

  const collectionId = newId();
  const nodes: Node[] = [
    {
      id: collectionId,
      projectId,
      parentId: null,
      kind: 'collection',
      name: plan.projectName,
      sort: 0,
      data: { ...defaultCollectionData(), headers: [], auth: { type: 'inherit' } },
    },
  ];
  const folders = new Map<string, { id: string; requests: number }>();
  const requestIds = new Map<string, string>();
  for (const endpoint of endpoints) {
    let folder = folders.get(endpoint.group);
    if (!folder) {
      folder = { id: newId(), requests: 0 };
      folders.set(endpoint.group, folder);
      nodes.push({
        id: folder.id,
        projectId,
        parentId: collectionId,
        kind: 'folder',
        name: endpoint.group,
        sort: folders.size,
        data: defaultFolderData(),
      });
    }
    folder.requests++;
    const id = newId();
    if (!requestIds.has(endpoint.id)) requestIds.set(endpoint.id, id);
    const description = requestDescription(endpoint);
    const first = endpoint.sources[0];
    nodes.push({
      id,
      projectId,
      parentId: folder.id,
      kind: 'request',
      name: endpoint.name,
      sort: folder.requests,
      data: defaultRequestData({
        method: endpoint.method,
        url: `{{base_url}}${endpoint.path}`,
        params: endpoint.query.map((name) => row(name, '')),
        pathParams: pathParamNames(endpoint.path).map((name) => row(name, '')),
        headers: endpoint.headers.map((header) => row(header.key, header.value)),
        body: requestBody(endpoint),
        auth: endpoint.auth === 'public' ? { type: 'none' } : { type: 'inherit' },
        ...(description !== undefined ? { description } : {}),
        source: { file: first?.file ?? '', ...(first ? { line: first.line } : {}), confidence: endpoint.confidence },
      }),
    });
  }

  const data: ProjectData = {
    ...defaultProjectData(),
    headers: plan.headers.map((header) => row(header.key, header.value)),
    auth: plan.auth.kind === 'bearer' ? { type: 'bearer', token: '{{access_token}}' } : { type: 'none' },
    notes: `Imported from repository analysis (${plan.endpoints.length} endpoints). Review the warnings before relying on it.`,
  };
  const flow = plan.auth.tokenFlow;
  if (flow) {
    const loginRequestId = flow.loginEndpointId !== undefined ? requestIds.get(flow.loginEndpointId) : undefined;
    const refreshRequestId = flow.refreshEndpointId !== undefined ? requestIds.get(flow.refreshEndpointId) : undefined;
    data.tokenFlow = {
      enabled: false,
      extract: [],
      refreshOnStatus: [...flow.refreshOn],
      ...(loginRequestId !== undefined ? { loginRequestId } : {}),
      ...(refreshRequestId !== undefined ? { refreshRequestId } : {}),
    };
  }

  const environments: Environment[] = plan.environments.map((env, sort) => ({
    id: newId(),
    projectId,
    name: env.name,
    kind: env.kind,
    sort,
    variables: [
      row('base_url', env.baseUrl),
      ...plan.variables.map((variable) => ({ key: variable.key, value: '', enabled: true, secret: variable.secret, description: variable.evidence })),
    ],
  }));

  const issues = makeIssueSink();
  for (const message of plan.missing) issues.add('repo analysis', message, 'info');
  for (const endpoint of endpoints) {
    if (endpoint.confidence === 'unknown') issues.add(`${endpoint.method} ${endpoint.path}`, DYNAMIC_PATH_WARNING, 'lossy');
  }

  return {
    bundle: { project: { id: projectId, name: plan.projectName, sort: 0, data }, environments, nodes },
    warnings: issues.list,
  };
}
