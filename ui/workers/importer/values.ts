// The abstract values the source index works with, and the small helpers
// that make and read them. Member tables are Maps, never plain objects: the
// code under analysis chooses the names ("__proto__" included).
import type * as t from '@babel/types';

import type { ParsedFile, Scope } from './sourceIndex';

/** A string value never grows past this many UTF-16 code units. */
export const MAX_STRING = 16 * 1024;

export type ClientKind = 'axios' | 'ky' | 'rtk-query' | 'rtk-base' | 'supabase';

/** An HTTP client instance met in the source, recorded once per call site. */
export interface ClientRecord {
  kind: ClientKind;
  name: string;
  file: string;
  line: number;
  evidence: string;
  baseUrl?: string;
  headers: Map<string, string>;
  timeoutMs?: number;
}

export type FunctionNode =
  | t.FunctionDeclaration
  | t.FunctionExpression
  | t.ArrowFunctionExpression
  | t.ObjectMethod
  | t.ClassMethod
  | t.ClassPrivateMethod;

export interface StringValue {
  kind: 'string';
  v: string;
  approx?: boolean;
  alt?: string;
}
export interface ObjectValue {
  kind: 'object';
  p: Map<string, ScanValue>;
  form?: boolean;
  alt?: ObjectValue;
}
export interface OpaqueValue {
  kind: 'opaque';
  name: string;
  env?: boolean;
  param?: boolean;
}
export interface FunctionValue {
  kind: 'function';
  node: FunctionNode;
  file: ParsedFile;
  scope: Scope;
}

export type ScanValue =
  | StringValue
  | { kind: 'number'; v: number }
  | { kind: 'boolean'; v: boolean }
  | { kind: 'null' }
  | ObjectValue
  | { kind: 'array'; items: ScanValue[] }
  | FunctionValue
  | { kind: 'module'; file: ParsedFile }
  | { kind: 'external'; name: string }
  | OpaqueValue
  | { kind: 'client'; info: ClientRecord };

export function opaque(name: string, extra?: { env?: boolean; param?: boolean }): OpaqueValue {
  return extra ? { kind: 'opaque', name, ...extra } : { kind: 'opaque', name };
}

/**
 * A string value; text past the length cap is dropped and the value marked
 * approximate.
 */
export function str(v: string, approx = false): StringValue {
  if (v.length > MAX_STRING) return { kind: 'string', v: v.slice(0, MAX_STRING), approx: true };
  return approx ? { kind: 'string', v, approx: true } : { kind: 'string', v };
}

export function emptyObject(): ObjectValue {
  return { kind: 'object', p: new Map() };
}

/** The text of a value: a string's text or a number in decimal. */
export function textOf(value: ScanValue | undefined): string | undefined {
  if (!value) return undefined;
  if (value.kind === 'string') return value.v;
  if (value.kind === 'number') return String(value.v);
  return undefined;
}

export function isOpaque(value: ScanValue | undefined): value is OpaqueValue {
  return value?.kind === 'opaque';
}

/** A member of an object value, or undefined when it has none. */
export function memberOf(value: ScanValue | undefined, key: string): ScanValue | undefined {
  return value?.kind === 'object' ? value.p.get(key) : undefined;
}

/** The package part of an external value's name. */
export function packageOf(value: ScanValue | undefined): string | undefined {
  if (value?.kind !== 'external') return undefined;
  const hash = value.name.indexOf('#');
  return hash < 0 ? value.name : value.name.slice(0, hash);
}
