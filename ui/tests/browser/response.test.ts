// The response viewer against the real engine and local servers: body kinds
// and views, the failure views, the big-body actions.
import { describe, expect, it } from 'vitest';
import { startApp } from '../harness';
import { openRequest, responsePane, send, startBodyServer } from './editorSupport';

describe('response viewer', () => {
  it('shows a JSON response pretty-printed', async () => {
    const server = await startBodyServer();
    const app = await startApp();
    await openRequest(app, { url: `${server.url}/raw?ct=application/json&b64=${Buffer.from('{"b":1,"a":[true,null]}').toString('base64')}` });
    await send(app);
    const pane = responsePane(app);
    await pane.getByRole('textbox', { name: 'Response body' }).waitFor();
    await app.page.screenshot({ path: '/tmp/editor-shots/json.png' });
    await expect.poll(() => pane.getByRole('textbox', { name: 'Response body' }).innerText()).toBe('{\n  "b": 1,\n  "a": [\n    true,\n    null\n  ]\n}');
  });
});
