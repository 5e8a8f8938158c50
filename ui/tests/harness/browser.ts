// The system's Chromium, driven by playwright-core (never a downloaded
// browser): one per test file, launched on first use and closed after the
// file's last test.
import { afterAll } from 'vitest';
import { chromium, type Browser } from 'playwright-core';

export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

let shared: Promise<Browser> | undefined;

/** The browser of this test file. */
export function sharedBrowser(): Promise<Browser> {
  shared ??= launchChromium();
  return shared;
}

// Registered while the importing test file is collected.
afterAll(async () => {
  const browser = shared;
  shared = undefined;
  await browser?.then(
    (b) => b.close(),
    () => {},
  );
});
