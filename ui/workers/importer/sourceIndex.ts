// The source index: every source file of the folder parsed once, its
// top-level bindings, import resolution across the files, and a small
// abstract interpreter that works out what an expression evaluates to
// (texts, objects, functions, HTTP clients, environment variables) without
// running any of the code. The code read here is untrusted input: every
// limit below exists so that no file can make the analysis fail or run away.
import { parse, type ParserOptions } from '@babel/parser';
import type * as t from '@babel/types';

import { isSourceFile } from './classes';
import type { FileEntry } from './types';
import {
  MAX_STRING,
  emptyObject,
  opaque,
  packageOf,
  str,
  textOf,
  type ClientKind,
  type ClientRecord,
  type FunctionNode,
  type FunctionValue,
  type ObjectValue,
  type OpaqueValue,
  type ScanValue,
  type StringValue,
} from './values';

/** Deeper expressions are not followed. */
export const MAX_DEPTH = 80;
/** Parameter defaults are evaluated at this depth. */
export const DEFAULT_DEPTH = 60;
/** Calls are evaluated through the called function only below this depth. */
export const CALL_DEPTH = 40;
/** Top-level values being worked out inside one another (an import chain). */
export const MAX_TOP_NESTING = 120;
/** Evaluation steps one analysis may take, before the per-file allowance. */
export const BASE_BUDGET = 1_000_000;
/** Further evaluation steps allowed per parsed file. */
export const FILE_BUDGET = 2_000;
/** Steps the walk of one file may take, so that no single file uses up the allowance of all. */
export const WALK_BUDGET = 100_000;

export type Binding =
  | { kind: 'import'; source: string; imported: string; node: t.Node }
  | { kind: 'expr'; node: t.Node }
  | { kind: 'function'; node: t.FunctionDeclaration }
  | { kind: 'alias'; name: string };

export interface ParsedFile {
  path: string;
  dir: string;
  text: string;
  ast: t.File;
  bindings: Map<string, Binding>;
  defaultName: string;
  memo: Map<string, ScanValue>;
  busy: Set<string>;
  scope: Scope;
  /** Offsets where lines begin, made when a line number is first needed. */
  lineStarts?: number[];
}

interface LazyDeclaration {
  init: t.Node;
  key?: string;
  def?: t.Node;
}

export interface Scope {
  file: ParsedFile;
  vars: Map<string, ScanValue>;
  lazy: Map<string, LazyDeclaration>;
  parent: Scope | null;
  isModule: boolean;
  /** Parameters declared with a type reference: name → type name. */
  types: Map<string, string>;
}

export interface EnvReference {
  file: string;
  line: number;
  evidence: string;
}

const SCRIPT_EXTENSION = /\.(?:ts|tsx|js|jsx|mjs|cjs)$/;
const ENV_PACKAGES = new Set(['@env', 'react-native-config']);
const PASS_THROUGH = new Set(['String', 'encodeURIComponent', 'encodeURI', 'decodeURIComponent']);
const STRING_METHODS = new Set(['toString', 'trim', 'toLowerCase', 'toUpperCase', 'replace', 'replaceAll', 'concat']);
const URL_BUILDER = /path|url|endpoint|replace|join|build|resolve|format|concat|with/i;

export function parserOptions(path: string): ParserOptions {
  return {
    sourceType: 'module',
    plugins: path.endsWith('.ts') ? ['typescript', 'decorators-legacy'] : ['typescript', 'jsx', 'decorators-legacy'],
    errorRecovery: true,
    // Line numbers come from the offsets (see lineOf): no location objects on every node.
    locations: false,
    allowReturnOutsideFunction: true,
    allowImportExportEverywhere: true,
    allowAwaitOutsideFunction: true,
    allowSuperOutsideMethod: true,
    attachComment: false,
  };
}

/** One source file's syntax tree; throws when it cannot be parsed. */
export function parseSource(path: string, text: string): t.File {
  return parse(text, parserOptions(path)) as unknown as t.File;
}

/** The line (from 1) a node starts on; 0 when it has no position. */
export function lineOf(file: ParsedFile, node: t.Node | null | undefined): number {
  const at = node?.start;
  if (at == null) return 0;
  let starts = file.lineStarts;
  if (!starts) {
    starts = [0];
    for (const match of file.text.matchAll(/\r\n?|[\n\u2028\u2029]/g)) starts.push(match.index + match[0].length);
    file.lineStarts = starts;
  }
  let low = 0;
  let high = starts.length - 1;
  while (low < high) {
    const mid = (low + high + 1) >> 1;
    if (starts[mid]! <= at) low = mid;
    else high = mid - 1;
  }
  return low + 1;
}

/** A node's source text up to its first line break, trimmed, at most 160 characters. */
export function evidenceOf(file: ParsedFile, node: t.Node): string {
  if (node.start == null || node.end == null) return '';
  const text = file.text.slice(node.start, node.end);
  const firstLine = (text.split(/\r\n|\r|\n/, 1)[0] ?? '').trim();
  return firstLine.length > 160 ? `${firstLine.slice(0, 157)}...` : firstLine;
}

