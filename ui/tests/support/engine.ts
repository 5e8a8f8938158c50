// Test support: the real `build/velkin` engine in stdio mode on a private,
// temporary data folder with the in-memory key store. Requests are written as
// lines, answers are matched back by id, and every event line is kept in the
// order the engine wrote it.
import { spawn, type ChildProcessWithoutNullStreams } from 'node:child_process';
import { existsSync } from 'node:fs';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { createInterface } from 'node:readline';

/** The engine executable of this checkout (`VELKIN_BINARY` overrides it). */
export const VELKIN_BINARY = process.env.VELKIN_BINARY ?? resolve(import.meta.dirname, '../../../build/velkin');

/** An answer's error record, as the engine wrote it. */
export class EngineError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = 'EngineError';
  }
}

export interface EngineOptions {
  /** Extra environment for the engine; `undefined` removes a variable. */
  env?: Record<string, string | undefined>;
  /** Use this data folder instead of a fresh temporary one (kept afterwards). */
  dataDir?: string;
  /** Where the master key lives: only in this process (the default) or in a key file in the data folder. */
  secretBackend?: 'memory' | 'file';
}

type Pending = { resolve: (v: unknown) => void; reject: (e: unknown) => void };

export class EngineProcess {
  readonly events: unknown[] = [];
  readonly stderr: string[] = [];
  /** Settles when the process has exited: its exit code, or null after a signal. */
  readonly exited: Promise<{ code: number | null; signal: NodeJS.Signals | null }>;
  private readonly pending = new Map<number, Pending>();
  private readonly eventListeners = new Set<(event: unknown) => void>();
  private readonly rawListeners = new Set<(line: string) => void>();
  private nextId = 1;
  private gone = false;

  private constructor(
    private readonly child: ChildProcessWithoutNullStreams,
    readonly dataDir: string,
    private readonly ownsDataDir: boolean,
  ) {
    this.exited = new Promise((done) => {
      child.once('exit', (code, signal) => {
        this.gone = true;
        const err = new EngineError('engine_exited', `engine exited (${signal ?? code}) before answering`);
        for (const p of this.pending.values()) p.reject(err);
        this.pending.clear();
        done({ code, signal });
      });
    });
    createInterface({ input: child.stdout }).on('line', (line) => this.onLine(line));
    createInterface({ input: child.stderr }).on('line', (line) => this.stderr.push(line));
    child.stdin.on('error', () => {});
  }

  static async start(options: EngineOptions = {}): Promise<EngineProcess> {
    if (!existsSync(VELKIN_BINARY)) throw new Error(`${VELKIN_BINARY} is missing: build the engine first`);
    const ownsDataDir = options.dataDir === undefined;
    const dataDir = options.dataDir ?? (await mkdtemp(join(tmpdir(), 'velkin-engine-')));
    const env: Record<string, string> = {};
    for (const [k, v] of Object.entries({ ...process.env, ...options.env })) if (v !== undefined) env[k] = v;
    env.VELKIN_ENGINE_MODE = 'stdio';
    const child = spawn(VELKIN_BINARY, ['--data-dir', dataDir, '--secret-backend', options.secretBackend ?? 'memory'], {
      env,
      stdio: ['pipe', 'pipe', 'pipe'],
    });
    await new Promise<void>((ok, fail) => {
      child.once('spawn', () => ok());
      child.once('error', fail);
    });
    return new EngineProcess(child, dataDir, ownsDataDir);
  }

  get pid(): number | undefined {
    return this.child.pid;
  }

  get running(): boolean {
    return !this.gone;
  }

  /** Calls a method; resolves with its `ok`, rejects with an `EngineError`. */
  call<T = unknown>(method: string, params: unknown = {}): Promise<T> {
    if (this.gone) return Promise.reject(new EngineError('engine_exited', 'engine has exited'));
    const id = this.nextId++;
    return new Promise<T>((resolve, reject) => {
      this.pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
      this.child.stdin.write(JSON.stringify({ id, method, params }) + '\n');
    });
  }

  /** Writes a raw line (for malformed input); answers reach `onRawLine` listeners. */
  writeLine(line: string): void {
    this.child.stdin.write(line + '\n');
  }

  onEvent(listener: (event: unknown) => void): () => void {
    this.eventListeners.add(listener);
    return () => this.eventListeners.delete(listener);
  }

  onRawLine(listener: (line: string) => void): () => void {
    this.rawListeners.add(listener);
    return () => this.rawListeners.delete(listener);
  }

  /** Resolves with the first event (already kept or still to come) matching `pred`. */
  waitForEvent(pred: (event: unknown) => boolean, timeoutMs = 30_000): Promise<unknown> {
    const kept = this.events.find(pred);
    if (kept !== undefined) return Promise.resolve(kept);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        off();
        reject(new Error('no matching engine event in time'));
      }, timeoutMs);
      const off = this.onEvent((e) => {
        if (!pred(e)) return;
        clearTimeout(timer);
        off();
        resolve(e);
      });
    });
  }

  /** Ends the engine's input, waits for it to exit (killing it past the limit) and removes its folder. */
  async stop(limitMs = 15_000): Promise<{ code: number | null; signal: NodeJS.Signals | null }> {
    this.child.stdin.end();
    const timer = setTimeout(() => this.child.kill('SIGKILL'), limitMs);
    const status = await this.exited;
    clearTimeout(timer);
    if (this.ownsDataDir) await rm(this.dataDir, { recursive: true, force: true });
    return status;
  }

  /** Ends the process at once (a crash, as the interface would see it). */
  kill(signal: NodeJS.Signals = 'SIGKILL'): void {
    this.child.kill(signal);
  }

  private onLine(line: string): void {
    for (const l of this.rawListeners) l(line);
    let msg: Record<string, unknown>;
    try {
      msg = JSON.parse(line) as Record<string, unknown>;
    } catch {
      return;
    }
    if ('event' in msg) {
      this.events.push(msg.event);
      for (const l of this.eventListeners) l(msg.event);
      return;
    }
    const id = msg.id;
    if (typeof id !== 'number') return;
    const p = this.pending.get(id);
    if (!p) return;
    this.pending.delete(id);
    if ('error' in msg) {
      const e = msg.error as { code?: string; message?: string };
      p.reject(new EngineError(e.code ?? 'unknown', e.message ?? ''));
    } else {
      p.resolve(msg.ok);
    }
  }
}
