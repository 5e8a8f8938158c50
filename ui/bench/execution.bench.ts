// Request execution in Chromium against the real engine: the script sandbox,
// sends through the whole pipeline, JSON assertions and the schema checker.
// Each figure is printed with a reference measured in the same run, and the
// whole report is written to bench/results/execution.json.
import { mkdir, writeFile } from 'node:fs/promises';
import { staticServer } from './staticServer';
import { join } from 'node:path';
import { expect, it } from 'vitest';
import { startApp } from '../tests/harness';

const ms = (n: number) => `${n.toFixed(2)} ms`;

it('request execution', async () => {
  const { url, server } = await staticServer();
  try {
    const app = await startApp();
    const project = await app.seed.project({ name: 'Bench' });
    const page = await app.open('/index.html');
    await page.waitForFunction(() => 'velkinBench' in window);

    const scripts = await page.evaluate(() => window.velkinBench.scripts(200));
    const bigBody = await page.evaluate(() => window.velkinBench.bigBody());
    const sends = await page.evaluate(([u, p]: readonly [string, string]) => window.velkinBench.sends(u, p, 500), [url, project.id] as const);
    const json = await page.evaluate(() => window.velkinBench.jsonAssertions(7));
    const schema = await page.evaluate(() => window.velkinBench.schema(7));

    const report = {
      scripts: {
        moduleLoadMs: scripts.moduleLoadMs,
        typical: scripts.typical,
        emptyScript: scripts.empty,
        typicalOverEmpty: scripts.typical.median / scripts.empty.median,
        targetMedianMs: 15,
      },
      bigBody,
      sends: { ...sends, target: 'median ratio at most 1.3' },
      jsonAssertions: { ...json, ratio: json.assertions.median / json.parse.median, target: 'at most 1.5 × one JSON.parse' },
      schema: { ...schema, ratio: schema.check.median / schema.stringify.median, targetMs: 200 },
    };
    const lines = [
      `QuickJS module load: ${ms(scripts.moduleLoadMs)}`,
      `typical pre-request script ×${scripts.typical.runs}: median ${ms(scripts.typical.median)}, p95 ${ms(scripts.typical.p95)}` +
        ` (empty script: median ${ms(scripts.empty.median)}; ratio ${report.scripts.typicalOverEmpty.toFixed(2)}; target median ≤ 15 ms)`,
      `16 MiB body text().length: ${bigBody.big.ok ? `ok, ${bigBody.big.length}` : `failed: ${bigBody.big.error}`} in ${ms(bigBody.big.ms)}` +
        ` (1 KiB body: ${ms(bigBody.small.ms)})`,
      `send through the pipeline ×${sends.pipeline.runs}: median ${ms(sends.pipeline.median)}; bare http.send: median ${ms(sends.bare.median)};` +
        ` median of per-pair ratios ${sends.ratio.median.toFixed(2)} (target ≤ 1.3)`,
      `20 jsonValue assertions on ${(json.bytes / 1048576).toFixed(1)} MiB: median ${ms(json.assertions.median)};` +
        ` one JSON.parse: ${ms(json.parse.median)}; ratio ${report.jsonAssertions.ratio.toFixed(2)} (target ≤ 1.5)`,
      `checkJsonSchema of 50,000 objects: median ${ms(schema.check.median)} (target ≤ 200 ms);` +
        ` JSON.stringify of the same: ${ms(schema.stringify.median)}; ratio ${report.schema.ratio.toFixed(2)}`,
    ];
    console.log(lines.join('\n'));
    const dir = join(import.meta.dirname, 'results');
    await mkdir(dir, { recursive: true });
    await writeFile(join(dir, 'execution.json'), JSON.stringify(report, null, 2) + '\n');
    expect(bigBody.big.ok).toBe(true);
  } finally {
    await new Promise((r) => server.close(r));
  }
});