export function isFunctionNode(node: t.Node | null | undefined): node is FunctionNode {
  switch (node?.type) {
    case 'FunctionDeclaration':
    case 'FunctionExpression':
    case 'ArrowFunctionExpression':
    case 'ObjectMethod':
    case 'ClassMethod':
    case 'ClassPrivateMethod':
      return true;
    default:
      return false;
  }
}

/** The name of an identifier or string key. */
export function keyName(node: t.Node | null | undefined): string | undefined {
  if (!node) return undefined;
  if (node.type === 'Identifier') return node.name;
  if (node.type === 'StringLiteral') return node.value;
  if (node.type === 'NumericLiteral') return String(node.value);
  return undefined;
}

/** Type assertions, non-null marks and parentheses removed. */
export function unwrap(node: t.Node): t.Node {
  let inner = node;
  for (;;) {
    switch (inner.type) {
      case 'TSAsExpression':
      case 'TSSatisfiesExpression':
      case 'TSNonNullExpression':
      case 'TSTypeAssertion':
      case 'TSInstantiationExpression':
      case 'ParenthesizedExpression':
        inner = inner.expression;
        break;
      default:
        return inner;
    }
  }
}

/** The name an expression goes by, for opaque values and wrapper names. */
export function nameOf(node: t.Node | null | undefined): string {
  if (!node) return 'value';
  const inner = unwrap(node);
  switch (inner.type) {
    case 'Identifier':
      return inner.name;
    case 'MemberExpression':
    case 'OptionalMemberExpression':
      if (!inner.computed) return keyName(inner.property) ?? (inner.property.type === 'PrivateName' ? inner.property.id.name : 'value');
      return inner.property.type === 'StringLiteral' ? inner.property.value : 'value';
    case 'CallExpression':
    case 'OptionalCallExpression':
    case 'NewExpression':
      return nameOf(inner.callee);
    default:
      return 'value';
  }
}

/** The statement or expression a function returns: its expression body or its first return. */
export function returnedExpression(fn: FunctionNode): t.Node | null | undefined {
  if (fn.body.type !== 'BlockStatement') return fn.body;
  const found = firstReturn(fn.body);
  return found ? (found.argument ?? null) : undefined;
}

function firstReturn(node: t.Node): t.ReturnStatement | undefined {
  const stack: t.Node[] = [node];
  while (stack.length > 0) {
    const current = stack.pop()!;
    if (current.type === 'ReturnStatement') return current;
    if (isFunctionNode(current) || current.type === 'ClassDeclaration' || current.type === 'ClassExpression') continue;
    const children = statementChildren(current);
    for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]!);
  }
  return undefined;
}

/** The statements directly inside a statement (blocks, branches, loops, try, switch, labels). */
function statementChildren(node: t.Node): t.Node[] {
  switch (node.type) {
    case 'BlockStatement':
    case 'StaticBlock':
      return node.body;
    case 'IfStatement':
      return node.alternate ? [node.consequent, node.alternate] : [node.consequent];
    case 'ForStatement':
    case 'ForInStatement':
    case 'ForOfStatement':
    case 'WhileStatement':
    case 'DoWhileStatement':
    case 'LabeledStatement':
      return [node.body];
    case 'TryStatement':
      return [node.block, ...(node.handler ? [node.handler.body] : []), ...(node.finalizer ? [node.finalizer] : [])];
    case 'SwitchStatement':
      return node.cases.flatMap((c) => c.consequent);
    default:
      return [];
  }
}

/** Every statement of a function body, nested blocks included, nested functions not. */
function bodyStatements(body: t.BlockStatement): t.Node[] {
  const out: t.Node[] = [];
  const stack: t.Node[] = [...body.body].reverse();
  while (stack.length > 0) {
    const statement = stack.pop()!;
    out.push(statement);
    const children = statementChildren(statement);
    for (let i = children.length - 1; i >= 0; i--) stack.push(children[i]!);
  }
  return out;
}

/** Whether a function's own body (nested functions left out) makes a call. */
export function bodyHasCall(fn: FunctionNode): boolean {
  const stack: unknown[] = [fn.body];
  while (stack.length > 0) {
    const node = stack.pop();
    if (!node || typeof node !== 'object') continue;
    if (Array.isArray(node)) {
      for (const item of node) stack.push(item);
      continue;
    }
    const typed = node as t.Node;
    if (typeof typed.type !== 'string') continue;
    if (typed.type === 'CallExpression' || typed.type === 'OptionalCallExpression' || typed.type === 'NewExpression') return true;
    if (isFunctionNode(typed) || typed.type === 'ClassBody') continue;
    for (const key in typed) {
      if (key === 'loc' || key === 'extra' || key === 'typeAnnotation' || key === 'returnType') continue;
      const child = (typed as unknown as Record<string, unknown>)[key];
      if (child && typeof child === 'object') stack.push(child);
    }
  }
  return false;
}

