// Updates and issue reports through the host, against the real engine: the
// update question at start and from the palette, and the report dialog with
// its limits, screenshot, answers and mail fallback.
import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { startApp, type App } from '../harness';
import { seriousViolations } from '../support/axe';

const poll = <T>(fn: () => T | Promise<T>) => expect.poll(fn, { timeout: 15_000, interval: 50 });
// The smallest PNG: one transparent pixel.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=',
  'base64',
);

async function opened(app: App): Promise<Page> {
  await app.seed.project({ name: 'Shop' });
  const page = await app.open();
  await page.getByRole('button', { name: 'Switch project' }).waitFor();
  return page;
}

async function palette(page: Page, command: string): Promise<void> {
  await page.keyboard.press('Control+k');
  await page.getByPlaceholder('Search requests, environments, projects and commands').fill(command);
  await page.keyboard.press('Enter');
}

describe('updates', () => {
  it('says a manual check failed, in its words, and a silent one says nothing', async () => {
    const app = await startApp();
    const page = await opened(app);
    await poll(() => app.host.calls('updater:check').length).toBe(1);
    await page.waitForTimeout(300);
    expect(await page.getByRole('status').getByText(/updates/).count()).toBe(0);
    await palette(page, 'Check for updates');
    await page.getByRole('status').getByText("Couldn't check for updates: no update feed is configured for this build").waitFor();
  });

  it('asks at start about a newer version, and installs and restarts when the user agrees', async () => {
    const app = await startApp();
    app.host.answer('updater:check', { version: '0.2.0', body: 'A faster tree.', date: '2026-12-01T00:00:00Z' });
    app.host.answer('updater:download_and_install', null);
    app.host.answer('process:restart', null);
    await app.seed.project({ name: 'Shop' });
    const page = await app.open();
    const question = page.getByRole('dialog', { name: 'Velkin 0.2.0 is available' });
    await question.getByText('A faster tree.').waitFor();
    await question.getByRole('button', { name: 'Cancel' }).click();
    expect(app.host.calls('updater:download_and_install')).toEqual([]);

    await palette(page, 'Check for updates');
    await question.getByRole('button', { name: 'Install and restart' }).click();
    await page.getByRole('status').getByText('Downloading the update…').waitFor();
    await poll(() => app.host.calls('process:restart').length).toBe(1);
    expect(app.host.calls('updater:download_and_install')).toEqual([{ version: '0.2.0' }]);
  });
});

