// The desktop host as the page sees it, for browser tests: the same bridge
// object (`window.__VELKIN_HOST__` with `invoke` and `listen`, events handed
// over in ordered batches), with a transport that ends in this process. `rpc`
// goes to a real engine; every other host command answers from a per-test
// stub and is recorded.
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { EngineError, type EngineProcess } from '../support/engine';
import { ANSWER_PATH } from '../browser/static-server';

/** The page-global function the bridge object posts its command texts to. */
export const CHANNEL_BINDING = '__velkinHostChannel';

/** Answers at least this long are fetched by the page from `ANSWER_PATH` of its own origin. */
const LONG_ANSWER = 64 * 1024;

/**
 * Hands long answers to the page through the server of the page that asked,
 * each under a key of its own. A page from a server without `ANSWER_PATH`
 * (a benchmark's own page server, say) gets the answer itself.
 */
export class LongAnswers {
  /** The answer itself, or for a long one the path the page fetches it from once. */
  async hand(answer: string, pageUrl: string): Promise<string> {
    if (answer.length < LONG_ANSWER) return answer;
    let origin: string;
    try {
      origin = new URL(pageUrl).origin;
    } catch {
      return answer;
    }
    if (origin === 'null') return answer;
    const path = ANSWER_PATH + randomUUID();
    const put = await fetch(new URL(path, origin), { method: 'PUT', body: answer }).catch(() => null);
    return put?.status === 204 ? path : answer;
  }
}

const BRIDGE_DIR = resolve(import.meta.dirname, '../../../src/lib/bridge');

let bridgeSources: { relay: string; bridge: string } | undefined;

/**
 * The scripts the desktop host injects before the page's own, read from the
 * same files the host embeds, wrapped so that the relay's message
 * channel is the harness binding. The host runs the relay in a script world of
 * its own; here it runs first, takes the channel and leaves nothing of it
 * visible to the page.
 */
export function hostInitScript(): string {
  if (bridgeSources === undefined) {
    bridgeSources = {
      relay: readFileSync(resolve(BRIDGE_DIR, 'relay.js'), 'utf8'),
      bridge: readFileSync(resolve(BRIDGE_DIR, 'bridge.js'), 'utf8'),
    };
  }
  return `(() => {
  const channel = window.${CHANNEL_BINDING};
  if (typeof channel !== 'function') throw new Error('the harness channel is missing');
  delete window.${CHANNEL_BINDING};
  const fetchText = window.fetch.bind(window);
  // An answer is a JSON text; a path instead is where a long one waits.
  const send = (text) =>
    channel(text).then((answer) =>
      answer.startsWith(${JSON.stringify(ANSWER_PATH)}) ? fetchText(answer).then((r) => r.text()) : answer,
    );
  Object.defineProperty(window, 'webkit', {
    configurable: true,
    value: { messageHandlers: { velkin: { postMessage: (text) => send(text) } } },
  });
  try {
${bridgeSources.relay}
  } finally {
    delete window.webkit;
  }
${bridgeSources.bridge}
})();`;
}

/** One host command the page invoked. */
export interface HostCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** An error record as the engine answers it. */
export interface RpcError {
  code: string;
  message: string;
}

/**
 * A stub's answer: a value, or a function of the command's args giving one
 * (it may throw a text or record: the page's promise rejects with it).
 */
export type StubAnswer = ((args: Record<string, unknown>) => unknown) | string | number | boolean | null | object;

/** Host commands besides `rpc`, as the desktop host routes them. */
export const HOST_COMMANDS = [
  'cli_install',
  'cli_secret_access',
  'set_cli_secret_access',
  'app:version',
  'window:start_drag',
  'window:toggle_maximize',
  'clipboard:write_text',
  'dialog:open',
  'dialog:save',
  'opener:open_url',
  'process:restart',
  'updater:check',
  'updater:download_and_install',
  'feedback:send',
] as const;
export type HostCommand = (typeof HOST_COMMANDS)[number];

type Fault = { kind: 'fail'; error: RpcError; left: number } | { kind: 'hold'; gate: Promise<void> };

