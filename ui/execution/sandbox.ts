// Runs one user script in a fresh QuickJS runtime: the prelude builds the
// script API from the run's input, the user's code runs under a memory limit
// and a time limit, promise jobs run in bounded batches, and the results come
// back as one JSON text whose shape is checked before anyone applies it.
import {
  newQuickJSWASMModuleFromVariant,
  newVariant,
  type QuickJSContext,
  type QuickJSHandle,
  type QuickJSWASMModule,
} from 'quickjs-emscripten-core';
import RELEASE_SYNC from '@jitl/quickjs-wasmfile-release-sync';
import wasmLocation from '@jitl/quickjs-wasmfile-release-sync/wasm?url';
import PRELUDE from './prelude.js?raw';
import { SCOPE_ORDER, type ScopeName } from './scope';

export type ScriptPhase = 'pre' | 'post';
export type LogLevel = 'log' | 'info' | 'warn' | 'error';

export interface LogLine {
  level: LogLevel;
  message: string;
}

export interface TestRecord {
  name: string;
  passed: boolean;
  error?: string;
}

/** The request a script sees and, before sending, may change. */
export interface ScriptRequest {
  method: string;
  url: string;
  headers: [string, string][];
  body: string;
}

export interface ScriptResponse {
  code: number;
  statusText: string;
  headers: [string, string][];
  body: string;
  timeMs: number;
  size: number;
}

export interface ScriptInfo {
  requestName: string;
  requestId: string;
  iteration?: number;
}

export interface ScriptInput {
  phase: ScriptPhase;
  source: string;
  vars: Record<ScopeName, Record<string, string>>;
  request: ScriptRequest;
  response?: ScriptResponse;
  info: ScriptInfo;
  timeoutMs?: number;
}

export interface ScriptChange {
  scope: ScopeName;
  key: string;
  value: string | null;
}

export interface ScriptResult {
  ok: boolean;
  error?: { message: string; line?: number };
  logs: LogLine[];
  tests: TestRecord[];
  changes: ScriptChange[];
  request: ScriptRequest & { bodyChanged: boolean };
}

export const SCRIPT_MEMORY_LIMIT = 33_554_432;
export const SCRIPT_TIMEOUT_MS = 5_000;
export const MAX_JOB_PASSES = 10_000;
/** Jobs run per pass at most, so the clock is read between batches. */
const JOB_BATCH = 1_000;
/**
 * The interpreter's own stack limit, well inside the page's native stack, so
 * that deep recursion ends as a catchable "stack overflow" in the script.
 */
const SCRIPT_STACK_BYTES = 256 * 1024;
/** Room for describing the error and writing the results after a script used its whole budget. */
const REPORT_MEMORY_LIMIT = 2 * SCRIPT_MEMORY_LIMIT;
/**
 * The interpreter checks its memory limit per allocation only (this build
 * cannot measure what it holds), so the WebAssembly memory shared by every
 * run is given a ceiling: a script that keeps allocating ends with "out of
 * memory" instead of growing the page by gigabytes it never gives back.
 * 16 MiB to start, 128 MiB at most (pages of 64 KiB).
 */
const HEAP_INITIAL_PAGES = 256;
const HEAP_MAXIMUM_PAGES = 2048;

const REPORT_FAILED = 'Script sandbox failed to report results';

let modulePromise: Promise<QuickJSWASMModule> | undefined;

function runsOnNode(): boolean {
  const p = (globalThis as { process?: { versions?: { node?: string } } }).process;
  return typeof p?.versions?.node === 'string';
}

/** The shared QuickJS module, loaded on first use. In the page its WebAssembly is a bundled asset. */
function quickJs(): Promise<QuickJSWASMModule> {
  if (!modulePromise) {
    const wasmMemory = new WebAssembly.Memory({ initial: HEAP_INITIAL_PAGES, maximum: HEAP_MAXIMUM_PAGES });
    // On Node the module reads its WebAssembly file from the package itself.
    const variant = newVariant(RELEASE_SYNC, runsOnNode() ? { wasmMemory } : { wasmMemory, wasmLocation });
    modulePromise = newQuickJSWASMModuleFromVariant(variant).catch((err: unknown) => {
      modulePromise = undefined;
      throw err;
    });
  }
  return modulePromise;
}

