// The system's Chromium, driven by playwright-core (never a downloaded browser).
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

/**
 * A stand-in for the desktop host object, installed before the page's
 * scripts run. `replies` maps an rpc method to its answer: `{ ok }`,
 * `{ err }`, or `{ pending: true }` for a call that never settles. Every
 * invocation is recorded on `window.__hostCalls`.
 */
export function fakeHostScript(replies: Record<string, { ok?: unknown; err?: unknown; pending?: boolean }>) {
  return {
    content: `(() => {
      const replies = ${JSON.stringify(replies)};
      const calls = [];
      const listeners = new Map();
      Object.defineProperty(window, '__hostCalls', { value: calls });
      const host = Object.freeze({
        invoke(cmd, args) {
          calls.push({ cmd, args: JSON.parse(JSON.stringify(args ?? {})) });
          if (cmd !== 'rpc') return Promise.reject('command ' + cmd + ' not found');
          const r = replies[args.method];
          if (!r) return Promise.reject({ code: 'not_found', message: 'unknown method ' + args.method });
          if (r.pending) return new Promise(() => {});
          return 'err' in r ? Promise.reject(r.err) : Promise.resolve(r.ok);
        },
        listen(event, handler) {
          const list = listeners.get(event) ?? [];
          list.push(handler);
          listeners.set(event, list);
          return () => {};
        },
      });
      Object.defineProperty(window, '__VELKIN_HOST__', { value: host, writable: false, configurable: false });
    })();`,
  };
}
