// Two runs of the pipeline that are not Sends: preparing a live connection
// (the request is built, and token requests go out, but the request itself is
// kept instead of sent) and loading a GraphQL schema by introspection.
import { defaultScripts, type RequestData } from '../shell/documents';
import { toast } from '../shell/kit';
import { tabsStore, type Tab } from '../shell/tabs';
import { workspaceStore } from '../shell/workspace';
import { persistVariableChanges } from './persist';
import { buildRunContext, INTROSPECTION_QUERY, pipelineServices, sendWithTokenFlow } from './pipeline';
import type { WireRequest } from './wire';

const PREPARED = 'prepared';

function openTab(tabId: string): Tab | undefined {
  const projectId = workspaceStore.getState().projectId;
  if (projectId === null) return undefined;
  return tabsStore.getState().byProject[projectId]?.tabs.find((t) => t.id === tabId);
}

/**
 * The tab's request as it would be sent, unmasked (it carries the resolved
 * secrets the connection needs); null when it cannot be built, after showing
 * why. It goes to the caller only: no exec state, log or history keeps it.
 */
export async function prepareRequest(tabId: string): Promise<WireRequest | null> {
  const tab = openTab(tabId);
  if (!tab) return null;
  const { projectId, envId } = workspaceStore.getState();
  const doc: RequestData = tab.doc.protocol === 'ws' ? { ...tab.doc, body: { mode: 'none' } } : tab.doc;
  const context = buildRunContext(tab.nodeId, doc, tab.name);
  let kept: WireRequest | undefined;
  const services = pipelineServices({
    sendMain: async (wire) => {
      kept = wire;
      return { err: { kind: 'cancelled', message: PREPARED } };
    },
  });
  const result = await sendWithTokenFlow(context, services);
  await persistVariableChanges(result.variableChanges, tab.nodeId, { projectId, envId });
  if (kept) return kept;
  if (result.error && result.error.message !== PREPARED) toast(result.error.message, 'error');
  return null;
}

export interface GraphqlField {
  name: string;
  type: string;
  description: string | null;
}

export interface GraphqlRoots {
  query: GraphqlField[];
  mutation: GraphqlField[];
  subscription: GraphqlField[];
}

interface TypeRef {
  kind?: string;
  name?: string | null;
  ofType?: TypeRef | null;
}

function typeText(type: TypeRef | null | undefined): string {
  if (!type) return '';
  if (type.kind === 'NON_NULL') return `${typeText(type.ofType)}!`;
  if (type.kind === 'LIST') return `[${typeText(type.ofType)}]`;
  return type.name ?? '';
}

interface IntrospectedType {
  name?: string;
  fields?: { name?: string; description?: string | null; type?: TypeRef }[] | null;
}

/** The fields of the query, mutation and subscription roots of the tab's GraphQL endpoint. */
export async function introspectGraphql(tabId: string): Promise<GraphqlRoots> {
  const tab = openTab(tabId);
  if (!tab) throw new Error('No such tab');
  const doc: RequestData = {
    ...tab.doc,
    scripts: defaultScripts(),
    body: { mode: 'graphql', graphql: { query: INTROSPECTION_QUERY, variables: '{}' } },
  };
  const context = buildRunContext(tab.nodeId, doc, `${tab.name} (introspection)`);
  const result = await sendWithTokenFlow(context, pipelineServices({ confirmMutation: async () => true }));
  if (result.error) throw new Error(result.error.message);
  const parsed = JSON.parse(result.response?.bodyText ?? '') as {
    data?: { __schema?: Record<string, unknown> } | null;
    errors?: { message?: string }[];
  };
  if (!parsed || !parsed.data) {
    throw new Error(parsed?.errors?.[0]?.message ?? "Server didn't return a schema (introspection may be disabled)");
  }
  const schema = (parsed.data.__schema ?? {}) as {
    queryType?: { name?: string } | null;
    mutationType?: { name?: string } | null;
    subscriptionType?: { name?: string } | null;
    types?: IntrospectedType[];
  };
  const types = new Map<string, IntrospectedType>();
  for (const type of schema.types ?? []) if (type?.name) types.set(type.name, type);
  const fieldsOf = (root: { name?: string } | null | undefined): GraphqlField[] => {
    const type = root?.name ? types.get(root.name) : undefined;
    return (type?.fields ?? []).map((field) => ({
      name: field.name ?? '',
      type: typeText(field.type),
      description: field.description ?? null,
    }));
  };
  return {
    query: fieldsOf(schema.queryType),
    mutation: fieldsOf(schema.mutationType),
    subscription: fieldsOf(schema.subscriptionType),
  };
}
