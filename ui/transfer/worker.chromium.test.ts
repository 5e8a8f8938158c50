// The export jobs run in the real transfer worker of a built page give the
// same results as the same jobs run on the page, for a project whose texts
// cross in many messages and whose OpenAPI operations go ahead in parts.
import { rm } from 'node:fs/promises';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { serveDir } from '../tests/browser/static-server';
import { buildPage } from '../tests/support/benchPage';

describe('the transfer worker in Chromium', () => {
  it('gives the texts the page gives, for texts of several megabytes', async () => {
    const outDir = await buildPage(join(import.meta.dirname, 'workerPage'));
    const { url, server } = await serveDir(outDir);
    const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: ['--no-sandbox', '--disable-gpu'] });
    try {
      const page = await browser.newPage();
      await page.goto(`${url}/index.html`);
      const results = await page.evaluate(() => (window as unknown as { compare(n: number): Promise<Array<{ job: string; same: boolean; chars: number }>> }).compare(3000));
      expect(results.map((r) => [r.job, r.same])).toEqual([
        ['workspace', true],
        ['postman', true],
        ['openapi yaml', true],
        ['openapi json', true],
      ]);
      // Each text took many messages.
      for (const r of results) expect(r.chars).toBeGreaterThan(3 << 20);
    } finally {
      await browser.close();
      await new Promise((r) => server.close(r));
      await rm(outDir, { recursive: true, force: true });
    }
  }, 120_000);
});
