// Large response bodies in the request editor, in Debian's Chromium against
// the real engine and a local server, each figure beside a reference measured
// in the same run.
//
//   cd ui && npx vitest run -c ../bench/editor/vitest.config.ts
//
// Targets: from the moment the tab holds a 20,000,000-byte JSON response
// until the whole formatted text is in the viewer, no main-thread task over
// 50 ms (the longest task before that moment, the bridge's parse of the
// engine's answer, is reported apart); a 5 MB JSON response's first
// formatted lines painted within 1 s of the click on Send; typing in the
// body editor beside the 20 MB response within 10 % of the same typing
// without it (p95 of input-to-paint from Event Timing), no long task;
// wheel-scrolling the 20 MB Pretty and Raw views top to bottom, then
// Ctrl+End, p95 frame interval at most 20 ms, no long task. The figures are
// printed, not asserted.
import { cpus } from 'node:os';
import type { Page } from 'playwright-core';
import { startApp, type App } from '../../ui/tests/harness';
import { openRequest, startBodyServer, type BodyServer } from '../../ui/tests/browser/editorSupport';

const SIZE = 20_000_000;

/** The response body's viewer (the code editor, or the viewer for long texts), a drawn line of it, and its scrolled element. */
const VIEWER = '.resp-body-view .code-editor, .resp-body-view .big-view';
const LINE = '.resp-body-view .cm-line, .resp-body-view .big-row';
const SCROLLER = '.resp-body-view .cm-scroller, .resp-body-view .big-scroller';
const SELECTORS = { LINE, VIEWER };

/** Installed before the page's own scripts: long tasks, event timings and a frame clock. */
const PROBES = `(() => {
  const b = (window.__bench = { tasks: [], events: [], frames: [], framing: false, marks: {} });
  new PerformanceObserver((l) => { for (const e of l.getEntries()) b.tasks.push([e.startTime, e.duration]); })
    .observe({ type: 'longtask', buffered: true });
  new PerformanceObserver((l) => { for (const e of l.getEntries()) if (e.interactionId) b.events.push([e.interactionId, e.duration]); })
    .observe({ type: 'event', durationThreshold: 16, buffered: true });
  const tick = (t) => { if (b.framing) b.frames.push(t); requestAnimationFrame(tick); };
  requestAnimationFrame(tick);
})();`;

interface Bench {
  tasks: [number, number][];
  events: [number, number][];
  frames: number[];
  framing: boolean;
  marks: Record<string, number>;
}

const bench = (page: Page) => page.evaluate(() => (window as unknown as { __bench: Bench }).__bench);

function line(name: string, figures: Record<string, unknown>): void {
  const text = Object.entries(figures)
    .map(([k, v]) => `${k}=${typeof v === 'number' ? Math.round(v * 100) / 100 : String(v)}`)
    .join(' ');
  console.log(`[editor-bench] ${name} ${text}`);
}

function p95(values: number[]): number {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.95) - 1)]!;
}

const longest = (tasks: [number, number][]) => Math.max(0, ...tasks.map(([, d]) => d));

/**
 * Arms the page's watch of one send: the click on Send, the moment the
 * response meta bar is put in the page, the frame formatted lines first show,
 * and the frame the shown body editor is no longer busy.
 *
 * The response is marked from inside the task that shows it (a mutation
 * observer runs at the end of that task), not from a frame: a frame's time is
 * when the frame began, which can be before a long task that delayed it, so
 * the task that hands the answer to the page would count as after it.
 */
async function armSend(page: Page): Promise<void> {
  await page.evaluate(({ LINE, VIEWER }) => {
    const b = (window as unknown as { __bench: Bench }).__bench;
    b.marks = {};
    const send = [...document.querySelectorAll('button')].find((x) => x.textContent === 'Send')!;
    send.addEventListener('click', (e) => (b.marks.click = e.timeStamp), { capture: true, once: true });
    const isMeta = (n: Node) => n instanceof Element && (n.matches('.resp-meta') || n.querySelector('.resp-meta') !== null);
    const shown = new MutationObserver((records) => {
      if (b.marks.click === undefined || !records.some((r) => [...r.addedNodes].some(isMeta))) return;
      b.marks.response = performance.now();
      shown.disconnect();
    });
    shown.observe(document.body, { childList: true, subtree: true });
    const watch = (t: number) => {
      const m = b.marks;
      if (m.click !== undefined) {
        if (m.response !== undefined && m.firstLines === undefined && document.querySelector(LINE)) m.firstLines = t;
        const editor = document.querySelector(VIEWER);
        if (m.firstLines !== undefined && editor && !editor.hasAttribute('aria-busy')) {
          m.done = t;
          return;
        }
      }
      requestAnimationFrame(watch);
    };
    requestAnimationFrame(watch);
  }, SELECTORS);
}