/** What the router needs of the test's app. */
export interface HostOwner {
  engine(): EngineProcess;
  engineVersion(): Promise<string>;
  restart(): Promise<void>;
  /** A problem of the test's own making (a command it did not stub), failing the test. */
  problem(text: string): void;
}

const OPENER_SCHEMES = ['mailto:', 'tel:', 'http://', 'https://'];

/**
 * The command router behind the page's bridge object: `rpc` relayed to the
 * engine (answers matched by id, faults injected on request), the other host
 * commands answered by stubs and recorded.
 */
export class HostRouter {
  /** Every command the page invoked, `rpc` included, in order. */
  readonly log: HostCall[] = [];
  /** The last text the page wrote to the clipboard (null before any). */
  clipboard: string | null = null;
  private readonly stubs = new Map<string, StubAnswer>();
  private readonly faults = new Map<string, Fault>();
  private cliSecretAccess = false;

  constructor(private readonly owner: HostOwner) {}

  /** Makes `cmd` answer `answer` (a value, or a function of its args) from now on. */
  answer(cmd: HostCommand, answer: StubAnswer): void {
    this.stubs.set(cmd, answer);
  }

  /** The args of every call of `cmd`, in order. */
  calls(cmd: string): Record<string, unknown>[] {
    return this.log.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  /**
   * The next `times` calls of the rpc `method` (all of them by default) answer
   * `error` without reaching the engine; the answered function ends that early.
   */
  failRpc(method: string, error: RpcError, times = Infinity): () => void {
    const fault: Fault = { kind: 'fail', error, left: times };
    this.faults.set(method, fault);
    return () => {
      if (this.faults.get(method) === fault) this.faults.delete(method);
    };
  }

  /** Calls of the rpc `method` wait until the answered function is called, then go to the engine. */
  holdRpc(method: string): () => void {
    let release!: () => void;
    const gate = new Promise<void>((r) => (release = r));
    this.faults.set(method, { kind: 'hold', gate });
    return () => {
      if (this.faults.get(method)?.kind === 'hold') this.faults.delete(method);
      release();
    };
  }

  /** Answers one command text the page posted, as the host's answer text `{ok}` or `{err}`. */
  async handle(text: string): Promise<string> {
    let call: HostCall;
    try {
      const parsed = JSON.parse(text) as { cmd?: unknown; args?: unknown };
      if (typeof parsed.cmd !== 'string') return err('invalid command message: missing command name');
      const args = parsed.args ?? {};
      if (typeof args !== 'object' || args === null || Array.isArray(args)) {
        return err(`invalid args for command ${parsed.cmd}: expected an object`);
      }
      call = { cmd: parsed.cmd, args: args as Record<string, unknown> };
    } catch (e) {
      return err(`invalid command message: ${String(e)}`);
    }
    this.log.push(call);
    try {
      if (call.cmd === 'rpc') return await this.rpc(call.args);
      if (!(HOST_COMMANDS as readonly string[]).includes(call.cmd)) return err(`command ${call.cmd} not found`);
      return ok(await this.stub(call.cmd as HostCommand, call.args));
    } catch (rejection) {
      return err(rejection);
    }
  }

  private async rpc(args: Record<string, unknown>): Promise<string> {
    const method = args.method;
    if (method === undefined) return err('command rpc missing required key method');
    if (typeof method !== 'string') return err('invalid args `method` for command `rpc`: expected a string');
    const params = args.params === undefined ? null : args.params;
    const fault = this.faults.get(method);
    if (fault?.kind === 'fail') {
      fault.left -= 1;
      if (fault.left <= 0) this.faults.delete(method);
      return err(fault.error);
    }
    if (fault?.kind === 'hold') await fault.gate;
    try {
      return ok(await this.owner.engine().call(method, params));
    } catch (e) {
      if (e instanceof EngineError) return err({ code: e.code, message: e.message });
      throw e;
    }
  }

  private async stub(cmd: HostCommand, args: Record<string, unknown>): Promise<unknown> {
    const stub = this.stubs.get(cmd);
    if (typeof stub === 'function') return (stub as (a: typeof args) => unknown)(args);
    if (stub !== undefined) return stub;
    switch (cmd) {
      case 'app:version':
        return this.owner.engineVersion();
      case 'window:start_drag':
      case 'window:toggle_maximize':
        return null;
      case 'clipboard:write_text':
        if (typeof args.text !== 'string') throw `command ${cmd} missing required key text`;
        this.clipboard = args.text;
        return null;
      case 'opener:open_url': {
        const url = args.url;
        if (typeof url !== 'string') throw `command ${cmd} missing required key url`;
        if (!OPENER_SCHEMES.some((s) => url.startsWith(s))) throw `not allowed to open ${url}`;
        return null;
      }
      case 'dialog:open':
      case 'dialog:save':
        // A dialog the test did not answer is cancelled.
        return null;
      case 'cli_secret_access':
        return this.cliSecretAccess;
      case 'set_cli_secret_access':
        if (typeof args.allowed !== 'boolean') throw `command ${cmd} missing required key allowed`;
        this.cliSecretAccess = args.allowed;
        return null;
      case 'process:restart':
        await this.owner.restart();
        // The page that asked is gone; nothing answers it.
        return new Promise(() => {});
      case 'cli_install':
        this.owner.problem(`the page invoked ${cmd}, which this test did not stub (app.host.answer)`);
        throw `${cmd} is not stubbed in this test`;
      // As a build without an update feed or a report endpoint answers.
      case 'updater:check':
        throw 'no update feed is configured for this build';
      case 'updater:download_and_install':
        throw `no update to version ${String(args.version)} was found; check for updates first`;
      case 'feedback:send':
        throw 'no report endpoint is configured for this build';
    }
  }
}

function ok(value: unknown): string {
  return JSON.stringify({ ok: value === undefined ? null : value });
}

function err(value: unknown): string {
  return JSON.stringify({ err: value instanceof Error ? value.message : value });
}

/**
 * Hands engine events to the page in the order the engine wrote them, in
 * batches like the desktop host: one delivery at a time, and whatever arrived
 * meanwhile goes in the next one. Events arriving while no page is loaded are
 * dropped, as in the desktop window.
 */
export class EventPump {
  private queue: unknown[] = [];
  private running = false;
  private idle: Promise<void> = Promise.resolve();
  private closed = false;

