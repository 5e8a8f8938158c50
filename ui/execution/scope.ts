// The variable scope of one purpose (a send, an editor view, an OAuth click):
// five maps looked up in a fixed order of precedence, the one-pass resolver of
// `{{name}}` references with nested expansion, the generated "$" values, and
// the record of every change made through it.
import type { VariableRow } from '../shell/documents';
import { tokenPattern } from '../shell/editors/tokens';
import { dynamicValue, isDynamicName } from './dynamic';
import { MASK } from './mask';

export type ScopeName = 'runtime' | 'environment' | 'collection' | 'project' | 'global';

/** Highest precedence first: a lookup takes the first scope that defines the name. */
export const SCOPE_ORDER: readonly ScopeName[] = Object.freeze(['runtime', 'environment', 'collection', 'project', 'global']);

export const SCOPE_LABELS: Readonly<Record<ScopeName, string>> = Object.freeze({
  runtime: 'Runtime',
  environment: 'Environment',
  collection: 'Collection',
  project: 'Project',
  global: 'Global',
});

/** References are expanded through this many nested values at most. */
export const MAX_DEPTH = 10;

export interface ScopeEntry {
  value: string;
  secret: boolean;
}

export interface VariableChange {
  scope: ScopeName;
  key: string;
  /** null when the entry was removed. */
  value: string | null;
  /** Present, and true, only when the entry is secret. */
  secret?: true;
}

export interface Resolution {
  value: string;
  /** Names defined nowhere, each once, in order of first meeting. */
  missing: string[];
  /** Names left as written because of a cycle or the depth limit, each once. */
  cyclic: string[];
}

export interface VariableExplanation {
  name: string;
  scope: ScopeName | 'dynamic' | null;
  /** Absent when the entry is secret, and for generated or undefined names. */
  value?: string;
  /** Every scope that defines the name, highest precedence first; empty for "$" names. */
  defined: ScopeName[];
}

/** Secret values by scope, then key; they win over the rows' own values. */
export type SecretValues = Partial<Record<ScopeName, Record<string, string>>>;

export interface VariableScopeInit {
  globals?: VariableRow[];
  project?: VariableRow[];
  collection?: VariableRow[];
  environment?: VariableRow[];
  runtime?: Record<string, string>;
  secretValues?: SecretValues;
  /** The clock in milliseconds since the epoch (a fixed time or a function); the current time by default. */
  now?: number | (() => number);
}

export interface SetOptions {
  secret?: boolean;
}

export interface VariableScope {
  get(name: string): string | undefined;
  has(name: string): boolean;
  /** Writes (or, for null, removes) an entry; the secret flag of an existing entry stays unless given. */
  set(scope: ScopeName, key: string, value: string | null, options?: SetOptions): void;
  unset(scope: ScopeName, key: string): void;
  resolve(text: string): Resolution;
  /** As `resolve`, but every secret entry, at any depth, is written as the mask and not expanded. */
  resolveMasked(text: string): Resolution;
  missingVariables(text: string): string[];
  explain(name: string): VariableExplanation;
  /** One scope as a plain map, secret values included. */
  values(scope: ScopeName): Record<string, string>;
  /** A copy of the change records so far, in call order. */
  readonly changes: VariableChange[];
}

interface Found {
  value: string;
  missing: Set<string>;
  cyclic: Set<string>;
}

class Scope implements VariableScope {
  private readonly maps: Record<ScopeName, Map<string, ScopeEntry>> = {
    runtime: new Map(),
    environment: new Map(),
    collection: new Map(),
    project: new Map(),
    global: new Map(),
  };
  private readonly changeList: VariableChange[] = [];
  private readonly generated = new Map<string, string>();
  private readonly clock: () => number;

  constructor(init: VariableScopeInit) {
    const now = init.now;
    this.clock = typeof now === 'function' ? now : typeof now === 'number' ? () => now : () => Date.now();
    for (const [key, value] of Object.entries(init.runtime ?? {})) {
      this.maps.runtime.set(key, { value: String(value), secret: false });
    }
    const secrets = init.secretValues ?? {};
    this.load('environment', init.environment, secrets.environment);
    this.load('collection', init.collection, secrets.collection);
    this.load('project', init.project, secrets.project);
    this.load('global', init.globals, secrets.global);
  }

  private load(scope: ScopeName, rows: VariableRow[] | undefined, secretValues: Record<string, string> | undefined): void {
    const map = this.maps[scope];
    for (const row of rows ?? []) {
      if (!row || !row.enabled || typeof row.key !== 'string' || row.key === '' || map.has(row.key)) continue;
      const secret = row.secret === true;
      const value =
        secret && secretValues && Object.hasOwn(secretValues, row.key) ? secretValues[row.key] : row.value;
      map.set(row.key, { value: typeof value === 'string' ? value : '', secret });
    }
  }

  private lookup(name: string): ScopeEntry | undefined {
    for (const scope of SCOPE_ORDER) {
      const entry = this.maps[scope].get(name);
      if (entry) return entry;
    }
    return undefined;
  }

  get(name: string): string | undefined {
    return this.lookup(name)?.value;
  }