/** Loads the QuickJS module now (it otherwise loads with the first script). */
export async function loadScriptSandbox(): Promise<void> {
  await quickJs();
}

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function now(): number {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

function setGlobalString(context: QuickJSContext, name: string, text: string): void {
  const handle = context.newString(text);
  try {
    context.setProp(context.global, name, handle);
  } finally {
    handle.dispose();
  }
}

/** The error record of a script's exception: its message and the line in the user's code. */
function describeFailure(
  context: QuickJSContext,
  describe: QuickJSHandle,
  failure: QuickJSHandle,
): { message: string; line?: number } {
  let message = 'Script failed';
  let stack = '';
  const described = context.callFunction(describe, context.undefined, failure);
  if (described.error) {
    described.error.dispose();
  } else {
    const text = context.typeof(described.value) === 'string' ? context.getString(described.value) : '';
    described.value.dispose();
    try {
      const parsed = JSON.parse(text) as { message?: unknown; stack?: unknown };
      if (typeof parsed.message === 'string') message = parsed.message;
      if (typeof parsed.stack === 'string') stack = parsed.stack;
    } catch {
      // keep the generic message
    }
  }
  const line = scriptLine(stack) ?? scriptLine(message);
  return line === undefined ? { message } : { message, line };
}

function scriptLine(text: string): number | undefined {
  const match = /script\.js:(\d+)/.exec(text);
  return match ? Number(match[1]) : undefined;
}

// ---- the results' shape ------------------------------------------------------

const LEVELS = new Set<string>(['log', 'info', 'warn', 'error']);
const SCOPES = new Set<string>(SCOPE_ORDER);

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function isTextPair(value: unknown): value is [string, string] {
  return Array.isArray(value) && value.length === 2 && typeof value[0] === 'string' && typeof value[1] === 'string';
}

/** The results as reported, or undefined when any part has the wrong shape. */
export function readScriptResults(text: string): Omit<ScriptResult, 'ok' | 'error'> | undefined {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (!isRecord(parsed)) return undefined;
  const { logs, tests, changes, request } = parsed;
  if (!Array.isArray(logs) || !Array.isArray(tests) || !Array.isArray(changes) || !isRecord(request)) return undefined;
  const logsOk = logs.every((l) => isRecord(l) && typeof l.level === 'string' && LEVELS.has(l.level) && typeof l.message === 'string');
  const testsOk = tests.every(
    (t) =>
      isRecord(t) &&
      typeof t.name === 'string' &&
      typeof t.passed === 'boolean' &&
      (t.error === undefined || typeof t.error === 'string'),
  );
  const changesOk = changes.every(
    (c) =>
      isRecord(c) &&
      typeof c.scope === 'string' &&
      SCOPES.has(c.scope) &&
      typeof c.key === 'string' &&
      (c.value === null || typeof c.value === 'string'),
  );
  const requestOk =
    typeof request.method === 'string' &&
    typeof request.url === 'string' &&
    typeof request.body === 'string' &&
    typeof request.bodyChanged === 'boolean' &&
    Array.isArray(request.headers) &&
    request.headers.every(isTextPair);
  if (!logsOk || !testsOk || !changesOk || !requestOk) return undefined;
  return {
    logs: logs.map((l) => ({ level: l.level, message: l.message }) as LogLine),
    tests: tests.map((t) =>
      t.passed ? { name: t.name, passed: true } : { name: t.name, passed: false, error: t.error ?? '' },
    ) as TestRecord[],
    changes: changes.map((c) => ({ scope: c.scope, key: c.key, value: c.value }) as ScriptChange),
    request: {
      method: request.method as string,
      url: request.url as string,
      headers: (request.headers as [string, string][]).map(([k, v]) => [k, v]),
      body: request.body as string,
      bodyChanged: request.bodyChanged as boolean,
    },
  };
}

// ---- running -------------------------------------------------------------------

/**
 * Runs one script and answers its results. Rejects only when the sandbox itself
 * cannot work: "Script sandbox failed to start: …" or "Script sandbox failed to
 * report results".
 */
export async function runScript(input: ScriptInput): Promise<ScriptResult> {
  let module: QuickJSWASMModule;
  try {
    module = await quickJs();
  } catch (err) {
    throw new Error(`Script sandbox failed to start: ${messageOf(err)}`, { cause: err });
  }
  const timeoutMs = input.timeoutMs ?? SCRIPT_TIMEOUT_MS;
  const runtime = module.newRuntime();
  try {
    runtime.setMemoryLimit(SCRIPT_MEMORY_LIMIT);
    runtime.setMaxStackSize(SCRIPT_STACK_BYTES);
    // The clock starts with the user's code; the prelude's own time is not charged to it.
    let deadline = Infinity;
    let timedOut = false;
    runtime.setInterruptHandler(() => {
      if (!timedOut && now() > deadline) timedOut = true;
      return timedOut;
    });
    const context = runtime.newContext();
    try {
      let describe: QuickJSHandle | undefined;
      let finish: QuickJSHandle | undefined;
      try {
        const { response } = input;
        setGlobalString(
          context,
          '__input',
          JSON.stringify({
            phase: input.phase,
            vars: input.vars,
            request: input.request,
            response: response && {
              code: response.code,
              statusText: response.statusText,
              headers: response.headers,
              timeMs: response.timeMs,
              size: response.size,
            },
            info: input.info,
          }),
        );
        if (response) setGlobalString(context, '__responseBody', response.body);
        const prelude = context.evalCode(PRELUDE, 'velkin-prelude.js');
        if (prelude.error) {
          const failure = prelude.error;
          let message: string;
          try {
            const dumped = context.dump(failure) as unknown;
            message = isRecord(dumped) && typeof dumped.message === 'string' ? dumped.message : String(dumped);
          } catch (err) {
            message = messageOf(err);
          }
          failure.dispose();
          throw new Error(message);
        }
        describe = context.getProp(prelude.value, 'describeError');
        finish = context.getProp(prelude.value, 'finish');
        prelude.value.dispose();
      } catch (err) {
        describe?.dispose();
        finish?.dispose();
        throw new Error(`Script sandbox failed to start: ${messageOf(err)}`, { cause: err });
      }
      const keptDescribe = describe;
      const keptFinish = finish;

      try {
        let failure: QuickJSHandle | undefined;
        deadline = now() + timeoutMs;
        const evaluated = context.evalCode(input.source, 'script.js');
        if (evaluated.error) failure = evaluated.error;
        else evaluated.value.dispose();

        for (let pass = 0; pass < MAX_JOB_PASSES && !timedOut; pass++) {
          const ran = runtime.executePendingJobs(JOB_BATCH);
          if (ran.error) {
            if (failure) ran.error.dispose();
            else failure = ran.error;
            break;
          }
          if (ran.value === 0) break;
          if (now() > deadline) timedOut = true;
        }

        let error: ScriptResult['error'];
        runtime.setMemoryLimit(REPORT_MEMORY_LIMIT);
        if (failure) {
          if (!timedOut) error = describeFailure(context, keptDescribe, failure);
          failure.dispose();
        }
        if (timedOut) error = { message: `Script timed out after ${timeoutMs} ms` };
        runtime.removeInterruptHandler();

        const finished = context.callFunction(keptFinish, context.undefined);
        if (finished.error) {
          finished.error.dispose();
          throw new Error(REPORT_FAILED);
        }
        const text = context.typeof(finished.value) === 'string' ? context.getString(finished.value) : undefined;
        finished.value.dispose();
        const results = text === undefined ? undefined : readScriptResults(text);
        if (!results) throw new Error(REPORT_FAILED);
        return error === undefined ? { ok: true, ...results } : { ok: false, error, ...results };
      } finally {
        keptDescribe.dispose();
        keptFinish.dispose();
      }
    } finally {
      context.dispose();
    }
  } finally {
    runtime.dispose();
  }
}
