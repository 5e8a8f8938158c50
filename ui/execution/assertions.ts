// The declarative checks of a request: each assertion kind against a
// response, the test names shown for them, and the automatic test that flags
// an HTTP error status nobody asserted.
import type { Assertion } from '../shell/documents';
import { jsonPathSegments, headerValue } from './jsonPath';
import { checkJsonSchema } from './jsonSchema';
import type { TestRecord } from './sandbox';
import type { WireResponse } from './wire';

export type CheckOutcome = { passed: true } | { passed: false; reason: string };

export type Lookup = { found: true; value: unknown } | { found: false; reason: string };

/** Resolves a text with the run's scope (names not found count as missing for the run). */
export type Resolve = (text: string) => string;

const PASS: CheckOutcome = Object.freeze({ passed: true });
const fail = (reason: string): CheckOutcome => ({ passed: false, reason });

const NOT_JSON = Symbol('not JSON');

function parseJson(text: string): unknown {
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return NOT_JSON;
  }
}

/** A response body parsed at most once, however many checks read it. */
class BodyJson {
  private parsed: unknown;
  private done = false;

  constructor(readonly text: string) {}

  get value(): unknown {
    if (!this.done) {
      this.parsed = parseJson(this.text);
      this.done = true;
    }
    return this.parsed;
  }
}

const pathLabel = (path: string) => (path === '' ? '$' : path);

function walk(root: unknown, path: string): Lookup {
  if (root === NOT_JSON) return { found: false, reason: 'response body is not JSON' };
  let current = root;
  for (const segment of jsonPathSegments(path)) {
    const key = String(segment);
    if (current === null || typeof current !== 'object' || !Object.hasOwn(current, key)) {
      return { found: false, reason: `nothing at ${pathLabel(path)}` };
    }
    current = (current as Record<string, unknown>)[key];
  }
  return { found: true, value: current };
}

/** Walks a JSON path through the body; a null member counts as found. */
export function jsonPathLookup(bodyText: string, path: string): Lookup {
  return walk(parseJson(bodyText), path);
}

