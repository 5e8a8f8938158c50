import { describe, expect, it } from 'vitest';
import {
  canSend,
  feedbackAddress,
  feedbackForm,
  feedbackMailto,
  feedbackOutcome,
  feedbackParts,
  reportOs,
  sendFeedback,
} from './feedbackReport';
import type { FeedbackReport } from './feedbackReport';

function report(over: Partial<FeedbackReport> = {}): FeedbackReport {
  return {
    type: 'bug',
    title: '  Tree jumps ',
    description: ' It scrolls back to the top \n',
    email: '',
    screenshot: null,
    version: '0.1.5',
    os: 'Linux',
    ...over,
  };
}

const shot = () => new File([new Uint8Array([1, 2, 3])], 'shot.png', { type: 'image/png' });

it.each([
  ['ab ', '0123456789', false],
  ['abc', '0123456789', true],
  ['abc', ' 012345678 ', false],
  ['   abc   ', '          0123456789', true],
])('title %j and description %j may be sent: %s', (title, description, expected) => {
  expect(canSend({ title, description })).toBe(expected);
});

it.each([
  ['Linux x86_64', 'Linux'],
  ['Win32', 'Windows'],
  ['MacIntel', 'macOS'],
  ['FreeBSD amd64', 'Linux'],
])('names the system of %j as %j', (platform, os) => {
  expect(reportOs(platform)).toBe(os);
});

describe('the form body', () => {
  it('sends the fields in order, trimmed, leaving out an address of spaces', () => {
    const parts = feedbackParts(report({ email: '   ' }));
    expect(parts).toEqual([
      { name: 'type', value: 'bug' },
      { name: 'title', value: 'Tree jumps' },
      { name: 'description', value: 'It scrolls back to the top' },
      { name: 'version', value: '0.1.5' },
      { name: 'os', value: 'Linux' },
      { name: 'source', value: 'app' },
      { name: 'lang', value: 'en' },
    ]);
  });

  it('puts the address and the screenshot before the version', () => {
    const file = shot();
    const form = feedbackForm(report({ email: ' me@example.test ', screenshot: file }));
    expect([...form.keys()]).toEqual(['type', 'title', 'description', 'email', 'screenshot', 'version', 'os', 'source', 'lang']);
    expect(form.get('email')).toBe('me@example.test');
    const sent = form.get('screenshot') as File;
    expect([sent.name, sent.type, sent.size]).toEqual(['shot.png', 'image/png', 3]);
  });
});

it('writes the mail fallback with the typed text and the note about the screenshot', () => {
  const url = feedbackMailto(report({ title: 'Tree & tabs', description: 'a b\nc', screenshot: shot() }));
  const [start, query] = url.split('?');
  expect(start).toBe(`mailto:${feedbackAddress}`);
  const params = new URLSearchParams(query!.replace(/\+/g, '%2B'));
  expect(params.get('subject')).toBe('[Velkin bug] Tree & tabs');
  expect(params.get('body')).toBe(
    'a b\nc\n\nType: bug\nVersion: 0.1.5\nOS: Linux\n\n(Please attach the screenshot to this email.)',
  );
  expect(url).not.toContain(' ');
  expect(feedbackMailto(report())).not.toContain('attach');
});

it.each([
  [200, '{"ok":true}', { kind: 'sent' }],
  [201, '{"ok":true}', { kind: 'sent' }],
  [200, '{"ok":false}', { kind: 'failed' }],
  [200, 'not json', { kind: 'failed' }],
  [429, 'not json', { kind: 'rate_limited' }],
  [400, '{"fields":{"title":"Too short","type":"Unknown"}}', { kind: 'invalid', fields: { title: 'Too short', type: 'Unknown' } }],
  [400, '{"error":"bad"}', { kind: 'failed' }],
  [400, '{"fields":["title"]}', { kind: 'failed' }],
  [500, '{"ok":true}', { kind: 'failed' }],
])('status %i with %s is %o', (status, body, outcome) => {
  expect(feedbackOutcome(status, body)).toEqual(outcome);
});

it('answers "failed" when the endpoint cannot be reached', async () => {
  await expect(sendFeedback(report(), () => Promise.reject(new Error('offline')))).resolves.toEqual({ kind: 'failed' });
  await expect(sendFeedback(report(), async () => ({ status: 200, body: '{"ok":true}' }))).resolves.toEqual({ kind: 'sent' });
});
