// One test's application: a fresh engine on its own data folder, a fresh
// browser context whose page gets the desktop host's bridge object before
// its own scripts, the host's other commands as stubs, and everything the
// page reports that looks like a fault.
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { inject, onTestFinished } from 'vitest';
import type { BrowserContext, Page } from 'playwright-core';
import { EngineProcess, type EngineOptions } from '../support/engine';
import { sharedBrowser } from './browser';
import { CHANNEL_BINDING, EventPump, HostRouter, LongAnswers, hostInitScript, type RpcError } from './host';
import { Reader, Seeder } from './seed';

export interface AppOptions {
  /** The page's clock starts at this instant and runs on from there (`app.page.clock` controls it further). */
  clock?: string | number | Date;
  /** The page's locale (default "en-US"). */
  locale?: string;
  /** The page's and the engine's time zone (default "UTC"). */
  timeZone?: string;
  /** The page's colour scheme (default "light"). */
  colorScheme?: 'light' | 'dark';
  /** The viewport (default the window's first size, 1440 × 900). */
  viewport?: { width: number; height: number };
  /** More environment for the engine; `undefined` removes a variable. */
  engineEnv?: Record<string, string | undefined>;
  /**
   * Where the engine keeps its master key: in memory (the default; secret
   * values do not survive `restart()`) or in a key file in the data folder.
   */
  secretBackend?: 'memory' | 'file';
}

/** Failed requests that are no fault: a navigation cancelling what the old page still loaded. */
const ABORTED = 'net::ERR_ABORTED';

export class App {
  /** The page, not yet loaded until `open()`. */
  readonly page: Page;
  readonly context: BrowserContext;
  /** The host's commands: stubs, recorded calls, the clipboard. */
  readonly host: HostRouter;
  /** Stores records through the engine, as the interface does. */
  readonly seed: Seeder;
  /** Reads the engine's state back. */
  readonly read: Reader;
  /** The engine's data folder (kept across `restart()`, removed at the end). */
  readonly dataDir: string;
  /** Every page error, console error and failed request, allowed or not, in order. */
  readonly errors: string[] = [];
  private readonly allowed: RegExp[] = [];
  private readonly problems: string[] = [];
  private current: EngineProcess;
  private readonly pump: EventPump;
  private stopEvents: () => void;
  private version: string | undefined;
  private lastPath = '/index.html';
  private killed = false;
  private closed: Promise<string[]> | undefined;

  private constructor(
    context: BrowserContext,
    page: Page,
    engine: EngineProcess,
    dataDir: string,
    private readonly engineOptions: EngineOptions,
  ) {
    this.context = context;
    this.page = page;
    this.current = engine;
    this.dataDir = dataDir;
    this.host = new HostRouter({
      engine: () => this.current,
      engineVersion: () => this.engineVersion(),
      restart: () => this.restart(),
      problem: (text) => this.problems.push(text),
    });
    const rpc = <T>(method: string, params?: unknown) => this.rpc<T>(method, params);
    this.seed = new Seeder(rpc);
    this.read = new Reader(rpc);
    this.pump = new EventPump(page);
    this.stopEvents = engine.onEvent((e) => this.pump.push(e));
    page.on('pageerror', (e) => this.errors.push(`page error: ${e.stack ?? String(e)}`));
    page.on('console', (m) => {
      if (m.type() === 'error') this.errors.push(`console error: ${m.text()}`);
    });
    page.on('requestfailed', (r) => {
      const failure = r.failure()?.errorText ?? 'failed';
      if (failure !== ABORTED) this.errors.push(`request failed: ${r.method()} ${r.url()} (${failure})`);
    });
    page.on('response', (r) => {
      if (r.status() >= 400) this.errors.push(`request failed: ${r.request().method()} ${r.url()} (${r.status()})`);
    });
  }

