// The actions on a response body: copy it, save it to a file, keep it as an
// example of the request. A failure is told, never passed over in silence.
import { callBackend, copyText, pickSavePath } from '../shell/bridge';
import { toast } from '../shell/kit';
import { editTabDoc } from '../shell/tabs';
import type { WireResponse } from '../execution';
import type { BodyKind } from './format';
import { errorMessage } from './format';
import { exampleFromResponse, needsFullBody, saveBodyName } from './responseRules';

/** Copies the body's text, fetching the whole body from the engine when the response holds only part of it. */
export async function copyBody(response: WireResponse): Promise<void> {
  try {
    let text = response.bodyText ?? '';
    if (needsFullBody(response)) {
      const full = await callBackend('http.body', { id: response.id });
      text = full.text ?? '';
    }
    await copyText(text);
    toast('Response body copied', 'ok');
  } catch (err) {
    toast(`Couldn't copy the body — ${errorMessage(err)}`, 'error');
  }
}

/** Asks where to save, then has the engine write the whole body there. */
export async function saveBody(response: WireResponse, kind: BodyKind): Promise<void> {
  try {
    const path = await pickSavePath(saveBodyName(kind));
    if (path === null) return;
    await callBackend('http.saveBody', { id: response.id, path });
    toast(`Saved to ${path}`, 'ok');
  } catch (err) {
    toast(`Couldn't save the body — ${errorMessage(err)}`, 'error');
  }
}

/** Adds the response to the tab's document as an example; it is stored when the request is saved. */
export function saveAsExample(tabId: string, response: WireResponse): void {
  const example = exampleFromResponse(response);
  editTabDoc(tabId, (doc) => ({ ...doc, examples: [...(doc.examples ?? []), example] }));
  toast('Added as an example. Save the request to keep it.', 'ok');
}
