// The issue report: its form, what may be sent, the multipart body, the mail
// fallback and how the endpoint's answer is read. The page reaches no server
// itself: the host posts the form to the report endpoint fixed at build time.
import { invoke } from '../host/core';
import { isMac } from '../kit';

export type FeedbackType = 'bug' | 'idea' | 'question';

export interface FeedbackForm {
  type: FeedbackType;
  title: string;
  description: string;
  email: string;
  screenshot: File | null;
}

export interface FeedbackReport extends FeedbackForm {
  version: string;
  os: string;
}

export type FeedbackOutcome =
  | { kind: 'sent' }
  | { kind: 'invalid'; fields: Record<string, string> }
  | { kind: 'rate_limited' }
  | { kind: 'failed' };

/** Where reports sent by mail go. */
export const feedbackAddress = 'feedback@velkin.dev';

export const TITLE_MAX = 120;
export const DESCRIPTION_MAX = 5000;
export const EMAIL_MAX = 254;
export const SCREENSHOT_MAX_BYTES = 2_097_152;
export const SCREENSHOT_TYPES = ['image/png', 'image/jpeg', 'image/webp'];

export const FEEDBACK_TYPES: ReadonlyArray<{ value: FeedbackType; label: string }> = [
  { value: 'bug', label: 'Bug' },
  { value: 'idea', label: 'Idea' },
  { value: 'question', label: 'Question' },
];

export function emptyFeedbackForm(): FeedbackForm {
  return { type: 'bug', title: '', description: '', email: '', screenshot: null };
}

/** The system the report names. */
export function reportOs(platform: string = typeof navigator === 'undefined' ? '' : navigator.platform || navigator.userAgent): string {
  if (isMac || /Mac|iPhone|iPad/.test(platform)) return 'macOS';
  if (/Win/.test(platform)) return 'Windows';
  return 'Linux';
}

/** Whether the form may be sent: a title of 3 and a description of 10 characters or more, after trimming. */
export function canSend(form: Pick<FeedbackForm, 'title' | 'description'>): boolean {
  return form.title.trim().length >= 3 && form.description.trim().length >= 10;
}

/** A text field of the form, or the screenshot with its name and type. */
export type FeedbackPart = { name: string; value: string } | { name: string; file: File };

/** The form's fields in the order they are sent. */
export function feedbackParts(report: FeedbackReport): FeedbackPart[] {
  const parts: FeedbackPart[] = [
    { name: 'type', value: report.type },
    { name: 'title', value: report.title.trim() },
    { name: 'description', value: report.description.trim() },
  ];
  const email = report.email.trim();
  if (email !== '') parts.push({ name: 'email', value: email });
  if (report.screenshot) parts.push({ name: 'screenshot', file: report.screenshot });
  parts.push(
    { name: 'version', value: report.version },
    { name: 'os', value: report.os },
    { name: 'source', value: 'app' },
    { name: 'lang', value: 'en' },
  );
  return parts;
}

/** The multipart form body of a report. */
export function feedbackForm(report: FeedbackReport): FormData {
  const form = new FormData();
  for (const part of feedbackParts(report)) {
    if ('file' in part) form.append(part.name, part.file, part.file.name);
    else form.append(part.name, part.value);
  }
  return form;
}

/** The mail fallback: a mailto: URL with the subject and the body of the report. */
export function feedbackMailto(report: FeedbackReport): string {
  const lines = [report.description, '', `Type: ${report.type}`, `Version: ${report.version}`, `OS: ${report.os}`];
  if (report.screenshot) lines.push('', '(Please attach the screenshot to this email.)');
  const subject = encodeURIComponent(`[Velkin ${report.type}] ${report.title}`);
  return `mailto:${feedbackAddress}?subject=${subject}&body=${encodeURIComponent(lines.join('\n'))}`;
}

/** What the endpoint's status and body mean. */
export function feedbackOutcome(status: number, body: string): FeedbackOutcome {
  if (status === 429) return { kind: 'rate_limited' };
  let parsed: unknown;
  try {
    parsed = JSON.parse(body);
  } catch {
    parsed = {};
  }
  const answer = parsed !== null && typeof parsed === 'object' ? (parsed as Record<string, unknown>) : {};
  if (status >= 200 && status < 300 && answer.ok === true) return { kind: 'sent' };
  const fields = answer.fields;
  if (status === 400 && fields !== null && typeof fields === 'object' && !Array.isArray(fields)) {
    const out: Record<string, string> = {};
    for (const [name, message] of Object.entries(fields as Record<string, unknown>)) out[name] = String(message);
    return { kind: 'invalid', fields: out };
  }
  return { kind: 'failed' };
}

/** Sends the parts and answers the endpoint's status and body. */
export type FeedbackPost = (parts: FeedbackPart[]) => Promise<{ status: number; body: string }>;

async function base64Of(file: File): Promise<string> {
  const bytes = new Uint8Array(await file.arrayBuffer());
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** Posts through the desktop host, which alone reaches the report endpoint. */
export const hostFeedbackPost: FeedbackPost = async (parts) => {
  const wire = await Promise.all(
    parts.map(async (p) =>
      'file' in p ? { name: p.name, filename: p.file.name, type: p.file.type, base64: await base64Of(p.file) } : p,
    ),
  );
  const answer = await invoke<{ status?: unknown; body?: unknown }>('feedback:send', { parts: wire });
  return { status: Number(answer?.status ?? 0), body: typeof answer?.body === 'string' ? answer.body : '' };
};

/** Posts a report; never throws. */
export async function sendFeedback(report: FeedbackReport, post: FeedbackPost = hostFeedbackPost): Promise<FeedbackOutcome> {
  let answer: { status: number; body: string };
  try {
    answer = await post(feedbackParts(report));
  } catch {
    return { kind: 'failed' };
  }
  return feedbackOutcome(answer.status, answer.body);
}