  /** Starts an engine and a page (not loaded yet). Inside a test, all of it ends with the test. */
  static async start(options: AppOptions = {}): Promise<App> {
    const timeZone = options.timeZone ?? 'UTC';
    const dataDir = await mkdtemp(join(tmpdir(), 'velkin-app-'));
    const engineOptions: EngineOptions = {
      dataDir,
      env: { TZ: timeZone, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', ...options.engineEnv },
      secretBackend: options.secretBackend ?? 'memory',
    };
    let engine: EngineProcess | undefined;
    let context: BrowserContext | undefined;
    try {
      engine = await EngineProcess.start(engineOptions);
      context = await (await sharedBrowser()).newContext({
        locale: options.locale ?? 'en-US',
        timezoneId: timeZone,
        colorScheme: options.colorScheme ?? 'light',
        viewport: options.viewport ?? { width: 1440, height: 900 },
        baseURL: inject('baseURL'),
      });
      if (options.clock !== undefined) await context.clock.install({ time: options.clock });
      // Only the interface calls the binding, and the page loads it after `app` is made.
      const answers = new LongAnswers();
      await context.exposeBinding(CHANNEL_BINDING, async (source, text: string) =>
        answers.hand(await app.host.handle(text), source.frame.url()),
      );
      await context.addInitScript({ content: hostInitScript() });
      const app = new App(context, await context.newPage(), engine, dataDir, engineOptions);
      try {
        onTestFinished(async () => {
          const problems = await app.close();
          if (problems.length > 0) throw new Error(`faults during the test:\n${problems.join('\n')}`);
        });
      } catch {
        // Not inside a test: the caller ends it with `close()`.
      }
      return app;
    } catch (e) {
      await context?.close().catch(() => {});
      await engine?.stop().catch(() => {});
      await rm(dataDir, { recursive: true, force: true });
      throw e;
    }
  }

  /** The engine now running (a new one after `restart()`). */
  get engine(): EngineProcess {
    return this.current;
  }

  /** Calls an engine method directly, as the page's `rpc` would (no faults apply). */
  rpc<T = unknown>(method: string, params: unknown = null): Promise<T> {
    return this.current.call<T>(method, params);
  }

  /** Loads the interface (or another path of the built page) and waits for its load event. */
  async open(path = '/index.html'): Promise<Page> {
    this.lastPath = path;
    await this.page.goto(path);
    return this.page;
  }

  /** Faults matching any of these (page errors, console errors, failed requests) do not fail the test. */
  allowErrors(...patterns: RegExp[]): void {
    this.allowed.push(...patterns);
  }

  /**
   * The next `times` page calls of `method` (all by default) answer `error`
   * without reaching the engine; the answered function ends that early.
   */
  failRpc(method: string, error: RpcError, times?: number): () => void {
    return this.host.failRpc(method, error, times);
  }

  /** Page calls of `method` wait until the answered function is called. */
  holdRpc(method: string): () => void {
    return this.host.holdRpc(method);
  }

  /**
   * Ends the engine at once, as a crash would; calls waiting and later calls
   * answer the error `engine_exited`. Resolves once the process is gone.
   */
  async killEngine(): Promise<void> {
    this.killed = true;
    this.current.kill('SIGKILL');
    await this.current.exited;
  }

  /**
   * Closes the program and opens it again on the same data: the page unloads
   * (writing what it writes then), the engine ends its input and exits, a new
   * engine starts on the same folder and the page loads again. With the
   * memory key store, secret values written before no longer decrypt after
   * (start with `secretBackend: 'file'` to keep them).
   */
  async restart(): Promise<void> {
    await this.page.goto('about:blank');
    this.stopEvents();
    await this.pump.settled();
    await this.current.stop();
    this.current = await EngineProcess.start(this.engineOptions);
    this.stopEvents = this.current.onEvent((e) => this.pump.push(e));
    this.killed = false;
    this.version = undefined;
    await this.open(this.lastPath);
  }

  /** Resolves once every engine event so far has been handed to the page. */
  eventsDelivered(): Promise<void> {
    return this.pump.settled();
  }

  /** The faults that fail the test: unexpected page errors and failed requests, unstubbed host commands. */
  unexpected(): string[] {
    return [...this.problems, ...this.errors.filter((e) => !this.allowed.some((p) => p.test(e)))];
  }

  /** Closes the page, stops the engine and removes its folder; answers `unexpected()`. Safe to call twice. */
  close(): Promise<string[]> {
    this.closed ??= (async () => {
      this.pump.close();
      this.stopEvents();
      await this.context.close().catch(() => {});
      const status = await this.current.stop();
      await rm(this.dataDir, { recursive: true, force: true });
      const problems = this.unexpected();
      if (!this.killed && status.code !== 0) {
        const how = status.signal ?? `code ${status.code}`;
        problems.push(`the engine ended with ${how}: ${this.current.stderr.join('\n')}`);
      }
      return problems;
    })();
    return this.closed;
  }

  private async engineVersion(): Promise<string> {
    this.version ??= (await this.current.call<{ version: string }>('app.info')).version;
    return this.version;
  }
}

/** Starts an engine and a page, not loaded yet: seed first, then `app.open()`. */
export function startApp(options?: AppOptions): Promise<App> {
  return App.start(options);
}

/** Starts an engine and a page and loads the interface. */
export async function openApp(options?: AppOptions): Promise<App> {
  const app = await App.start(options);
  await app.open();
  return app;
}
