// A small JSON Schema checker for response assertions and change evidence.
// It knows the keywords users write most and says so plainly when a schema
// uses one it does not know, rather than passing it silently. References are
// followed inside the schema only; nothing is ever fetched.

/** Errors collected before the checker stops descending. */
export const MAX_SCHEMA_ERRORS = 20;
/** Schemas nest at most this deep. */
export const MAX_SCHEMA_DEPTH = 32;

const UNSUPPORTED = [
  'patternProperties',
  'propertyNames',
  'dependentRequired',
  'dependentSchemas',
  'if',
  'minProperties',
  'maxProperties',
  'contains',
  'prefixItems',
  'unevaluatedProperties',
  'unevaluatedItems',
];

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
type Schema = Record<string, unknown>;

/** An instance path, written out only when an error needs it. */
type Path = { parent: Path; key: string | number } | null;

function pathText(path: Path): string {
  if (path === null) return '$';
  const base = pathText(path.parent);
  return typeof path.key === 'number' ? `${base}[${path.key}]` : `${base}.${path.key}`;
}

/** The unsupported keywords a schema object uses, found once per schema object. */
const unsupportedOf = new WeakMap<Schema, string[]>();

function unsupportedKeywords(s: Schema): string[] {
  let found = unsupportedOf.get(s);
  if (!found) {
    found = UNSUPPORTED.filter((keyword) => Object.hasOwn(s, keyword));
    unsupportedOf.set(s, found);
  }
  return found;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function kindOf(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  if (typeof value === 'number' && Number.isInteger(value)) return 'integer';
  return typeof value;
}

function hasType(value: unknown, name: unknown): boolean {
  switch (name) {
    case 'null':
      return value === null;
    case 'array':
      return Array.isArray(value);
    case 'object':
      return isObject(value);
    case 'integer':
      return typeof value === 'number' && Number.isInteger(value);
    case 'number':
      return typeof value === 'number';
    case 'string':
      return typeof value === 'string';
    case 'boolean':
      return typeof value === 'boolean';
    default:
      return false;
  }
}

function jsonText(value: unknown): string {
  return JSON.stringify(value) ?? 'undefined';
}

/** Follows a local reference ("#", then a JSON Pointer) into the root schema. */
function resolveRef(root: unknown, ref: string): { found: boolean; target?: unknown } {
  if (!ref.startsWith('#')) return { found: false };
  let target: unknown = root;
  for (const raw of ref.slice(1).split('/')) {
    if (raw === '') continue;
    const part = raw.replace(/~1/g, '/').replace(/~0/g, '~');
    if (Array.isArray(target) && /^\d+$/.test(part) && Number(part) < target.length) {
      target = target[Number(part)];
    } else if (isObject(target) && Object.hasOwn(target, part)) {
      target = target[part];
    } else {
      return { found: false };
    }
  }
  return { found: true, target };
}

/** Compiled patterns (null: does not compile), kept for the values that follow. */
const patterns = new Map<string, RegExp | null>();

function patternMatches(pattern: string, text: string): boolean {
  let regExp = patterns.get(pattern);
  if (regExp === undefined) {
    try {
      regExp = new RegExp(pattern);
    } catch {
      regExp = null;
    }
    if (patterns.size >= 256) patterns.clear();
    patterns.set(pattern, regExp);
  }
  // A pattern that does not compile is no reason to fail the value.
  return regExp === null || regExp.test(text);
}

class Checker {
  readonly errors: string[] = [];

  constructor(private readonly root: unknown) {}

  private add(text: string): void {
    this.errors.push(text);
  }

  /** Whether the value passes the schema, tried apart from the errors being collected. */
  private accepts(value: unknown, schema: unknown, path: Path, depth: number): boolean {
    const trial = new Checker(this.root);
    trial.check(value, schema, path, depth);
    return trial.errors.length === 0;
  }

  check(value: unknown, schema: unknown, at: Path, depth: number): void {
    if (this.errors.length >= MAX_SCHEMA_ERRORS) return;
    if (depth > MAX_SCHEMA_DEPTH) {
      this.add(`${pathText(at)}: schema nests too deeply`);
      return;
    }
    if (schema === true || schema === undefined) return;
    if (schema === false) {
      this.add(`${pathText(at)}: not allowed by the schema`);
      return;
    }
    if (!isObject(schema)) return;
    const s: Schema = schema;
    let written: string | undefined;
    const p = () => (written ??= pathText(at));

    if (typeof s.$ref === 'string') {
      const { found, target } = resolveRef(this.root, s.$ref);
      if (!found) this.add(`${p()}: unresolved $ref ${s.$ref}`);
      else this.check(value, target, at, depth + 1);
      return;
    }

    for (const keyword of unsupportedKeywords(s)) {
      this.add(`${p()}: schema keyword "${keyword}" isn't supported, so this check can't pass`);
    }

    if (Array.isArray(s.allOf)) {
      for (const sub of s.allOf) this.check(value, sub, at, depth + 1);
    }
    if (Array.isArray(s.anyOf) && !s.anyOf.some((sub) => this.accepts(value, sub, at, depth + 1))) {
      this.add(`${p()}: matches none of anyOf`);
    }
    if (Array.isArray(s.oneOf)) {
      const count = s.oneOf.filter((sub) => this.accepts(value, sub, at, depth + 1)).length;
      if (count !== 1) this.add(`${p()}: must match exactly one of oneOf (matches ${count})`);
    }
    if (s.not !== undefined && this.accepts(value, s.not, at, depth + 1)) {
      this.add(`${p()}: must not match the "not" schema`);
    }

    if (s.nullable === true && value === null) return;
    if (s.type !== undefined) {
      const matches = Array.isArray(s.type) ? s.type.some((name) => hasType(value, name)) : hasType(value, s.type);
      if (!matches) {
        const names = Array.isArray(s.type) ? s.type : [s.type];
        this.add(`${p()}: expected ${names.map(String).join(' or ')}, got ${kindOf(value)}`);
        return;
      }
    }

    if (Array.isArray(s.enum)) {
      const text = jsonText(value);
      if (!s.enum.some((member) => jsonText(member) === text)) this.add(`${p()}: must be one of ${jsonText(s.enum)}`);
    }
    if (Object.hasOwn(s, 'const') && jsonText(s.const) !== jsonText(value)) {
      this.add(`${p()}: must equal ${jsonText(s.const)}`);
    }

    if (typeof value === 'number') this.checkNumber(value, s, p);
    if (typeof value === 'string') this.checkString(value, s, p);
    if (Array.isArray(value)) this.checkArray(value, s, at, p, depth);
    if (isObject(value)) this.checkObject(value, s, at, p, depth);
  }

  private checkNumber(value: number, s: Schema, p: () => string): void {
    if (typeof s.minimum === 'number' && value < s.minimum) this.add(`${p()}: must be at least ${s.minimum}`);
    if (typeof s.maximum === 'number' && value > s.maximum) this.add(`${p()}: must be at most ${s.maximum}`);
    const low = s.exclusiveMinimum === true ? s.minimum : s.exclusiveMinimum;
    if (typeof low === 'number' && value <= low) this.add(`${p()}: must be greater than ${low}`);
    const high = s.exclusiveMaximum === true ? s.maximum : s.exclusiveMaximum;
    if (typeof high === 'number' && value >= high) this.add(`${p()}: must be less than ${high}`);
    if (typeof s.multipleOf === 'number' && s.multipleOf > 0) {
      const ratio = value / s.multipleOf;
      if (Math.abs(ratio - Math.round(ratio)) > 1e-9) this.add(`${p()}: must be a multiple of ${s.multipleOf}`);
    }
  }

  private checkString(value: string, s: Schema, p: () => string): void {
    // Lengths count UTF-16 code units.
    if (typeof s.minLength === 'number' && value.length < s.minLength) {
      this.add(`${p()}: must be at least ${s.minLength} characters`);
    }
    if (typeof s.maxLength === 'number' && value.length > s.maxLength) {
      this.add(`${p()}: must be at most ${s.maxLength} characters`);
    }
    if (typeof s.pattern === 'string' && !patternMatches(s.pattern, value)) {
      this.add(`${p()}: must match ${s.pattern}`);
    }
  }

  private checkArray(value: unknown[], s: Schema, at: Path, p: () => string, depth: number): void {
    if (typeof s.minItems === 'number' && value.length < s.minItems) this.add(`${p()}: needs at least ${s.minItems} items`);
    if (typeof s.maxItems === 'number' && value.length > s.maxItems) this.add(`${p()}: allows at most ${s.maxItems} items`);
    if (s.uniqueItems === true) {
      const seen = new Set<string>();
      for (const item of value) {
        const text = jsonText(item);
        if (seen.has(text)) {
          this.add(`${p()}: items must be unique`);
          break;
        }
        seen.add(text);
      }
    }
    if (Array.isArray(s.items)) {
      const count = Math.min(s.items.length, value.length);
      for (let i = 0; i < count; i++) this.check(value[i], s.items[i], { parent: at, key: i }, depth + 1);
    } else if (s.items !== undefined) {
      for (let i = 0; i < value.length; i++) this.check(value[i], s.items, { parent: at, key: i }, depth + 1);
    }
  }

  private checkObject(value: Record<string, unknown>, s: Schema, at: Path, p: () => string, depth: number): void {
    if (Array.isArray(s.required)) {
      for (const name of s.required) {
        if (typeof name === 'string' && !Object.hasOwn(value, name)) {
          this.add(`${p()}: missing required property "${name}"`);
        }
      }
    }
    const properties = isObject(s.properties) ? s.properties : {};
    for (const key of Object.keys(value)) {
      if (Object.hasOwn(properties, key)) {
        this.check(value[key], properties[key], { parent: at, key }, depth + 1);
      } else if (s.additionalProperties === false) {
        this.add(`${p()}: unexpected property "${key}"`);
      } else if (s.additionalProperties !== undefined) {
        this.check(value[key], s.additionalProperties, { parent: at, key }, depth + 1);
      }
    }
  }
}

/** The errors of a value against a schema; empty when the value conforms. */
export function checkJsonSchema(value: unknown, schema: unknown): string[] {
  const checker = new Checker(schema);
  checker.check(value as Json, schema, null, 0);
  return checker.errors;
}
