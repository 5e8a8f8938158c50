// The variable scope as the editors see it, and the texts that explain a
// reference to the user. Secret values never reach these texts.
import type { CollectionNode, Node } from '../shell/documents';
import { GLOBAL_SECRET_OWNER } from '../shell/documents';
import type { WorkspaceState } from '../shell/workspace';
import { currentEnvironment, currentProject, fillSecretValues, nodeAncestors } from '../shell/workspace';
import { isDynamicName } from './dynamic';
import { MASK } from './mask';
import { makeVariableScope, SCOPE_LABELS, type Resolution, type VariableScope } from './scope';
import { hasScheme } from './url';

/** Values longer than this are cut in the explanation. */
export const DESCRIBE_VALUE_LIMIT = 80;

/** The collection a node belongs to: the node itself when it is one, else its outermost ancestor when that is one. */
export function owningCollection(nodes: Record<string, Node>, nodeId: string | null | undefined): CollectionNode | undefined {
  if (!nodeId) return undefined;
  const node = nodes[nodeId];
  if (!node) return undefined;
  if (node.kind === 'collection') return node;
  const outermost = nodeAncestors(nodes, nodeId)[0];
  return outermost?.kind === 'collection' ? outermost : undefined;
}

/** The scope of the stores for a node: globals, the open project, the node's collection, the selected environment and the runtime values. */
export function editorVariableScope(state: WorkspaceState, nodeId: string | null | undefined): VariableScope {
  const project = currentProject(state);
  const environment = currentEnvironment(state);
  const collection = owningCollection(state.nodes, nodeId);
  return makeVariableScope({
    globals: fillSecretValues(state.globals ?? [], GLOBAL_SECRET_OWNER, state.secrets),
    project: project ? fillSecretValues(project.data?.variables ?? [], project.id, state.secrets) : [],
    collection: collection ? fillSecretValues(collection.data?.variables ?? [], collection.id, state.secrets) : [],
    environment: environment ? fillSecretValues(environment.variables ?? [], environment.id, state.secrets) : [],
    runtime: project ? (state.runtime?.[project.id] ?? {}) : {},
  });
}

function cut(value: string): string {
  const chars = Array.from(value);
  return chars.length > DESCRIBE_VALUE_LIMIT ? `${chars.slice(0, DESCRIBE_VALUE_LIMIT).join('')}…` : value;
}

/** The one-line explanation of a reference. */
export function describeVariable(scope: VariableScope, name: string): string {
  if (isDynamicName(name)) return `${name} — generated on send`;
  const explained = scope.explain(name);
  if (explained.scope === null || explained.scope === 'dynamic') return `${name} is not defined in any scope`;
  const value = explained.value === undefined ? MASK : cut(explained.value);
  const others = explained.defined.filter((s) => s !== explained.scope).map((s) => SCOPE_LABELS[s]);
  const also = others.length > 0 ? ` · also in ${others.join(', ')}` : '';
  return `${SCOPE_LABELS[explained.scope]}: ${value}${also}`;
}

/** The resolution of a text for display: every secret, referenced directly or through other values, shows as the mask. */
export function resolveMaskedPreview(scope: VariableScope, text: string): Resolution {
  return scope.resolveMasked(text);
}

const LEADING_REFERENCE = /^\{\{\s*([^{}\s]+)\s*\}\}/;

/** The short text naming where a URL goes, for the status bar; undefined when there is nothing to say. */
export function serverPreview(url: string, state: WorkspaceState): string | undefined {
  if (url.trim() === '') return undefined;
  const resolved = editorVariableScope(state, null).resolve(url);
  if (resolved.missing.length > 0 && url.trimStart().startsWith('{{')) return `{{${resolved.missing[0]}}} not set`;
  const leading = LEADING_REFERENCE.exec(url);
  if (leading && !hasScheme(resolved.value) && resolved.value.startsWith('/')) return `{{${leading[1]}}} is empty`;
  try {
    return new URL(hasScheme(resolved.value) ? resolved.value : `http://${resolved.value}`).host || undefined;
  } catch {
    return undefined;
  }
}
