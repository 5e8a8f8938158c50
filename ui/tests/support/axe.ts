// The serious and critical accessibility findings of axe-core on a part of
// the page (the whole page by default).
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import type { Page } from 'playwright-core';

const require = createRequire(import.meta.url);

/**
 * `exclude` leaves parts out (CSS selectors), for parts another test covers.
 */
export async function seriousViolations(page: Page, selector?: string, exclude: string[] = []): Promise<string[]> {
  if (!(await page.evaluate(() => 'axe' in window))) {
    // Run by the driver: the page's policy refuses inline script tags.
    await page.evaluate(await readFile(require.resolve('axe-core/axe.min.js'), 'utf8'));
  }
  return page.evaluate(async ({ sel, exclude }) => {
    type Result = { violations: Array<{ id: string; impact: string; nodes: Array<{ html: string; failureSummary: string }> }> };
    const axe = (window as unknown as { axe: { run(ctx: unknown): Promise<Result> } }).axe;
    const include = sel ? [[sel]] : [['html']];
    const result = await axe.run({ include, exclude: exclude.map((e) => [e]) });
    return result.violations
      .filter((v) => v.impact === 'serious' || v.impact === 'critical')
      .map((v) => `${v.id}: ${v.nodes.map((n) => `${n.html.slice(0, 120)} ${n.failureSummary}`).join(' | ')}`);
  }, { sel: selector ?? null, exclude });
}