async function sendAndWait(app: App): Promise<Record<string, number>> {
  const send = app.page.getByRole('button', { name: 'Send', exact: true });
  await send.waitFor();
  await armSend(app.page);
  await send.click();
  for (;;) {
    const marks = (await bench(app.page)).marks;
    if (marks.done !== undefined) return marks;
    await app.page.waitForTimeout(100);
  }
}

/** Opens a request at the URL with a JSON body, and runs the page's probes. */
async function openBenchApp(server: BodyServer, url: string): Promise<App> {
  // The body server keeps what it generated: asked once here, it answers the timed send at once.
  await (await fetch(url)).arrayBuffer();
  const app = await startApp();
  await app.page.addInitScript(PROBES);
  await openRequest(app, { url, method: 'POST', body: { mode: 'json', raw: '{\n  "note": ""\n}' } });
  return app;
}

/**
 * Long tasks that start once the response is shown, and the longest one
 * before (among them the task that hands the engine's answer to the page and
 * shows it).
 */
function splitTasks(b: Bench, marks: Record<string, number>) {
  const after = b.tasks.filter(([start]) => start >= marks.response! - 1 && start <= marks.done!);
  const before = b.tasks.filter(([start]) => start >= marks.click! && start < marks.response! - 1);
  return { after, before };
}

/** In the page: JSON.parse, and JSON.parse plus two-space JSON.stringify, of a generated JSON text of `size` characters. */
async function jsonReference(page: Page, size: number): Promise<{ parseMs: number; formatMs: number }> {
  return page.evaluate((n) => {
    const items: string[] = [];
    let length = 2;
    for (let i = 0; length < n; i++) {
      const item = JSON.stringify({ id: i, name: `item ${i}`, tags: ['alpha', 'beta'], active: i % 2 === 0, score: i / 8 });
      items.push(item);
      length += item.length + 1;
    }
    const text = `[${items.join(',')}]`;
    let t = performance.now();
    const value = JSON.parse(text);
    const parseMs = performance.now() - t;
    t = performance.now();
    JSON.stringify(JSON.parse(text), null, 2);
    const formatMs = performance.now() - t;
    return { parseMs, formatMs: formatMs + 0 * (value as unknown[]).length };
  }, size);
}

async function typeInBody(page: Page): Promise<{ p95: number; over16: number; longTask: number }> {
  const b0 = await bench(page);
  const tasksBefore = b0.tasks.length;
  const eventsBefore = b0.events.length;
  await page.getByRole('tablist', { name: 'Request sections' }).getByRole('tab', { name: /^Body/ }).click();
  const body = page.getByRole('textbox', { name: 'Request body', exact: true });
  await body.click();
  await page.keyboard.press('Control+End');
  await page.keyboard.type('x'.repeat(200), { delay: 30 });
  await page.waitForTimeout(500);
  const b = await bench(page);
  const byInteraction = new Map<number, number>();
  for (const [id, d] of b.events.slice(eventsBefore)) byInteraction.set(id, Math.max(byInteraction.get(id) ?? 0, d));
  // Interactions under the 16 ms reporting threshold count as 16 ms.
  const durations = [...byInteraction.values()];
  while (durations.length < 200) durations.push(16);
  return { p95: p95(durations), over16: byInteraction.size, longTask: longest(b.tasks.slice(tasksBefore)) };
}

/** Frame intervals while `run` goes on. */
async function framesDuring(page: Page, run: () => Promise<void>): Promise<{ p95: number; max: number; longTask: number; frames: number }> {
  const tasksBefore = (await bench(page)).tasks.length;
  await page.evaluate(() => {
    const b = (window as unknown as { __bench: Bench }).__bench;
    b.frames = [];
    b.framing = true;
  });
  await run();
  const b = await page.evaluate(() => {
    const x = (window as unknown as { __bench: Bench }).__bench;
    x.framing = false;
    return x;
  });
  const gaps = b.frames.slice(1).map((t, i) => t - b.frames[i]!);
  return { p95: p95(gaps), max: Math.max(0, ...gaps), longTask: longest(b.tasks.slice(tasksBefore)), frames: gaps.length };
}

/** Display rows of the text when lines are cut at `columns` (the long-text viewer's unwrapped rows). */
function rowsOf(text: string, columns = 1000): number {
  let rows = 0;
  for (const l of text.split('\n')) rows += Math.max(1, Math.ceil(l.length / columns));
  return rows;
}

/**
 * Wheel steps from top to bottom, then Ctrl+Home and Ctrl+End. The long-text
 * viewer scales its scroll bar past a height but moves by each wheel step's
 * own distance, so there the steps cover its `rows`.
 */
