// The live console and its composer against the real engine: a WebSocket
// server of the test's own (echo, chosen subprotocol, the closes it saw) and
// the event-stream test server.
import type { IncomingMessage } from 'node:http';
import { join } from 'node:path';
import { rm } from 'node:fs/promises';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, it, onTestFinished } from 'vitest';
import { WebSocketServer, type WebSocket } from 'ws';
import { buildPage } from '../support/benchPage';
import { serveDir } from './static-server';
import { startApp, startSseServer, type App } from '../harness';
import { seriousViolations } from '../support/axe';

const POLL = { timeout: 15_000 };
let site: Awaited<ReturnType<typeof serveDir>>;
let dir: string;

beforeAll(async () => {
  dir = await buildPage(join(import.meta.dirname, 'views-page'));
  site = await serveDir(dir);
});

afterAll(async () => {
  await new Promise((r) => site.server.close(r));
  await rm(dir, { recursive: true, force: true });
});

/** Echoes text, picks the first subprotocol offered, and records upgrades and closes. */
async function wsServer() {
  const upgrades: IncomingMessage[] = [];
  const sockets: WebSocket[] = [];
  let closes = 0;
  const wss = new WebSocketServer({ host: '127.0.0.1', port: 0, handleProtocols: (offered) => [...offered][0] ?? false });
  await new Promise<void>((ok) => wss.once('listening', ok));
  wss.on('connection', (socket, req) => {
    upgrades.push(req);
    sockets.push(socket);
    socket.on('close', () => closes++);
    socket.on('message', (data, binary) => socket.send(data, { binary }));
  });
  onTestFinished(
    () =>
      new Promise<void>((done) => {
        for (const c of wss.clients) c.terminate();
        wss.close(() => done());
      }),
  );
  const address = wss.address();
  if (!address || typeof address === 'string') throw new Error('no address');
  return { url: `ws://127.0.0.1:${address.port}`, upgrades, sockets, closes: () => closes };
}

async function openLive(app: App, nodeId: string): Promise<Page> {
  const page = await app.open(`${site.url}/index.html`);
  await page.waitForFunction(() => 'velkinViews' in window);
  await page.evaluate(() => window.velkinViews.boot());
  await page.evaluate((id) => window.velkinViews.live(id), nodeId);
  return page;
}

const pill = (page: Page) => page.locator('.rt-status');
const lines = (page: Page, dir: string) => page.locator(`.rt-${dir} .rt-preview`).allTextContents();

it('WebSocket: subprotocols and headers as the server saw them, echo, saved messages, server close, Disconnect and tab close', async () => {
  const server = await wsServer();
  const app = await startApp();
  const project = await app.seed.project({ name: 'Live' });
  const collection = await app.seed.collection(project.id, { name: 'Sockets' });
  const request = await app.seed.request(
    collection,
    {
      protocol: 'ws',
      url: `${server.url}/chat?room=1`,
      headers: [
        { key: 'Sec-WebSocket-Protocol', value: 'graphql-ws, json', enabled: true },
        { key: 'X-Team', value: 'blue', enabled: true },
      ],
    },
    { name: 'Chat' },
  );
  await app.seed.kv('lastProject', project.id);
  const page = await openLive(app, request.id);
  const connect = page.getByRole('button', { name: 'Connect or disconnect' });

  await expect.poll(() => pill(page).textContent(), POLL).toBe('Not connected');
  await page.getByText('Connect to send messages.').waitFor();
  await connect.click();
  await expect.poll(() => pill(page).textContent(), POLL).toBe('Connected');
  const upgrade = server.upgrades[0]!;
  expect(upgrade.url).toBe('/chat?room=1');
  expect(upgrade.headers['sec-websocket-protocol']).toBe('graphql-ws, json');
  expect(upgrade.headers['x-team']).toBe('blue');
  expect(await lines(page, 'system')).toEqual([`Connecting to ${server.url}/chat?room=1`, 'Connected']);

  // Composer: typed text goes as typed ({{…}} unresolved) and comes back.
  const composer = page.getByRole('textbox', { name: 'Message to send' });
  await composer.click();
  await page.keyboard.type('ping {{x}}');
  await page.getByRole('button', { name: 'Send message' }).click();
  await expect.poll(() => lines(page, 'in'), POLL).toEqual(['ping {{x}}']);
  expect(await lines(page, 'out')).toEqual(['ping {{x}}']);
  await expect.poll(() => page.locator('.rt-count').textContent()).toBe('2 messages');
  expect(await seriousViolations(page)).toEqual([]);

  // Ctrl+Enter sends as well; the text stays in the composer.
  await composer.click();
  await page.keyboard.press('Control+Enter');
  await expect.poll(() => lines(page, 'in'), POLL).toEqual(['ping {{x}}', 'ping {{x}}']);

  // Saved with the tab's document; sending a saved message.
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const ask = page.getByRole('dialog', { name: 'Save message' });
  await ask.getByRole('textbox').fill('Ping');
  await ask.getByRole('button', { name: 'Save' }).click();
  await page.getByRole('button', { name: 'Send Ping' }).click();
  await expect.poll(() => (lines(page, 'in').then((l) => l.length)), POLL).toBe(3);

  // A failed send: a toast with the engine's message, no line.
  app.failRpc('ws.send', { code: 'ws_closed', message: 'the socket is gone' }, 1);
  await page.getByRole('button', { name: 'Send message' }).click();
  await page.getByText('the socket is gone').first().waitFor();
  expect(await lines(page, 'out')).toHaveLength(3);

  // Filter and direction.
  await page.getByLabel('Filter messages').fill('PING');
  await page.getByRole('radio', { name: 'Sent' }).click();
  await expect.poll(() => page.locator('.rt-msg').count()).toBe(3);
  expect(await page.locator('.rt-out').count()).toBe(3);
  await page.getByRole('radio', { name: 'All' }).click();
  await page.getByLabel('Filter messages').fill('');

  // The server closes the connection.
  server.sockets[0]!.close(1000, 'bye');
  await expect.poll(() => pill(page).textContent(), POLL).toBe('Disconnected');
  expect((await lines(page, 'system')).at(-1)).toBe('Disconnected');

  // Connect again (a new connection), then Disconnect: the server sees the close.
  await connect.click();
  await expect.poll(() => pill(page).textContent(), POLL).toBe('Connected');
  expect(server.upgrades).toHaveLength(2);
  await connect.click();
  await expect.poll(() => server.closes(), POLL).toBe(2);
  await expect.poll(() => pill(page).textContent(), POLL).toBe('Disconnected');

  // Closing the tab closes its connection.
  await connect.click();
  await expect.poll(() => pill(page).textContent(), POLL).toBe('Connected');
  await page.getByRole('button', { name: 'Close tab' }).click();
  await expect.poll(() => server.closes(), POLL).toBe(3);
});

