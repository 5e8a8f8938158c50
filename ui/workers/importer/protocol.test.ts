import { analysisReceiver, answerAnalysis, type AnalysisMessage, type AnalysisRequest } from './protocol';
import { hostileFiles } from '../../tests/support/hostileRepo';
import type { FileEntry } from './types';

function run(request: unknown): AnalysisMessage[] {
  const messages: AnalysisMessage[] = [];
  answerAnalysis(request as AnalysisRequest, (message) => messages.push(structuredClone(message)));
  return messages;
}

describe('analysis worker protocol', () => {
  it.each([
    ['no file list', { projectName: 'x' }],
    ['a file without a path', { files: [{ text: 'fetch("/x")' }], projectName: 'x' }],
  ])('answers {ok: false, error} when the analysis throws: %s', (_, request) => {
    const messages = run(request);
    const last = messages[messages.length - 1]!;
    expect(last).toEqual({ ok: false, error: expect.any(String) });
    expect((last as { error: string }).error).not.toBe('');
    expect(messages.filter((m) => 'ok' in m)).toHaveLength(1);
  });

  it('posts progress without an ok member at least every 100 files, then one answer', () => {
    const files: FileEntry[] = [];
    for (let i = 0; i < 450; i++) files.push({ path: `src/m${i}.ts`, text: `export const u${i} = () => fetch('/items/${i}');` });
    files.push({ path: 'README.md', text: '# x' }, { path: '.env', text: 'API_URL=\n' });
    const messages = run({ files, projectName: 'Shop' });
    const answer = messages.pop()!;
    expect(answer).toMatchObject({ ok: true, plan: { projectName: 'Shop', stats: { files: 452, parsed: 450 } } });
    expect(messages.every((m) => !('ok' in m))).toBe(true);
    const done = messages.map((m) => ('progress' in m ? m.progress : undefined)).map((p) => {
      expect(p?.total).toBe(452);
      return p!.done;
    });
    expect(done[0]).toBe(0);
    expect(done[done.length - 1]).toBe(452);
    for (let i = 1; i < done.length; i++) {
      expect(done[i]!).toBeGreaterThanOrEqual(done[i - 1]!);
      expect(done[i]! - done[i - 1]!).toBeLessThanOrEqual(100);
    }
  });

  it('finishes on an adversarial file set and keeps names such as __proto__ as plain members', () => {
    const files = hostileFiles();
    files.push({
      path: 'src/proto.ts',
      text: "import axios from 'axios';\nconst api = axios.create({ headers: { '__proto__': 'p', constructor: 'c' } });\napi.post('/proto', { __proto__: 'x', toString: 'y' });",
    });
    const answer = run({ files, projectName: 'Hostile' }).pop()!;
    if (!('ok' in answer) || !answer.ok) throw new Error(`analysis failed: ${JSON.stringify(answer)}`);
    const { plan } = answer;
    expect(plan.stats.parsed).toBe(503);
    expect(Object.getOwnPropertyNames(plan.clients[0]!.headers)).toEqual(['__proto__', 'constructor']);
    expect(plan.headers.map((h) => h.key)).toEqual(['__proto__', 'constructor']);
    expect(plan.endpoints.find((e) => e.path === '/proto')?.bodyFields.map((f) => f.key)).toEqual(['__proto__', 'toString']);
    const doubled = plan.endpoints.find((e) => e.sources[0]?.file === 'src/doubling.ts');
    expect(doubled?.confidence).toBe('inferred');
    expect(doubled!.path.length).toBeLessThanOrEqual(16 * 1024);
  });
});

describe('analysis worker receiving a file list in pieces', () => {
  it('analyses once, after the last piece, over every piece in order', () => {
    const messages: AnalysisMessage[] = [];
    const receive = analysisReceiver((message) => messages.push(message));
    receive({ files: [{ path: 'src/a.ts', text: "fetch('/a');" }], projectName: 'Shop', more: true });
    receive({ files: [], projectName: 'Shop', more: true });
    expect(messages).toEqual([]);
    receive({ files: [{ path: 'src/b.ts', text: "fetch('/b');" }], projectName: 'Shop' });
    const answer = messages.pop()!;
    expect(answer).toMatchObject({ ok: true, plan: { projectName: 'Shop', stats: { files: 2 } } });
    expect('ok' in answer && answer.ok && answer.plan.endpoints.map((e) => e.path)).toEqual(['/a', '/b']);
    // The next request starts afresh.
    receive({ files: [{ path: 'src/c.ts', text: "fetch('/c');" }], projectName: 'Other' });
    expect(messages.pop()).toMatchObject({ ok: true, plan: { stats: { files: 1 } } });
    receive({ projectName: 'Broken' } as unknown as AnalysisRequest);
    expect(messages.pop()).toEqual({ ok: false, error: expect.any(String) });
  });
});
