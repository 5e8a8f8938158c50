// The editors' view of the variables for one node, rebuilt when something it
// depends on changes: projects, environments and the selected one, the node's
// collection, secrets, globals, runtime values or the node.
import { useMemo } from 'react';
import type { VariableHints } from '../shell/editors';
import { workspaceStore } from '../shell/workspace';
import { describeVariable, editorVariableScope, owningCollection } from './editorScope';
import type { VariableScope } from './scope';

export interface EditorVariables {
  scope: VariableScope;
  vars: Required<VariableHints>;
}

export function useVariableScope(nodeId: string | null | undefined): EditorVariables {
  const projects = workspaceStore((s) => s.projects);
  const projectId = workspaceStore((s) => s.projectId);
  const environments = workspaceStore((s) => s.environments);
  const envId = workspaceStore((s) => s.envId);
  const collection = workspaceStore((s) => owningCollection(s.nodes, nodeId));
  const secrets = workspaceStore((s) => s.secrets);
  const globals = workspaceStore((s) => s.globals);
  const runtime = workspaceStore((s) => (s.projectId === null ? undefined : s.runtime[s.projectId]));
  return useMemo(() => {
    // The selections above are what the scope depends on; the store holds them all at this render.
    const scope = editorVariableScope(workspaceStore.getState(), nodeId);
    return { scope, vars: { has: (name: string) => scope.has(name), describe: (name: string) => describeVariable(scope, name) } };
    // The selections stand for the store state read above: they are what invalidates the scope.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [projects, projectId, environments, envId, collection, secrets, globals, runtime, nodeId]);
}
