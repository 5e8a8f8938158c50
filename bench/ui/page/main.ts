// Timings of the request-execution functions on large inputs, each beside a
// reference measured in the same page. The driver calls `runBench()`.
import { makeVariableScope, maskBodyText, maskSecrets, MASK } from '../../../ui/execution';
import type { VariableRow } from '../../../ui/shell/documents';

const MiB = 1024 * 1024;

const collect = (globalThis as unknown as { gc?: () => void }).gc ?? (() => {});

/**
 * The best time of each function over `runs` rounds after three warm-up
 * rounds (the first calls on inputs of a new size pay for growing the heap).
 * The functions take turns within a round, with a garbage collection before
 * each call, so that each one meets the same state of the machine and of the
 * heap as the others, and no call pays for the garbage of another.
 */
function timeEach(fns: (() => unknown)[], runs = 21): number[] {
  for (let i = 0; i < 3; i++) for (const fn of fns) fn();
  const best = fns.map(() => Number.POSITIVE_INFINITY);
  for (let i = 0; i < runs; i++) {
    fns.forEach((fn, k) => {
      collect();
      const start = performance.now();
      fn();
      best[k] = Math.min(best[k] as number, performance.now() - start);
    });
  }
  return best;
}

/** The text as one flat string, as the editors hand it over, rather than a concatenation still to be joined. */
function flat(text: string): string {
  text.indexOf('\u0000');
  return text;
}

/** 200 variables: 150 plain, then three tiers each referring to the one below. */
function variables(): VariableRow[] {
  const rows: VariableRow[] = [];
  for (let i = 0; i < 200; i++) {
    let value = `value-${i}-${'x'.repeat(12)}`;
    if (i >= 150 && i < 180) value = `a{{v${i - 150}}}b`;
    else if (i >= 180 && i < 190) value = `{{v${i - 30}}}-{{v${i - 179}}}`;
    else if (i >= 190) value = `{{v${i - 10}}}/{{v${i - 39}}}`;
    rows.push({ key: `v${i}`, value, enabled: true });
  }
  return rows;
}

/** A JSON text of about `mib` MiB holding one reference per 1 KiB record. */
function templateText(mib: number): string {
  const records: string[] = [];
  const count = Math.round((mib * MiB) / 1049);
  const filler = 'lorem ipsum dolor sit amet '.repeat(36).slice(0, 960);
  for (let i = 0; i < count; i++) {
    const name = i % 7 === 0 ? ` v${(i * 13) % 200} ` : `v${(i * 13) % 200}`;
    records.push(`{"id":${i},"ref":"{{${name}}}","text":"${filler}"}`);
  }
  return flat(`[${records.join(',')}]`);
}

function secretsOf(count: number, seed: string): string[] {
  return Array.from({ length: count }, (_, i) => `${seed}-${i}-${'k'.repeat(6 + ((i * 7) % 30))}`);
}

/** About `mib` MiB of JSON records, some with sensitive members, holding the secrets here and there. */
function bodyText(mib: number, secrets: string[]): string {
  const records: string[] = [];
  let size = 2;
  for (let i = 0; size < mib * MiB; i++) {
    const secret = secrets[i % secrets.length] as string;
    const record = JSON.stringify({
      id: i,
      name: `user ${i}`,
      password: i % 5 === 0 ? secret : `pw-${i}`,
      nested: { token: `tok-${i}`, note: i % 3 === 0 ? `see ${secret} here` : 'plain note text', list: [1, 2, 3] },
      description: 'the quick brown fox jumps over the lazy dog '.repeat(4),
    });
    records.push(record);
    size += record.length + 1;
  }
  return flat(`[${records.join(',')}]`);
}

/** About `mib` MiB of log-like text with the secrets every few lines. */
function plainText(mib: number, secrets: string[]): string {
  const lines: string[] = [];
  let size = 0;
  for (let i = 0; size < mib * MiB; i++) {
    const line =
      i % 4 === 0
        ? `${i} GET /api/items?token=${secrets[i % secrets.length]}&page=${i} 200 OK`
        : `${i} the quick brown fox jumps over the lazy dog, again and again and again`;
    lines.push(line);
    size += line.length + 1;
  }
  return flat(lines.join('\n'));
}

export interface BenchResult {
  name: string;
  ms: number;
  referenceName: string;
  referenceMs: number;
  /** What the figure should meet, as text. */
  target: string;
  check?: string;
}

function runBench(): BenchResult[] {
  const rows = variables();
  const out: BenchResult[] = [];

  const t10 = templateText(10);
  const t20 = templateText(20);
  const resolveOk = (() => {
    const check = makeVariableScope({ environment: rows }).resolve(t10);
    return check.missing.length === 0 && check.cyclic.length === 0 && !check.value.includes('{{');
  })();
  const [parse10, resolve10, resolve20] = timeEach([
    () => JSON.parse(t10),
    () => makeVariableScope({ environment: rows }).resolve(t10),
    () => makeVariableScope({ environment: rows }).resolve(t20),
  ]) as [number, number, number];
  out.push({
    name: `resolve 10 MiB, ${(t10.match(/\{\{/g) ?? []).length} references`,
    ms: resolve10,
    referenceName: 'JSON.parse of the same text',
    referenceMs: parse10,
    target: 'at most 100 ms',
    check: resolveOk ? 'every reference resolved' : 'FAILED to resolve',
  });
  out.push({
    name: 'resolve 20 MiB',
    ms: resolve20,
    referenceName: 'resolve 10 MiB',
    referenceMs: resolve10,
    target: 'ratio at most 2.2',
  });

  const bodySecrets = secretsOf(10, 'body');
  const body = bodyText(5, bodySecrets);
  const masked = maskBodyText(body, bodySecrets);
  const bodyOk = bodySecrets.every((s) => !masked.includes(s)) && masked.includes(MASK);
  const [maskBody, reformat] = timeEach([
    () => maskBodyText(body, bodySecrets),
    () => JSON.stringify(JSON.parse(body), null, 2),
  ]) as [number, number];
  out.push({
    name: 'maskBodyText 5 MiB JSON, 10 secrets',
    ms: maskBody,
    referenceName: 'JSON.parse + JSON.stringify(…, null, 2)',
    referenceMs: reformat,
    target: 'ratio at most 3',
    check: bodyOk ? 'every secret masked' : 'FAILED to mask',
  });

  const textSecrets = secretsOf(20, 'text');
  const text = plainText(10, textSecrets);
  const maskedText = maskSecrets(text, textSecrets);
  const textOk = textSecrets.every((s) => !maskedText.includes(s));
  const [maskText, upper] = timeEach([() => maskSecrets(text, textSecrets), () => text.toUpperCase()]) as [number, number];
  out.push({
    name: 'maskSecrets 10 MiB text, 20 secrets',
    ms: maskText,
    referenceName: 'toUpperCase of the same text',
    referenceMs: upper,
    target: 'at most 150 ms',
    check: textOk ? 'every secret masked' : 'FAILED to mask',
  });
  return out;
}

(globalThis as unknown as { runBench: typeof runBench }).runBench = runBench;
document.title = 'ready';