function typeReferenceName(annotation: t.Node | null | undefined): string | undefined {
  if (annotation?.type !== 'TSTypeAnnotation') return undefined;
  const type = annotation.typeAnnotation;
  if (type.type !== 'TSTypeReference') return undefined;
  const name = type.typeName;
  if (name.type === 'Identifier') return name.name;
  if (name.type === 'TSQualifiedName') return name.right.name;
  return undefined;
}

function setOnce<K, V>(map: Map<K, V>, key: K, value: V): void {
  if (!map.has(key)) map.set(key, value);
}

/** The top-level bindings of a module and the name its default export goes by. */
function collectBindings(program: t.Program): { bindings: Map<string, Binding>; defaultName: string } {
  const bindings = new Map<string, Binding>();
  let defaultName = 'default';
  const declare = (node: t.Node | null | undefined): void => {
    if (!node) return;
    switch (node.type) {
      case 'ImportDeclaration':
        for (const spec of node.specifiers) {
          const imported =
            spec.type === 'ImportDefaultSpecifier' ? 'default' : spec.type === 'ImportNamespaceSpecifier' ? '*' : (keyName(spec.imported) ?? 'default');
          setOnce(bindings, spec.local.name, { kind: 'import', source: node.source.value, imported, node: spec });
        }
        break;
      case 'VariableDeclaration':
        for (const declarator of node.declarations) {
          if (declarator.id.type === 'Identifier' && declarator.init) setOnce(bindings, declarator.id.name, { kind: 'expr', node: declarator.init });
        }
        break;
      case 'FunctionDeclaration':
        if (node.id) setOnce(bindings, node.id.name, { kind: 'function', node });
        break;
      case 'ExportNamedDeclaration':
        declare(node.declaration);
        if (!node.source) {
          for (const spec of node.specifiers) {
            if (spec.type !== 'ExportSpecifier') continue;
            const local = keyName(spec.local);
            const exported = keyName(spec.exported);
            if (local !== undefined && exported !== undefined && local !== exported) setOnce(bindings, exported, { kind: 'alias', name: local });
          }
        }
        break;
      case 'ExportDefaultDeclaration': {
        const declaration = node.declaration;
        if (declaration.type === 'Identifier') {
          defaultName = declaration.name;
        } else if ((declaration.type === 'FunctionDeclaration' || declaration.type === 'ClassDeclaration') && declaration.id) {
          defaultName = declaration.id.name;
          setOnce(bindings, declaration.id.name, declaration.type === 'FunctionDeclaration' ? { kind: 'function', node: declaration } : { kind: 'expr', node: declaration });
        } else if (declaration.type === 'FunctionDeclaration') {
          setOnce(bindings, 'default', { kind: 'function', node: declaration });
        } else if (!declaration.type.startsWith('TS')) {
          setOnce(bindings, 'default', { kind: 'expr', node: declaration });
        }
        break;
      }
      default:
        break;
    }
  };
  for (const statement of program.body) declare(statement);
  return { bindings, defaultName };
}

function stemOf(path: string): string {
  const bare = path.replace(SCRIPT_EXTENSION, '');
  if (bare === 'index') return bare;
  return bare.endsWith('/index') ? bare.slice(0, -'/index'.length) : bare;
}

/** "a/b" joined with "../c/./d" → "a/c/d"; undefined when it climbs above the top. */
function joinRelative(dir: string, source: string): string | undefined {
  const parts = dir === '' ? [] : dir.split('/');
  for (const segment of source.split('/')) {
    if (segment === '.' || segment === '') continue;
    if (segment === '..') {
      if (parts.length === 0) return undefined;
      parts.pop();
    } else {
      parts.push(segment);
    }
  }
  return parts.join('/');
}

export class SourceIndex {
  readonly files: ParsedFile[] = [];
  parsed = 0;
  parseErrors = 0;
  /** Clients met, keyed by file, line, kind and evidence. */
  readonly clients = new Map<string, ClientRecord>();
  /** Environment variables met: the first place of each name. */
  readonly envRefs = new Map<string, EnvReference>();
  /** Evaluation steps taken and allowed; past the allowance every value is opaque. */
  steps = 0;
  readonly budget: number;
  /** The step count at which evaluation stops: the budget, or less while one file is walked. */
  private limit: number;

  private readonly stems = new Map<string, ParsedFile>();
  /** Every stem and every tail of one at a "/": the shortest stem ending so. */
  private readonly tails = new Map<string, string>();
  private readonly resolved = new Map<string, ParsedFile | null>();
  private topNesting = 0;
  private typeFields: Map<string, string[]> | undefined;