  constructor(private readonly page: Page) {}

  push(event: unknown): void {
    if (this.closed) return;
    this.queue.push(event);
    if (this.running) return;
    this.running = true;
    this.idle = this.flush();
  }

  /** Resolves once every event pushed so far has been handed over (or dropped). */
  settled(): Promise<void> {
    return this.idle;
  }

  close(): void {
    this.closed = true;
    this.queue = [];
  }

  private async flush(): Promise<void> {
    while (this.queue.length > 0 && !this.closed) {
      const batch = this.queue;
      this.queue = [];
      for (const script of deliveryScripts(batch.map((payload) => JSON.stringify(payload)))) {
        try {
          await this.page.evaluate(script);
        } catch {
          // The page navigated or closed: like the desktop window, it misses them.
        }
      }
    }
    this.running = false;
  }
}

/** One script stays below this size; longer batches are split in order. */
const SCRIPT_LIMIT = 4 * 1024 * 1024;

/** The scripts that hand these payloads (JSON texts) to the page, in order, as the desktop host writes them. */
function deliveryScripts(payloads: string[]): string[] {
  const head = 'window.__VELKIN_HOST__&&window.__VELKIN_HOST__.__deliver([';
  const tail = ']);';
  const scripts: string[] = [];
  let script = '';
  for (const payload of payloads) {
    if (script !== '' && script.length + payload.length > SCRIPT_LIMIT) {
      scripts.push(script + tail);
      script = '';
    }
    script += (script === '' ? head : ',') + `["vn-event",${payload}]`;
  }
  if (script !== '') scripts.push(script + tail);
  return scripts;
}