it('WebSocket: a Disconnect while the handshake is under way wins', async () => {
  const server = await wsServer();
  const app = await startApp();
  const project = await app.seed.project({ name: 'Live' });
  const collection = await app.seed.collection(project.id, { name: 'Sockets' });
  const request = await app.seed.request(collection, { protocol: 'ws', url: `${server.url}/slow` }, { name: 'Slow' });
  await app.seed.kv('lastProject', project.id);
  const page = await openLive(app, request.id);
  const connect = page.getByRole('button', { name: 'Connect or disconnect' });

  const release = app.holdRpc('ws.connect');
  await connect.click();
  await expect.poll(() => lines(page, 'system'), POLL).toEqual([`Connecting to ${server.url}/slow`]);
  await connect.click();
  await expect.poll(() => pill(page).textContent()).toBe('Disconnected');
  release();
  // The handshake completes in the engine, and the page closes it at once.
  await expect.poll(() => server.upgrades.length, POLL).toBe(1);
  await expect.poll(() => server.closes(), POLL).toBe(1);
  await app.eventsDelivered();
  await expect.poll(() => lines(page, 'system'), POLL).toEqual([`Connecting to ${server.url}/slow`, 'Disconnected']);
  expect(await pill(page).textContent()).toBe('Disconnected');
});

it('event stream: one Accept as the server saw it, Connected (200), Disconnect and tab close end the stream', async () => {
  const sse = await startSseServer();
  const app = await startApp();
  const project = await app.seed.project({ name: 'Live' });
  const collection = await app.seed.collection(project.id, { name: 'Streams' });
  const echo = await app.seed.request(
    collection,
    {
      protocol: 'sse',
      url: `${sse.url}/echo`,
      headers: [
        { key: 'Accept', value: 'application/json', enabled: true },
        { key: 'X-Team', value: 'blue', enabled: true },
      ],
    },
    { name: 'Echo' },
  );
  const hold = await app.seed.request(collection, { protocol: 'sse', url: `${sse.url}/hold` }, { name: 'Hold' });
  await app.seed.kv('lastProject', project.id);
  const page = await openLive(app, echo.id);
  const connect = page.getByRole('button', { name: 'Connect or disconnect' });

  await connect.click();
  await expect.poll(() => lines(page, 'in'), POLL).toHaveLength(1);
  await page.locator('.rt-in .rt-msg-head').click();
  const seen = JSON.parse((await page.locator('.rt-in .rt-full').textContent()) ?? '') as { headers: [string, string][] };
  // The engine puts its own Accept first; the request's application/json is gone.
  expect(seen.headers.filter(([k]) => k === 'accept').map(([, v]) => v)).toEqual(['text/event-stream', 'text/event-stream']);
  expect(seen.headers).toContainEqual(['x-team', 'blue']);
  await expect.poll(() => lines(page, 'system'), POLL).toEqual([`Connecting to ${sse.url}/echo`, 'Connected (200)', 'Disconnected']);
  expect(await pill(page).textContent()).toBe('Disconnected');

  const holding = async () => ((await (await fetch(`${sse.url}/holding`)).json()) as { holding: number }).holding;
  await page.evaluate((id) => window.velkinViews.live(id), hold.id);
  await connect.click();
  await expect.poll(() => pill(page).textContent(), POLL).toBe('Connected');
  await expect.poll(holding, POLL).toBe(1);
  await connect.click();
  await expect.poll(holding, POLL).toBe(0);

  await connect.click();
  await expect.poll(holding, POLL).toBe(1);
  await page.getByRole('button', { name: 'Close tab' }).click();
  await expect.poll(holding, POLL).toBe(0);
});