  constructor(files: readonly FileEntry[], options: { budget?: number; onFile?: () => void } = {}) {
    for (const entry of files) {
      if (isSourceFile(entry.path)) this.add(entry);
      options.onFile?.();
    }
    this.budget = options.budget ?? BASE_BUDGET + FILE_BUDGET * this.files.length;
    this.limit = this.budget;
    // An index file stands for its folder, but a file of the folder's name wins.
    for (const file of this.files) {
      const stem = stemOf(file.path);
      const held = this.stems.get(stem);
      if (!held || (/\/?index\.[^/]+$/.test(held.path) && !/\/?index\.[^/]+$/.test(file.path))) this.stems.set(stem, file);
    }
    for (const stem of this.stems.keys()) {
      for (let at = -1; at !== -1 || stem.length > 0; ) {
        const tail = stem.slice(at + 1);
        const held = this.tails.get(tail);
        if (held === undefined || stem.length < held.length) this.tails.set(tail, stem);
        at = stem.indexOf('/', at + 1);
        if (at < 0) break;
      }
    }
  }

  private add(entry: FileEntry): void {
    let ast: t.File;
    try {
      ast = parseSource(entry.path, entry.text);
    } catch {
      this.parseErrors++;
      return;
    }
    this.parsed++;
    const slash = entry.path.lastIndexOf('/');
    const { bindings, defaultName } = collectBindings(ast.program);
    const file = {
      path: entry.path,
      dir: slash < 0 ? '' : entry.path.slice(0, slash),
      text: entry.text,
      ast,
      bindings,
      defaultName,
      memo: new Map(),
      busy: new Set(),
    } as Omit<ParsedFile, 'scope'> as ParsedFile;
    file.scope = { file, vars: new Map(), lazy: new Map(), parent: null, isModule: true, types: new Map() };
    this.files.push(file);
  }

  /** True once the evaluation allowance (of the analysis, or of the file being walked) is spent. */
  get exhausted(): boolean {
    return this.steps > this.limit;
  }

  /** Runs the walk of one file with at most `WALK_BUDGET` further steps. */
  withFileAllowance(run: () => void): void {
    this.limit = Math.min(this.budget, this.steps + WALK_BUDGET);
    try {
      run();
    } finally {
      this.limit = this.budget;
    }
  }

  /** Counts work done outside evaluation (walking function bodies) against the allowance. */
  spend(steps: number): void {
    this.steps += steps;
  }

  resolveImport(file: ParsedFile, source: string): ParsedFile | undefined {
    const cacheKey = `${file.dir}\u0000${source}`;
    const cached = this.resolved.get(cacheKey);
    if (cached !== undefined) return cached ?? undefined;
    const found = this.resolveUncached(file, source);
    this.resolved.set(cacheKey, found ?? null);
    return found;
  }

  private resolveUncached(file: ParsedFile, source: string): ParsedFile | undefined {
    if (source.startsWith('.')) {
      const joined = joinRelative(file.dir, source);
      if (joined === undefined) return undefined;
      const bare = joined.replace(SCRIPT_EXTENSION, '');
      return this.stems.get(bare) ?? (bare.endsWith('/index') ? this.stems.get(bare.slice(0, -'/index'.length)) : undefined);
    }
    if (!source.includes('/')) return undefined;
    const segments = source.replace(SCRIPT_EXTENSION, '').split('/');
    for (let drop = 1; drop < segments.length; drop++) {
      let suffix = segments.slice(drop).join('/');
      if (suffix.endsWith('/index')) suffix = suffix.slice(0, -'/index'.length);
      if (suffix === '') continue;
      const stem = this.tails.get(suffix);
      if (stem !== undefined) return this.stems.get(stem);
    }
    return undefined;
  }

  /** Records an environment variable (its first place) and answers the reference. */
  envReference(name: string, file: ParsedFile, node: t.Node): OpaqueValue {
    setOnce(this.envRefs, name, { file: file.path, line: lineOf(file, node), evidence: evidenceOf(file, node) });
    return opaque(name, { env: true });
  }

  private importValue(file: ParsedFile, binding: Extract<Binding, { kind: 'import' }>): ScanValue {
    const { source, imported } = binding;
    if (ENV_PACKAGES.has(source)) {
      return imported === 'default' || imported === '*' ? { kind: 'external', name: source } : this.envReference(imported, file, binding.node);
    }
    const target = this.resolveImport(file, source);
    if (target) {
      if (imported === '*') return { kind: 'module', file: target };
      return this.evalTop(target, imported === 'default' ? target.defaultName : imported);
    }
    if (imported === 'default' || imported === '*') return { kind: 'external', name: source };
    return { kind: 'external', name: `${source}#${imported}` };
  }

  /** A file's top-level value of a name, worked out once. */
  evalTop(file: ParsedFile, name: string): ScanValue {
    const memo = file.memo.get(name);
    if (memo) return memo;
    const binding = file.bindings.get(name);
    if (!binding || file.busy.has(name) || this.topNesting >= MAX_TOP_NESTING) return opaque(name);
    file.busy.add(name);
    this.topNesting++;
    let value: ScanValue;
    try {
      switch (binding.kind) {
        case 'import':
          value = this.importValue(file, binding);
          break;
        case 'function':
          value = { kind: 'function', node: binding.node, file, scope: file.scope };
          break;
        case 'alias':
          value = this.evalTop(file, binding.name);
          break;
        case 'expr':
          value = this.evaluate(binding.node, file.scope, 0);
          break;
      }
    } finally {
      this.topNesting--;
      file.busy.delete(name);
    }
    file.memo.set(name, value);
    return value;
  }

