// Local servers for browser tests, on 127.0.0.1 at ports the system chooses:
// the engine tests' HTTP and event-stream servers (tests/servers/*.mjs, run
// as child processes) and a WebSocket server in this process. Started inside
// a test, each closes when the test ends; started elsewhere, close it yourself.
import { spawn } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import type { IncomingMessage } from 'node:http';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { onTestFinished } from 'vitest';
import { WebSocketServer, type RawData, type WebSocket } from 'ws';

const SERVERS_DIR = resolve(import.meta.dirname, '../../../tests/servers');

interface Closable {
  close(): Promise<void>;
}

/** Closes `server` when the running test ends; outside a test the caller closes it. */
function closeWithTest<T extends Closable>(server: T): T {
  try {
    onTestFinished(() => server.close());
  } catch {
    // not inside a test
  }
  return server;
}

async function startScript<T>(script: string, args: string[]): Promise<{ info: T; close(): Promise<void> }> {
  const child = spawn(process.execPath, [join(SERVERS_DIR, script), ...args], { stdio: ['pipe', 'pipe', 'inherit'] });
  const exited = new Promise<void>((done) => child.once('exit', () => done()));
  const line = await new Promise<string>((ok, fail) => {
    const lines = createInterface({ input: child.stdout });
    lines.once('line', (l) => {
      lines.close();
      ok(l);
    });
    child.once('exit', (code) => fail(new Error(`${script} ended (${code}) before it listened`)));
    child.once('error', fail);
  });
  return {
    info: JSON.parse(line) as T,
    async close() {
      // The servers end when their standard input closes.
      child.stdin.end();
      const timer = setTimeout(() => child.kill('SIGKILL'), 5_000);
      await exited;
      clearTimeout(timer);
    },
  };
}

export interface HttpTestServer extends Closable {
  /** http://127.0.0.1:port — /echo, /status?code=, /set-cookie?c=name=value, /slow?ms=, /big?n=, … */
  url: string;
  /** The same routes over TLS (HTTP/1.1 and h2), with a certificate of `caFile`. */
  httpsUrl: string;
  /** The PEM file of the certificate authority made for this server. */
  caFile: string;
  /** A forward HTTP proxy (absolute form and CONNECT) and a SOCKS5 proxy. */
  proxyUrl: string;
  socksUrl: string;
}

/** The engine tests' HTTP server (see tests/servers/http_test_server.mjs for its routes). */
export async function startHttpServer(): Promise<HttpTestServer> {
  const dir = await mkdtemp(join(tmpdir(), 'velkin-http-'));
  try {
    type Ports = { http: number; https: number; proxy: number; socks: number; ca: string };
    const { info, close } = await startScript<Ports>('http_test_server.mjs', [dir]);
    return closeWithTest({
      url: `http://127.0.0.1:${info.http}`,
      httpsUrl: `https://127.0.0.1:${info.https}`,
      caFile: info.ca,
      proxyUrl: `http://127.0.0.1:${info.proxy}`,
      socksUrl: `socks5://127.0.0.1:${info.socks}`,
      async close() {
        await close();
        await rm(dir, { recursive: true, force: true });
      },
    });
  } catch (e) {
    await rm(dir, { recursive: true, force: true });
    throw e;
  }
}

export interface SseTestServer extends Closable {
  /** http://127.0.0.1:port — /chunks?c=<base64>, /echo, /long?n=N, /abrupt, /hold, /holding */
  url: string;
}

/** The engine tests' event-stream server (see tests/servers/sse_test_server.mjs for its routes). */
export async function startSseServer(): Promise<SseTestServer> {
  const { info, close } = await startScript<{ port: number }>('sse_test_server.mjs', []);
  return closeWithTest({ url: `http://127.0.0.1:${info.port}`, close });
}

export interface WsTestServer extends Closable {
  /** ws://127.0.0.1:port */
  url: string;
  /** Every message a client sent, as text (binary as hex), in order. */
  received: string[];
  /** The request lines and headers of every upgrade, in order. */
  upgrades: IncomingMessage[];
}

/**
 * A WebSocket server. By path: `/reject/NNN` answers HTTP status NNN instead
 * of upgrading; `/greet` sends "hello" on connect; anything else accepts.
 * Text messages starting with "!" are commands — `!burst N` sends the texts
 * "0" to "N-1", `!close CODE WHY` closes with that code and reason — and
 * every other message is echoed back as it came.
 */
export async function startWsServer(): Promise<WsTestServer> {
  const received: string[] = [];
  const upgrades: IncomingMessage[] = [];
  const wss = new WebSocketServer({
    host: '127.0.0.1',
    port: 0,
    perMessageDeflate: false,
    verifyClient: ({ req }, done) => {
      const reject = /^\/reject\/(\d{3})$/.exec(req.url ?? '');
      if (reject) done(false, Number(reject[1]));
      else done(true);
    },
  });
  await new Promise<void>((ok, fail) => {
    wss.once('listening', ok);
    wss.once('error', fail);
  });
  wss.on('connection', (socket: WebSocket, req: IncomingMessage) => {
    upgrades.push(req);
    if (req.url === '/greet') socket.send('hello');
    socket.on('message', (data: RawData, isBinary: boolean) => {
      const bytes = Buffer.isBuffer(data) ? data : Array.isArray(data) ? Buffer.concat(data) : Buffer.from(data);
      const text = isBinary ? bytes.toString('hex') : bytes.toString('utf8');
      received.push(text);
      if (!isBinary && text.startsWith('!')) {
        const [command, ...rest] = text.slice(1).split(' ');
        if (command === 'burst') for (let i = 0; i < Number(rest[0]); i++) socket.send(String(i));
        else if (command === 'close') socket.close(Number(rest[0]), rest.slice(1).join(' '));
        return;
      }
      socket.send(bytes, { binary: isBinary });
    });
  });
  const address = wss.address();
  if (!address || typeof address === 'string') throw new Error('no server address');
  return closeWithTest({
    url: `ws://127.0.0.1:${address.port}`,
    received,
    upgrades,
    close: () =>
      new Promise<void>((done) => {
        for (const client of wss.clients) client.terminate();
        wss.close(() => done());
      }),
  });
}