describe('the report dialog', () => {
  it('sends the form through the host in order, naming Linux, and thanks', async () => {
    const app = await startApp();
    const sent: unknown[] = [];
    app.host.answer('feedback:send', (args) => {
      sent.push(args.parts);
      return { status: 200, body: '{"ok":true}' };
    });
    const page = await opened(app);
    await page.getByRole('button', { name: 'Report an issue' }).click();
    const dialog = page.getByRole('dialog', { name: 'Report an issue' });
    const title = dialog.getByRole('textbox', { name: 'Title' });
    await poll(() => title.evaluate((el) => el === document.activeElement)).toBe(true);
    const send = dialog.getByRole('button', { name: 'Send report' });
    await title.fill('ab ');
    await dialog.getByRole('textbox', { name: 'What happened?' }).fill('0123456789');
    expect(await send.isDisabled()).toBe(true);
    await title.fill('abc');
    expect(await send.isEnabled()).toBe(true);
    await dialog.getByRole('radio', { name: 'Idea' }).click();
    await dialog.getByRole('textbox', { name: 'Reply email (optional)' }).fill('   ');
    await dialog.getByText('Sent with: Velkin 0.1.5 · Linux · from the app.', { exact: false }).waitFor();
    expect(await seriousViolations(page, '[role="dialog"]')).toEqual([]);
    await send.click();
    await page.getByRole('status').getByText('Thanks, your report was sent').waitFor();
    await poll(() => dialog.count()).toBe(0);
    expect(sent).toEqual([
      [
        { name: 'type', value: 'idea' },
        { name: 'title', value: 'abc' },
        { name: 'description', value: '0123456789' },
        { name: 'version', value: '0.1.5' },
        { name: 'os', value: 'Linux' },
        { name: 'source', value: 'app' },
        { name: 'lang', value: 'en' },
      ],
    ]);
    // The form starts over after a report went out.
    await page.getByRole('button', { name: 'Report an issue' }).click();
    expect(await dialog.getByRole('textbox', { name: 'Title' }).inputValue()).toBe('');
  });

  it('shows the answers it cannot send with, and keeps the text but not the errors on reopening', async () => {
    const app = await startApp();
    const answers = [
      { status: 429, body: '' },
      { status: 400, body: '{"fields":{"type":"Unknown type"}}' },
      { status: 400, body: '{"fields":{"title":"Too vague"}}' },
    ];
    app.host.answer('feedback:send', () => answers.shift());
    const page = await opened(app);
    await page.getByRole('button', { name: 'Report an issue' }).click();
    const dialog = page.getByRole('dialog', { name: 'Report an issue' });
    await dialog.getByRole('textbox', { name: 'Title' }).fill('Crash on start');
    await dialog.getByRole('textbox', { name: 'What happened?' }).fill('It closes right away.');
    const send = dialog.getByRole('button', { name: 'Send report' });
    await send.click();
    await dialog.getByRole('alert').getByText('Too many reports from your network. Try again in a minute, or send it by email.').waitFor();
    await send.click();
    await dialog.getByRole('alert').getByText("Couldn't send the report. Check your connection, or send it by email.").waitFor();
    await send.click();
    await dialog.getByRole('alert').getByText('Too vague').waitFor();
    expect(await dialog.getByText("Couldn't send the report.", { exact: false }).count()).toBe(0);
    await dialog.getByRole('button', { name: 'Close' }).click();
    await page.getByRole('button', { name: 'Report an issue' }).click();
    expect(await dialog.getByRole('textbox', { name: 'Title' }).inputValue()).toBe('Crash on start');
    expect(await dialog.getByRole('alert').count()).toBe(0);
    // Without an answer from the endpoint the report says so.
    app.host.answer('feedback:send', () => {
      throw 'no report endpoint is configured for this build';
    });
    await send.click();
    await dialog.getByText("Couldn't send the report. Check your connection, or send it by email.").waitFor();
  });

  it('takes a chosen or pasted screenshot up to 2 MB and offers the mail fallback', async () => {
    const app = await startApp();
    const page = await opened(app);
    await page.getByRole('button', { name: 'Report an issue' }).click();
    const dialog = page.getByRole('dialog', { name: 'Report an issue' });
    const title = dialog.getByRole('textbox', { name: 'Title' });
    await title.fill('Tabs & tree');
    await dialog.getByRole('textbox', { name: 'What happened?' }).fill('The tree jumps.\nTwice.');
    await dialog.getByLabel('Screenshot', { exact: true }).setInputFiles({ name: 'shot.png', mimeType: 'image/png', buffer: PNG });
    await dialog.getByRole('img', { name: 'Screenshot to send' }).waitFor();
    await dialog.getByRole('button', { name: 'Remove' }).click();
    const big = Buffer.alloc(2_097_153, 1);
    await dialog.getByLabel('Screenshot', { exact: true }).setInputFiles({ name: 'big.png', mimeType: 'image/png', buffer: big });
    await dialog.getByText('The screenshot is larger than 2 MB.').waitFor();
    // Pasting an image while the title has the focus attaches it and types nothing.
    await title.focus();
    await page.evaluate((bytes) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(bytes)], 'pasted.png', { type: 'image/png' }));
      document.activeElement!.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    }, [...PNG]);
    await dialog.getByRole('img', { name: 'Screenshot to send' }).waitFor();
    expect(await title.inputValue()).toBe('Tabs & tree');
    expect(await dialog.getByText('The screenshot is larger than 2 MB.').count()).toBe(0);

    await dialog.getByRole('button', { name: 'Send by email instead' }).click();
    await poll(() => app.host.calls('opener:open_url').length).toBe(1);
    const url = String(app.host.calls('opener:open_url')[0]!.url);
    const query = new URLSearchParams(url.slice(url.indexOf('?') + 1));
    expect(url.startsWith('mailto:')).toBe(true);
    expect(query.get('subject')).toBe('[Velkin bug] Tabs & tree');
    expect(query.get('body')).toBe(
      'The tree jumps.\nTwice.\n\nType: bug\nVersion: 0.1.5\nOS: Linux\n\n(Please attach the screenshot to this email.)',
    );
  });
});