  lookup(name: string, scope: Scope, depth: number): ScanValue {
    for (let current: Scope | null = scope; current; current = current.parent) {
      const bound = current.vars.get(name);
      if (bound) return bound;
      const lazy = current.lazy.get(name);
      if (lazy) {
        current.lazy.delete(name);
        current.vars.set(name, opaque(name));
        let value = this.evaluate(lazy.init, current, depth + 1);
        if (lazy.key !== undefined) value = this.member(value, lazy.key, lazy.init, current.file);
        if (lazy.def && value.kind === 'opaque' && !value.env) value = this.evaluate(lazy.def, current, depth + 1);
        current.vars.set(name, value);
        return value;
      }
      if (current.isModule) return this.evalTop(current.file, name);
    }
    return opaque(name);
  }

  member(value: ScanValue, key: string, node: t.Node, file: ParsedFile): ScanValue {
    switch (value.kind) {
      case 'object':
        return value.p.get(key) ?? opaque(key);
      case 'module':
        return this.evalTop(value.file, key);
      case 'external':
        return value.name === 'react-native-config' ? this.envReference(key, file, node) : opaque(key);
      default:
        return opaque(key);
    }
  }

  /** A scope for a call of (or a walk through) a function, its parameters bound to the arguments. */
  makeScope(fn: FunctionNode, file: ParsedFile, parent: Scope, args: readonly ScanValue[]): Scope {
    const scope: Scope = { file, vars: new Map(), lazy: new Map(), parent, isModule: false, types: new Map() };
    fn.params.forEach((raw, index) => {
      const param = raw.type === 'TSParameterProperty' ? raw.parameter : raw;
      const arg = args[index];
      this.bindParameter(scope, param, arg);
    });
    if (fn.body.type === 'BlockStatement') this.declareLazily(scope, bodyStatements(fn.body));
    return scope;
  }

  private bindParameter(scope: Scope, param: t.Node, arg: ScanValue | undefined): void {
    const setParam = (id: t.Identifier, value: ScanValue | undefined) => {
      scope.vars.set(id.name, value ?? opaque(id.name, { param: true }));
      const type = typeReferenceName(id.typeAnnotation);
      if (type !== undefined) scope.types.set(id.name, type);
    };
    switch (param.type) {
      case 'Identifier':
        setParam(param, arg);
        break;
      case 'AssignmentPattern':
        if (param.left.type === 'Identifier') {
          setParam(param.left, arg ?? this.evaluate(param.right, scope, DEFAULT_DEPTH));
        } else {
          this.bindParameter(scope, param.left, arg ?? this.evaluate(param.right, scope, DEFAULT_DEPTH));
        }
        break;
      case 'ObjectPattern':
        for (const prop of param.properties) {
          if (prop.type === 'RestElement') {
            if (prop.argument.type === 'Identifier') setParam(prop.argument, undefined);
            continue;
          }
          const key = prop.computed ? undefined : keyName(prop.key);
          let target = prop.value as t.Node;
          let fallback: t.Node | undefined;
          if (target.type === 'AssignmentPattern') {
            fallback = target.right;
            target = target.left;
          }
          if (target.type !== 'Identifier') continue;
          let value: ScanValue | undefined;
          if (arg?.kind === 'object' && key !== undefined) value = arg.p.get(key);
          if (value === undefined && fallback && arg?.kind === 'object') value = this.evaluate(fallback, scope, DEFAULT_DEPTH);
          if (value === undefined && arg?.kind === 'object') value = opaque(key ?? target.name);
          scope.vars.set(target.name, value ?? opaque(target.name, { param: true }));
        }
        break;
      case 'RestElement':
        if (param.argument.type === 'Identifier') setParam(param.argument, undefined);
        break;
      case 'ArrayPattern':
        for (const element of param.elements) {
          const id = element?.type === 'AssignmentPattern' ? element.left : element;
          if (id?.type === 'Identifier') setParam(id, undefined);
        }
        break;
      default:
        break;
    }
  }

  /** Registers declarations met inside a function, to be worked out when first looked up. */
  declareLazily(scope: Scope, statements: readonly t.Node[]): void {
    for (const statement of statements) {
      if (statement.type === 'FunctionDeclaration') {
        if (statement.id && !scope.vars.has(statement.id.name) && !scope.lazy.has(statement.id.name)) {
          scope.vars.set(statement.id.name, { kind: 'function', node: statement, file: scope.file, scope });
        }
      } else if (statement.type === 'VariableDeclaration') {
        this.declareVariables(scope, statement);
      }
    }
  }