/** A number unchanged, or a text that is not blank and reads fully as a decimal number. */
export function readNumber(value: unknown): number | undefined {
  if (typeof value === 'number') return value;
  if (typeof value !== 'string') return undefined;
  const text = value.trim();
  if (!/^[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?$/.test(text)) return undefined;
  return Number(text);
}

/** Compact JSON of a value, cut to 77 characters and "..." beyond 80. */
export function displayValue(value: unknown): string {
  const text = JSON.stringify(value) ?? 'undefined';
  return text.length > 80 ? `${text.slice(0, 77)}...` : text;
}

/** Whether a JSON value equals an expected text. */
export function jsonEqualsText(value: unknown, expected: string): boolean {
  const trimmed = expected.trim();
  if (typeof value === 'number') return trimmed !== '' && readNumber(trimmed) === value;
  if (typeof value === 'boolean') return trimmed === String(value);
  if (typeof value === 'string') return value === expected;
  if (value === null) return trimmed === 'null';
  try {
    return JSON.stringify(JSON.parse(expected)) === JSON.stringify(value);
  } catch {
    return false;
  }
}

const STATUS_CODE = /^\d{3}$/;

function checkStatus(op: string, written: string, status: number): CheckOutcome {
  const value = written.trim();
  switch (op) {
    case 'notEquals':
      if (!STATUS_CODE.test(value)) return fail(`"${written}" isn't a status code`);
      return Number(value) !== status ? PASS : fail(`Expected anything but ${value}, got ${status}`);
    case 'range': {
      const hundred = /^([1-5])xx$/i.exec(value);
      const span = /^(\d{3})[ \t]*-[ \t]*(\d{3})$/.exec(value);
      let low: number;
      let high: number;
      if (hundred) {
        low = Number(hundred[1]) * 100;
        high = low + 99;
      } else if (span) {
        low = Number(span[1]);
        high = Number(span[2]);
      } else {
        return fail(`"${written}" isn't a status range (use 2xx or 200-299)`);
      }
      return status >= low && status <= high ? PASS : fail(`Expected ${written}, got ${status}`);
    }
    case 'oneOf': {
      const codes = written
        .split(',')
        .map((part) => part.trim())
        .filter((part) => part !== '');
      if (codes.length === 0 || !codes.every((code) => STATUS_CODE.test(code))) {
        return fail(`"${written}" isn't a list of status codes`);
      }
      return codes.some((code) => Number(code) === status)
        ? PASS
        : fail(`Expected one of ${codes.join(', ')}, got ${status}`);
    }
    default:
      if (!STATUS_CODE.test(value)) return fail(`"${written}" isn't a status code`);
      return Number(value) === status ? PASS : fail(`Expected ${value}, got ${status}`);
  }
}

function checkJsonValue(op: string, value: unknown, expected: string): CheckOutcome {
  switch (op) {
    case 'notEquals':
      return jsonEqualsText(value, expected)
        ? fail(`Expected a value other than ${expected}, got ${displayValue(value)}`)
        : PASS;
    case 'contains':
      if (typeof value === 'string') {
        return value.includes(expected) ? PASS : fail(`Expected ${displayValue(value)} to contain ${expected}`);
      }
      if (Array.isArray(value)) {
        return value.some((item) => jsonEqualsText(item, expected))
          ? PASS
          : fail(`Expected ${displayValue(value)} to contain ${expected}`);
      }
      return fail(`Expected a string or array, got ${displayValue(value)}`);
    case 'matches': {
      let pattern: RegExp;
      try {
        pattern = new RegExp(expected);
      } catch (err) {
        return fail(`Invalid regular expression: ${err instanceof Error ? err.message : String(err)}`);
      }
      const text = typeof value === 'string' ? value : (JSON.stringify(value) ?? 'undefined');
      return pattern.test(text) ? PASS : fail(`Expected ${displayValue(value)} to match /${expected}/`);
    }
    case 'greaterThan':
    case 'lessThan': {
      const found = readNumber(value);
      if (found === undefined) return fail(`Expected a number, got ${displayValue(value)}`);
      const limit = readNumber(expected);
      if (limit === undefined) return fail(`"${expected}" isn't a number`);
      const greater = op === 'greaterThan';
      const pass = greater ? found > limit : found < limit;
      return pass ? PASS : fail(`Expected ${String(value)} to be ${greater ? 'greater' : 'less'} than ${expected}`);
    }
    default:
      return jsonEqualsText(value, expected) ? PASS : fail(`Expected ${expected}, got ${displayValue(value)}`);
  }
}

function checkJsonLength(op: string, value: unknown, expected: string): CheckOutcome {
  if (!Array.isArray(value)) return fail(`Expected an array, got ${displayValue(value)}`);
  const n = readNumber(expected);
  if (n === undefined || !Number.isInteger(n)) return fail(`"${expected}" isn't a whole number`);
  const length = value.length;
  if (op === 'equals') return length === n ? PASS : fail(`Expected ${n} items, got ${length}`);
  if (op === 'atMost') return length <= n ? PASS : fail(`Expected at most ${n} items, got ${length}`);
  return length >= n ? PASS : fail(`Expected at least ${n} items, got ${length}`);
}

function checkSchema(schemaText: string, body: BodyJson): CheckOutcome {
  if (schemaText.trim() === '') return fail('Schema is empty');
  let schema: unknown;
  try {
    schema = JSON.parse(schemaText);
  } catch {
    return fail('Schema is not valid JSON');
  }
  if (body.value === NOT_JSON) return fail('response body is not JSON');
  const errors = checkJsonSchema(body.value, schema);
  if (errors.length === 0) return PASS;
  const shown = errors.slice(0, 3).join('; ');
  return fail(errors.length > 3 ? `${shown} (+${errors.length - 3} more)` : shown);
}

function evaluate(assertion: Assertion, response: WireResponse, resolve: Resolve, body: BodyJson): CheckOutcome {
  switch (assertion.kind) {
    case 'status':
      return checkStatus(assertion.op, resolve(assertion.value ?? ''), response.status);
    case 'responseTime': {
      const written = resolve(assertion.value ?? '');
      const limit = readNumber(written);
      if (limit === undefined) return fail(`"${written}" isn't a number of milliseconds`);
      const total = response.timing.totalMs;
      return total < limit ? PASS : fail(`Took ${Math.round(total)} ms`);
    }
    case 'jsonExists': {
      const lookup = walk(body.value, assertion.path ?? '');
      if (lookup.found === (assertion.exists !== false)) return PASS;
      return lookup.found ? fail(`${pathLabel(assertion.path ?? '')} is present`) : fail(lookup.reason);
    }
    case 'jsonValue': {
      const expected = resolve(assertion.value ?? '');
      const lookup = walk(body.value, assertion.path ?? '');
      return lookup.found ? checkJsonValue(assertion.op, lookup.value, expected) : fail(lookup.reason);
    }
    case 'jsonLength': {
      const expected = resolve(assertion.value ?? '');
      const lookup = walk(body.value, assertion.path ?? '');
      return lookup.found ? checkJsonLength(assertion.op, lookup.value, expected) : fail(lookup.reason);
    }
    case 'header': {
      const name = assertion.name ?? '';
      if (name.trim() === '') return fail('Header name is empty');
      const found = headerValue(response.headers, name.trim());
      if (found === undefined) return fail(`Header ${name} is missing`);
      if (assertion.op === 'exists') return PASS;
      const expected = resolve(assertion.value ?? '');
      if (assertion.op === 'contains') {
        return found.includes(expected) ? PASS : fail(`Expected ${JSON.stringify(found)} to contain ${expected}`);
      }
      return found === expected ? PASS : fail(`Expected ${expected}, got ${JSON.stringify(found)}`);
    }
    case 'bodyContains': {
      const expected = resolve(assertion.value ?? '');
      return body.text.includes(expected) ? PASS : fail(`Body doesn't contain ${expected}`);
    }
    case 'jsonSchema':
      return checkSchema(assertion.schema ?? '', body);
    default:
      return fail(`Unknown assertion kind ${JSON.stringify((assertion as { kind?: unknown }).kind)}`);
  }
}

/** The outcome of one assertion against a response. */
export function runAssertion(assertion: Assertion, response: WireResponse, resolve: Resolve): CheckOutcome {
  return evaluate(assertion, response, resolve, new BodyJson(response.bodyText ?? ''));
}

const VALUE_WORDS: Record<string, string> = {
  equals: 'equals',
  notEquals: 'does not equal',
  contains: 'contains',
  matches: 'matches',
  greaterThan: 'is greater than',
  lessThan: 'is less than',
};

const LENGTH_WORDS: Record<string, string> = {
  equals: 'length equals',
  atLeast: 'length is at least',
  atMost: 'length is at most',
};

/** The test name shown for an assertion (values and paths as written). */
export function assertionName(assertion: Assertion): string {
  switch (assertion.kind) {
    case 'status':
      if (assertion.op === 'notEquals') return `Status is not ${assertion.value}`;
      if (assertion.op === 'oneOf') return `Status is one of ${assertion.value}`;
      return `Status is ${assertion.value}`;
    case 'responseTime':
      return `Response time is under ${assertion.value} ms`;
    case 'jsonExists':
      return `${pathLabel(assertion.path)} ${assertion.exists === false ? 'does not exist' : 'exists'}`;
    case 'jsonValue':
      return `${pathLabel(assertion.path)} ${VALUE_WORDS[assertion.op] ?? VALUE_WORDS.equals} ${assertion.value}`;
    case 'jsonLength':
      return `${pathLabel(assertion.path)} ${LENGTH_WORDS[assertion.op] ?? LENGTH_WORDS.atLeast} ${assertion.value}`;
    case 'header':
      if (assertion.op === 'equals') return `Header ${assertion.name} equals ${assertion.value}`;
      if (assertion.op === 'contains') return `Header ${assertion.name} contains ${assertion.value}`;
      return `Header ${assertion.name} exists`;
    case 'bodyContains':
      return `Body contains ${assertion.value}`;
    case 'jsonSchema':
      return 'Body matches JSON schema';
    default:
      return String((assertion as { kind?: unknown }).kind);
  }
}

/** The test records of the enabled assertions, in order. */
export function runAssertions(assertions: readonly Assertion[] | undefined, response: WireResponse, resolve: Resolve): TestRecord[] {
  const tests: TestRecord[] = [];
  const body = new BodyJson(response.bodyText ?? '');
  for (const assertion of assertions ?? []) {
    if (!assertion.enabled) continue;
    const outcome = evaluate(assertion, response, resolve, body);
    tests.push(
      outcome.passed
        ? { name: assertionName(assertion), passed: true }
        : { name: assertionName(assertion), passed: false, error: outcome.reason },
    );
  }
  return tests;
}

/** The failing automatic test for an error status that no status assertion expects; undefined otherwise. */
export function statusNotErrorTest(
  assertions: readonly Assertion[] | undefined,
  response: WireResponse,
  resolve: Resolve,
): TestRecord | undefined {
  if (response.status < 400) return undefined;
  const expected = (assertions ?? []).some(
    (a) => a.enabled && a.kind === 'status' && a.op !== 'notEquals' && runAssertion(a, response, resolve).passed,
  );
  if (expected) return undefined;
  const status = response.statusText === '' ? `${response.status}` : `${response.status} ${response.statusText}`;
  return {
    name: 'Status is not an HTTP error',
    passed: false,
    error: `Got ${status}. If this status is expected, add a status assertion for it.`,
  };
}
