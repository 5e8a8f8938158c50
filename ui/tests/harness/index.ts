// Browser test harness: the built interface in Debian's Chromium, talking to
// a real `build/velkin` engine through the same bridge object the desktop
// host injects. Use it from any `ui/tests/browser/*.test.ts` file:
//
//   import { openApp, startApp, startHttpServer } from '../harness';
//
//   it('saves a request', async () => {
//     // A fresh engine (own temporary data folder, memory key store) and a
//     // fresh page; locale en-US, time zone UTC, viewport 1440 × 900.
//     const app = await startApp();
//     // Seed over rpc before the page boots: records are built like the
//     // interface builds them.
//     const project = await app.seed.project({ name: 'Shop' });
//     const page = await app.open(); // loads the interface
//     // Drive the page by roles and labels (Playwright locators).
//     await page.getByRole('button', { name: 'New request' }).first().click();
//     await page.getByLabel('URL').fill('https://shop.test/items');
//     await page.getByRole('button', { name: 'Save request', exact: true }).click();
//     const dialog = page.getByRole('dialog', { name: 'Save request' });
//     await dialog.getByRole('textbox').fill('Items');
//     await dialog.getByRole('button', { name: 'Save request' }).click();
//     // Read the engine's state back to assert what the page stored.
//     await expect
//       .poll(async () => (await app.read.requests(project.id)).get('Items')?.data.url)
//       .toBe('https://shop.test/items');
//   }); // page, engine and data folder end here; a page error would fail it
//
// - `openApp(options)` is `startApp(options)` and `app.open()` in one.
//   Options: `clock` (the page's clock starts at that instant and runs on;
//   `app.page.clock` pauses or advances it), `locale`, `timeZone` (the
//   engine's too), `colorScheme`, `viewport`, `engineEnv`, `secretBackend`.
// - `app.seed`: project, environment, collection, folder, request, secret,
//   globals, history, cookies (a real `http.send` to a server that sets them),
//   kv. `app.read`: projects, environments, nodes, requests, secrets, history,
//   cookies, kv, bundle. `app.rpc(method, params)` calls any engine method.
// - Host commands other than `rpc` are stubs, recorded in order:
//   `app.host.answer('dialog:open', '/tmp/api.json')` (a value, or a function
//   of the command's args; dialogs answer null, i.e. cancelled, by default),
//   `app.host.calls('opener:open_url')`, `app.host.clipboard` (the last text
//   written), `app.host.log` (every command, `rpc` included). Window commands
//   and the opener answer null; `cli_secret_access` answers what
//   `set_cli_secret_access` set last (false at first); `cli_install` must be
//   stubbed; `process:restart` is `app.restart()`; `updater:check`,
//   `updater:download_and_install` and `feedback:send` fail as in a build
//   without an update feed or a report endpoint.
// - Engine events reach the page in the order the engine wrote them;
//   `app.engine.events` holds them all, `app.eventsDelivered()` waits for
//   the page to have them.
// - Faults: `app.failRpc(method, { code, message }, times?)` answers an error
//   instead of the engine (until the answered function runs), and
//   `app.holdRpc(method)` holds calls until the answered function runs;
//   `app.killEngine()` ends the engine as a crash would (later calls answer
//   `engine_exited`). `app.restart()` closes and reopens the program on the
//   same data (`secretBackend: 'file'` keeps secret values across it).
// - Any page error, console error or failed request fails the test when it
//   ends, unless `app.allowErrors(/pattern/)` allows it; `app.errors` lists
//   them all. So does a host command the test had to stub and did not.
// - Called inside a test, everything (page, engine, data folder, servers)
//   ends with the test. Called in `beforeAll`, end it with `app.close()`.
// - Local servers on 127.0.0.1: `startHttpServer()`, `startSseServer()`,
//   `startWsServer()`.
export { App, openApp, startApp, type AppOptions } from './app';
export { launchChromium } from './browser';
export { HOST_COMMANDS, type HostCall, type HostCommand, type RpcError, type StubAnswer } from './host';
export { Reader, Seeder, type CookieRecord, type Rpc } from './seed';
export {
  startHttpServer,
  startSseServer,
  startWsServer,
  type HttpTestServer,
  type SseTestServer,
  type WsTestServer,
} from './servers';
export { EngineError, EngineProcess } from '../support/engine';