  declareVariables(scope: Scope, declaration: t.VariableDeclaration): void {
    const free = (name: string) => !scope.vars.has(name) && !scope.lazy.has(name);
    for (const declarator of declaration.declarations) {
      const init = declarator.init;
      if (!init) continue;
      const id = declarator.id;
      if (id.type === 'Identifier') {
        if (free(id.name)) scope.lazy.set(id.name, { init });
      } else if (id.type === 'ObjectPattern') {
        for (const prop of id.properties) {
          if (prop.type !== 'ObjectProperty' || prop.computed) continue;
          const key = keyName(prop.key);
          if (key === undefined) continue;
          const target = prop.value as t.Node;
          if (target.type === 'Identifier') {
            if (free(target.name)) scope.lazy.set(target.name, { init, key });
          } else if (target.type === 'AssignmentPattern' && target.left.type === 'Identifier') {
            if (free(target.left.name)) scope.lazy.set(target.left.name, { init, key, def: target.right });
          }
        }
      }
    }
  }

  /** Makes (or finds) the client a create call stands for. */
  makeClient(kind: ClientKind, configNode: t.Node | undefined, scope: Scope, call: t.Node, depth = 0): ScanValue {
    const file = scope.file;
    const line = lineOf(file, call);
    const evidence = evidenceOf(file, call);
    const key = `${file.path}\u0000${line}\u0000${kind}\u0000${evidence}`;
    const known = this.clients.get(key);
    if (known) return { kind: 'client', info: known };
    const config = configNode ? this.evaluate(configNode, scope, depth + 1) : emptyObject();
    const info: ClientRecord = { kind, name: kind, file: file.path, line, evidence, headers: new Map() };
    if (config.kind === 'object') {
      for (const name of ['baseURL', 'baseUrl', 'prefixUrl', 'url']) {
        const base = config.p.get(name);
        if (!base) continue;
        const text = textOf(base);
        if (text !== undefined) info.baseUrl = text;
        else if (base.kind === 'opaque' && base.env) info.baseUrl = `{{${base.name}}}`;
        break;
      }
      if (kind === 'rtk-query' && info.baseUrl === undefined) {
        const baseQuery = config.p.get('baseQuery');
        if (baseQuery?.kind === 'client' && baseQuery.info.baseUrl !== undefined) info.baseUrl = baseQuery.info.baseUrl;
      }
      const headers = config.p.get('headers');
      if (headers?.kind === 'object') {
        for (const [name, value] of headers.p) info.headers.set(name, textOf(value) ?? `{{${name}}}`);
      }
      const timeout = config.p.get('timeout');
      if (timeout?.kind === 'number') info.timeoutMs = timeout.v;
    }
    this.clients.set(key, info);
    return { kind: 'client', info };
  }

  /** The first top-level interface or object type alias of that name: its property names. */
  typeFieldsOf(name: string): string[] | undefined {
    if (!this.typeFields) {
      const fields = new Map<string, string[]>();
      for (const file of this.files) {
        for (const raw of file.ast.program.body) {
          const statement = raw.type === 'ExportNamedDeclaration' && raw.declaration ? raw.declaration : raw;
          if (statement.type === 'TSInterfaceDeclaration') {
            setOnce(fields, statement.id.name, propertyNames(statement.body.body));
          } else if (statement.type === 'TSTypeAliasDeclaration' && statement.typeAnnotation.type === 'TSTypeLiteral') {
            setOnce(fields, statement.id.name, propertyNames(statement.typeAnnotation.members));
          }
        }
      }
      this.typeFields = fields;
    }
    return this.typeFields.get(name);
  }

  evaluate(node: t.Node | null | undefined, scope: Scope, depth: number): ScanValue {
    if (!node) return opaque('value');
    if (++this.steps > this.limit) return opaque(nameOf(node));
    if (depth > MAX_DEPTH) return opaque('value');
    const d = depth + 1;
    switch (node.type) {
      case 'StringLiteral':
        return { kind: 'string', v: node.value };
      case 'NumericLiteral':
        return { kind: 'number', v: node.value };
      case 'BooleanLiteral':
        return { kind: 'boolean', v: node.value };
      case 'NullLiteral':
        return { kind: 'null' };
      case 'Identifier':
        return node.name === 'undefined' ? opaque('undefined') : this.lookup(node.name, scope, d);
      case 'TemplateLiteral':
        return this.template(node, scope, d);
      case 'MemberExpression':
      case 'OptionalMemberExpression':
        return this.memberExpression(node, scope, d);
      case 'ObjectExpression':
        return this.objectLiteral(node, scope, d);
      case 'ArrayExpression': {
        const items: ScanValue[] = [];
        for (const element of node.elements) {
          if (!element) items.push(opaque('item'));
          else if (element.type === 'SpreadElement') {
            const spread = this.evaluate(element.argument, scope, d);
            if (spread.kind === 'array') items.push(...spread.items);
            else items.push(opaque('item'));
          } else items.push(this.evaluate(element, scope, d));
        }
        return { kind: 'array', items };
      }
      case 'FunctionExpression':
      case 'ArrowFunctionExpression':
        return { kind: 'function', node, file: scope.file, scope };
      case 'ConditionalExpression':
        return this.conditional(this.evaluate(node.consequent, scope, d), this.evaluate(node.alternate, scope, d));
      case 'LogicalExpression':
        return this.logical(node, scope, d);
      case 'BinaryExpression':
        if (node.operator !== '+') return opaque('value');
        return this.concatenate(this.evaluate(node.left, scope, d), this.evaluate(node.right, scope, d));
      case 'CallExpression':
      case 'OptionalCallExpression':
        return this.call(node, scope, d);
      case 'NewExpression':
        if (node.callee.type === 'Identifier' && node.callee.name === 'FormData') return { kind: 'object', p: new Map(), form: true };
        return opaque(nameOf(node.callee));
      case 'AwaitExpression':
        return this.evaluate(node.argument, scope, d);
      case 'TSAsExpression':
      case 'TSSatisfiesExpression':
      case 'TSNonNullExpression':
      case 'TSTypeAssertion':
      case 'TSInstantiationExpression':
      case 'ParenthesizedExpression':
        return this.evaluate(node.expression, scope, d);
      case 'AssignmentExpression':
        return this.evaluate(node.right, scope, d);
      case 'SequenceExpression':
        return this.evaluate(node.expressions[node.expressions.length - 1], scope, d);
      default:
        return opaque(nameOf(node));
    }
  }