async function scrollThrough(page: Page, label: string, rows: number): Promise<void> {
  const editor = page.getByRole('textbox', { name: label, exact: true });
  const scroller = page.locator(SCROLLER).first();
  const box = (await scroller.boundingBox())!;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const big = (await page.locator('.resp-body-view .big-row').count()) > 0;
  const height = big
    ? rows * (await page.locator('.resp-body-view .big-row').first().evaluate((el) => el.getBoundingClientRect().height))
    : await scroller.evaluate((el) => el.scrollHeight);
  const steps = 120;
  for (let i = 0; i < steps; i++) {
    await page.mouse.wheel(0, Math.ceil(height / steps));
    await page.waitForTimeout(20);
  }
  await page.waitForTimeout(300);
  await editor.focus();
  await page.keyboard.press('Control+Home');
  await page.keyboard.press('Control+End');
  await page.waitForTimeout(1000);
}

describe('editor benchmark', () => {
  it('20 MB JSON, minified and indented: no long task from the response to the whole formatted text', async () => {
    console.log(`[editor-bench] machine cores=${cpus().length} cpu="${cpus()[0]?.model ?? '?'}"`);
    const server = await startBodyServer();
    for (const indent of [0, 1]) {
      const app = await openBenchApp(server, `${server.url}/json?bytes=${SIZE}&indent=${indent}`);
      const served = await (await fetch(`${server.url}/json?bytes=${SIZE}&indent=${indent}`)).text();
      const marks = await sendAndWait(app);
      await app.page.waitForTimeout(500);
      const b = await bench(app.page);
      const { after, before } = splitTasks(b, marks);
      const ref = await jsonReference(app.page, SIZE);
      line(indent ? 'json20mb-indented' : 'json20mb-minified', {
        responseToWholeTextMs: marks.done! - marks.response!,
        longestTaskAfterResponse: longest(after),
        tasksOver50AfterResponse: after.filter(([, d]) => d > 50).length,
        longestTaskBeforeResponse: longest(before),
        bridgeParseReferenceMs: ref.parseMs,
        longestBeforeToParse: longest(before) / ref.parseMs,
        formatReferenceMs: ref.formatMs,
        wholeTextToFormat: (marks.done! - marks.response!) / ref.formatMs,
        targetLongTaskMs: 50,
      });

      if (indent === 1) {
        const withResponse = await typeInBody(app.page);
        const app2 = await openBenchApp(server, `${server.url}/json?bytes=${SIZE}&indent=1`);
        const without = await typeInBody(app2.page);
        line('typing-beside-20mb', {
          p95WithResponseMs: withResponse.p95,
          p95WithoutMs: without.p95,
          ratio: withResponse.p95 / without.p95,
          interactionsOver16WithResponse: withResponse.over16,
          interactionsOver16Without: without.over16,
          longestTaskWithResponse: withResponse.longTask,
          targetRatio: 1.1,
        });
        const idle = await framesDuring(app2.page, () => app2.page.waitForTimeout(2000));
        line('idle-frames', idle);
      }

      for (const view of ['Pretty', 'Raw'] as const) {
        if (view === 'Raw') {
          await app.page.getByRole('radio', { name: 'Raw' }).click();
          await app.page.waitForFunction((viewer) => {
            const e = document.querySelector(viewer);
            return e !== null && !e.hasAttribute('aria-busy');
          }, VIEWER, { timeout: 120_000, polling: 200 });
        }
        const label = view === 'Pretty' ? 'Response body' : 'Raw response body';
        const rows = view === 'Pretty' ? rowsOf(JSON.stringify(JSON.parse(served), null, 2)) : rowsOf(served);
        const frames = await framesDuring(app.page, () => scrollThrough(app.page, label, rows));
        line(`scroll-${view.toLowerCase()}-${indent ? 'indented' : 'minified'}`, { ...frames, targetP95Ms: 20 });
      }
    }
  });

  it('5 MB JSON: first formatted lines within 1 s of Send, beside a 1 KB response', async () => {
    const server = await startBodyServer();
    const app = await openBenchApp(server, `${server.url}/json?bytes=1000&indent=1`);
    const small = await sendAndWait(app);
    const url = `${server.url}/json?bytes=5000000&indent=1`;
    await (await fetch(url)).arrayBuffer();
    await app.page.getByRole('textbox', { name: 'URL', exact: true }).fill(url);
    const big = await sendAndWait(app);
    const bigFirst = big.firstLines! - big.click!;
    const smallFirst = small.firstLines! - small.click!;
    line('json5mb-first-lines', { clickToFirstLinesMs: bigFirst, smallReferenceMs: smallFirst, ratio: bigFirst / smallFirst, targetMs: 1000 });
  });
});