  has(name: string): boolean {
    return this.lookup(name) !== undefined;
  }

  set(scope: ScopeName, key: string, value: string | null, options?: SetOptions): void {
    const map = this.maps[scope];
    const secret = options?.secret ?? map.get(key)?.secret ?? false;
    if (value === null) map.delete(key);
    else map.set(key, { value, secret });
    this.changeList.push(secret ? { scope, key, value, secret: true } : { scope, key, value });
  }

  unset(scope: ScopeName, key: string): void {
    this.set(scope, key, null);
  }

  resolve(text: string): Resolution {
    return this.run(text, false);
  }

  resolveMasked(text: string): Resolution {
    return this.run(text, true);
  }

  missingVariables(text: string): string[] {
    return this.resolve(text).missing;
  }

  explain(name: string): VariableExplanation {
    if (name.startsWith('$')) return { name, scope: isDynamicName(name) ? 'dynamic' : null, defined: [] };
    const defined = SCOPE_ORDER.filter((scope) => this.maps[scope].has(name));
    const first = defined[0];
    if (first === undefined) return { name, scope: null, defined };
    const entry = this.maps[first].get(name) as ScopeEntry;
    return entry.secret ? { name, scope: first, defined } : { name, scope: first, value: entry.value, defined };
  }

  values(scope: ScopeName): Record<string, string> {
    const out: Record<string, string> = {};
    for (const [key, entry] of this.maps[scope]) {
      Object.defineProperty(out, key, { value: entry.value, enumerable: true, writable: true, configurable: true });
    }
    return out;
  }

  get changes(): VariableChange[] {
    return this.changeList.map((change) => ({ ...change }));
  }

  private run(text: string, masked: boolean): Resolution {
    const found: Found = { value: '', missing: new Set(), cyclic: new Set() };
    // Within one call the entries cannot change, so a name met at the top
    // level expands the same way every time.
    const topLevel = new Map<string, Found>();
    found.value = this.expand(String(text ?? ''), 0, new Set(), found, masked, topLevel);
    return { value: found.value, missing: [...found.missing], cyclic: [...found.cyclic] };
  }

  private expand(
    text: string,
    depth: number,
    chain: Set<string>,
    found: Found,
    masked: boolean,
    topLevel: Map<string, Found>,
  ): string {
    if (!text.includes('{{')) return text;
    // Pieces joined once at the end: this stays linear for texts of many megabytes.
    const pieces: string[] = [];
    const pattern = tokenPattern();
    let last = 0;
    for (let m = pattern.exec(text); m !== null; m = pattern.exec(text)) {
      pieces.push(text.slice(last, m.index), this.substitute(m[0], m[1] as string, depth, chain, found, masked, topLevel));
      last = m.index + m[0].length;
    }
    if (last === 0) return text;
    pieces.push(text.slice(last));
    return pieces.join('');
  }

  /** The text that replaces one reference. */
  private substitute(
    whole: string,
    name: string,
    depth: number,
    chain: Set<string>,
    found: Found,
    masked: boolean,
    topLevel: Map<string, Found>,
  ): string {
    if (name.startsWith('$')) {
      let value = this.generated.get(name);
      if (value === undefined) {
        value = dynamicValue(name, this.clock());
        if (value === undefined) {
          found.missing.add(name);
          return whole;
        }
        this.generated.set(name, value);
      }
      return value;
    }
    const entry = this.lookup(name);
    if (!entry) {
      found.missing.add(name);
      return whole;
    }
    if (chain.has(name) || depth >= MAX_DEPTH) {
      found.cyclic.add(name);
      return whole;
    }
    if (masked && entry.secret) return MASK;
    if (depth === 0) {
      let inner = topLevel.get(name);
      if (!inner) {
        inner = { value: '', missing: new Set(), cyclic: new Set() };
        inner.value = this.expand(entry.value, 1, new Set([name]), inner, masked, topLevel);
        topLevel.set(name, inner);
      }
      for (const n of inner.missing) found.missing.add(n);
      for (const n of inner.cyclic) found.cyclic.add(n);
      return inner.value;
    }
    chain.add(name);
    const value = this.expand(entry.value, depth + 1, chain, found, masked, topLevel);
    chain.delete(name);
    return value;
  }
}

export function makeVariableScope(init: VariableScopeInit = {}): VariableScope {
  return new Scope(init);
}

/**
 * The referenced names, "$" names left out, that cannot be used: a lone
 * reference to the name reports a missing name or yields blank text.
 */
export function unresolvedVariables(text: string, scope: VariableScope): string[] {
  const out: string[] = [];
  for (const name of referencedVariables(text)) {
    if (name.startsWith('$')) continue;
    const result = scope.resolve(`{{${name}}}`);
    if (result.missing.length > 0 || result.value.trim() === '') out.push(name);
  }
  return out;
}

/** The distinct names referenced in a text, in order of first appearance. */
export function referencedVariables(text: string): string[] {
  const names = new Set<string>();
  if (typeof text !== 'string' || !text.includes('{{')) return [];
  for (const m of text.matchAll(tokenPattern())) names.add(m[1] ?? '');
  return [...names];
}