  private template(node: t.TemplateLiteral, scope: Scope, depth: number): ScanValue {
    let text = node.quasis[0]?.value.cooked ?? '';
    let approx = false;
    node.expressions.forEach((expression, index) => {
      if (text.length <= MAX_STRING) {
        const part = this.evaluate(expression, scope, depth);
        if (part.kind === 'string') {
          text += part.v;
          if (part.approx) approx = true;
        } else if (part.kind === 'number' || part.kind === 'boolean') {
          text += String(part.v);
        } else if (part.kind === 'opaque') {
          if (part.env) {
            text += `{{${part.name}}}`;
          } else if (text.endsWith('/') && !/[?&=]/.test(text)) {
            text += `:${part.name}`;
            approx = true;
          } else {
            text += `{{${part.name}}}`;
            if (part.param) approx = true;
          }
        } else {
          approx = true;
        }
      }
      text += node.quasis[index + 1]?.value.cooked ?? '';
    });
    return str(text, approx);
  }

  private memberExpression(node: t.MemberExpression | t.OptionalMemberExpression, scope: Scope, depth: number): ScanValue {
    const file = scope.file;
    let key: StringValue;
    if (node.computed) {
      const computed = this.evaluate(node.property, scope, depth);
      if (computed.kind !== 'string') return opaque('value');
      key = computed;
    } else {
      const name = node.property.type === 'PrivateName' ? node.property.id.name : keyName(node.property);
      if (name === undefined) return opaque('value');
      key = { kind: 'string', v: name };
    }
    if (isEnvObject(node.object)) return this.envReference(key.v, file, node);
    const object = this.evaluate(node.object, scope, depth);
    if (object.kind === 'opaque' && object.env) return opaque(key.v);
    const objects: ScanValue[] = object.kind === 'object' && object.alt ? [object, object.alt] : [object];
    const keys = key.alt !== undefined ? [key.v, key.alt] : [key.v];
    if (objects.length === 1 && keys.length === 1) return this.member(object, key.v, node, file);
    const results: ScanValue[] = [];
    for (const candidate of objects) for (const k of keys) results.push(this.member(candidate, k, node, file));
    const strings = results.filter((r): r is StringValue => r.kind === 'string');
    const first = strings[0];
    if (!first) return results[0]!;
    const other = strings.find((s) => s.v !== first.v);
    return other ? { ...first, approx: true, alt: other.v } : first;
  }

  private objectLiteral(node: t.ObjectExpression, scope: Scope, depth: number): ObjectValue {
    const p = new Map<string, ScanValue>();
    for (const prop of node.properties) {
      if (prop.type === 'SpreadElement') {
        const spread = this.evaluate(prop.argument, scope, depth);
        if (spread.kind === 'object') for (const [k, v] of spread.p) p.set(k, v);
        continue;
      }
      let key: string | undefined;
      if (prop.computed) key = textOf(this.evaluate(prop.key, scope, depth));
      else key = prop.key.type === 'PrivateName' ? undefined : keyName(prop.key);
      if (key === undefined) continue;
      if (prop.type === 'ObjectMethod') p.set(key, { kind: 'function', node: prop, file: scope.file, scope });
      else p.set(key, this.evaluate(prop.value, scope, depth));
    }
    return { kind: 'object', p };
  }

  private conditional(first: ScanValue, second: ScanValue): ScanValue {
    if (first.kind === 'string' && second.kind === 'string') {
      const out: StringValue = { ...first, approx: true };
      if (second.v !== first.v) out.alt = second.v;
      return out;
    }
    if (first.kind === 'object' && second.kind === 'object') return { ...first, alt: second };
    if (first.kind === 'string') return { ...first, approx: true };
    return first;
  }

