// "Copy as cURL": the request as it would be sent (headers merged along its
// folders, collection and project, the effective auth, references resolved
// with real values) put on the clipboard. The command itself never goes into
// a message.
import { copyText } from '../shell/bridge';
import type { RequestData } from '../shell/documents';
import { toast } from '../shell/kit';
import { workspaceStore } from '../shell/workspace';
import { editorVariableScope, effectiveHeadersAndAuth } from '../execution';
import { exportCurl } from '../transfer/curl';
import { errorMessage } from './format';

export async function copyAsCurl(doc: RequestData, nodeId: string | null): Promise<void> {
  try {
    const state = workspaceStore.getState();
    const scope = editorVariableScope(state, nodeId);
    const command = exportCurl(effectiveHeadersAndAuth(state, nodeId, doc), (text) => scope.resolve(text).value);
    await copyText(command);
    toast('Copied as cURL', 'ok');
  } catch (err) {
    toast(`Couldn't copy as cURL — ${errorMessage(err)}`, 'error');
  }
}

/** The same for a stored request; nothing for a node that is not a request. */
export async function copyNodeAsCurl(nodeId: string): Promise<void> {
  const node = workspaceStore.getState().nodes[nodeId];
  if (node?.kind !== 'request') return;
  await copyAsCurl(node.data, nodeId);
}