  private logical(node: t.LogicalExpression, scope: Scope, depth: number): ScanValue {
    if (node.operator === '&&') return this.evaluate(node.right, scope, depth);
    const left = this.evaluate(node.left, scope, depth);
    if (left.kind === 'string') return left.v !== '' ? left : this.evaluate(node.right, scope, depth);
    if (left.kind === 'opaque' && left.env) {
      const right = this.evaluate(node.right, scope, depth);
      return right.kind === 'string' ? { ...right, approx: true } : right;
    }
    if (left.kind === 'null') return this.evaluate(node.right, scope, depth);
    return left;
  }

  private concatenate(left: ScanValue, right: ScanValue): ScanValue {
    const a = textOf(left);
    const b = textOf(right);
    if (a !== undefined && b !== undefined) {
      const approx = (left.kind === 'string' && left.approx === true) || (right.kind === 'string' && right.approx === true);
      if (a.length >= MAX_STRING) return str(a.slice(0, MAX_STRING), true);
      return str(a + b, approx);
    }
    if (left.kind === 'opaque') return left;
    if (right.kind === 'opaque') return right;
    return opaque('value');
  }

  private call(node: t.CallExpression | t.OptionalCallExpression, scope: Scope, depth: number): ScanValue {
    const callee = unwrap(node.callee);
    const args = node.arguments;
    const firstArg = args[0]?.type === 'SpreadElement' || args[0]?.type === 'ArgumentPlaceholder' ? undefined : args[0];
    const calleeName = nameOf(callee);
    if (callee.type === 'Identifier' && PASS_THROUGH.has(callee.name)) return this.evaluate(firstArg, scope, depth);
    const isMember = callee.type === 'MemberExpression' || callee.type === 'OptionalMemberExpression';
    if (isMember && !callee.computed && callee.object.type === 'Identifier' && callee.object.name === 'JSON' && calleeName === 'stringify') {
      return this.evaluate(firstArg, scope, depth);
    }
    if (isMember && STRING_METHODS.has(calleeName)) {
      const target = this.evaluate(callee.object, scope, depth);
      if (target.kind === 'string') return target;
    }
    if (isMember && calleeName === 'create') {
      const target = this.evaluate(callee.object, scope, depth);
      if (target.kind === 'external' && (target.name === 'axios' || target.name === 'ky')) return this.makeClient(target.name, firstArg, scope, node, depth);
    }
    if (calleeName === 'createApi') return this.makeClient('rtk-query', firstArg, scope, node, depth);
    if (calleeName === 'fetchBaseQuery') return this.makeClient('rtk-base', firstArg, scope, node, depth);
    if (calleeName === 'createClient' && args.length > 0 && this.isSupabaseImport(callee, scope, depth)) {
      return this.makeClient('supabase', firstArg, scope, node, depth);
    }
    const target = this.evaluate(callee, scope, depth);
    if (target.kind === 'function' && depth < CALL_DEPTH) {
      const returned = returnedExpression(target.node);
      if (returned !== undefined) {
        const values = args.map((arg) => (arg.type === 'SpreadElement' || arg.type === 'ArgumentPlaceholder' ? opaque('value') : this.evaluate(arg, scope, depth)));
        const inner = this.makeScope(target.node, target.file, target.scope, values);
        const result = this.evaluate(returned, inner, depth);
        const first = values[0];
        if (result.kind === 'opaque' && first && (first.kind === 'string' || first.kind === 'opaque')) return first;
        return result;
      }
    }
    if (URL_BUILDER.test(calleeName) && firstArg) {
      const first = this.evaluate(firstArg, scope, depth);
      if (first.kind === 'string') return first;
    }
    return opaque(calleeName);
  }

  /** A createClient callee that comes from a package whose name holds "supabase". */
  private isSupabaseImport(callee: t.Node, scope: Scope, depth: number): boolean {
    const direct = this.evaluate(callee, scope, depth);
    if (packageOf(direct)?.includes('supabase')) return true;
    if (callee.type === 'MemberExpression' || callee.type === 'OptionalMemberExpression') {
      return packageOf(this.evaluate(callee.object, scope, depth))?.includes('supabase') ?? false;
    }
    return false;
  }
}

/** process.env and import.meta.env. */
function isEnvObject(node: t.Node): boolean {
  if ((node.type !== 'MemberExpression' && node.type !== 'OptionalMemberExpression') || node.computed) return false;
  if (keyName(node.property) !== 'env') return false;
  const object = node.object;
  if (object.type === 'Identifier') return object.name === 'process';
  return object.type === 'MetaProperty' && object.meta.name === 'import' && object.property.name === 'meta';
}

function propertyNames(members: readonly t.Node[]): string[] {
  const names: string[] = [];
  for (const member of members) {
    if (member.type !== 'TSPropertySignature' || member.computed) continue;
    const name = keyName(member.key);
    if (name !== undefined) names.push(name);
  }
  return names;
}

export type { FunctionValue };
