// The "Report an issue" dialog.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { ClipboardEvent } from 'react';
import { appVersion } from '../host/core';
import { openUrl } from '../host/opener';
import { Button, Dialog, Field, Input, Segmented, toast } from '../kit';
import { closeFeedback, feedbackStore } from './feedbackStore';
import {
  DESCRIPTION_MAX,
  EMAIL_MAX,
  FEEDBACK_TYPES,
  SCREENSHOT_MAX_BYTES,
  SCREENSHOT_TYPES,
  TITLE_MAX,
  canSend,
  emptyFeedbackForm,
  feedbackAddress,
  feedbackMailto,
  reportOs,
  sendFeedback,
} from './feedbackReport';
import type { FeedbackForm, FeedbackType } from './feedbackReport';
import './feedback.css';

const GENERAL_FAILURE = "Couldn't send the report. Check your connection, or send it by email.";
const DIALOG_FIELDS = ['title', 'description', 'email', 'screenshot'];

/** Asks the host to open a URL in the default application; a failure is not reported. */
function openExternal(url: string): void {
  openUrl(url).catch(() => {});
}

/** An object URL is released a moment after its preview goes, so that a load already under way can end. */
const RELEASE_DELAY_MS = 5000;

function Preview({ file, onRemove }: { file: File; onRemove: () => void }) {
  const url = useMemo(() => URL.createObjectURL(file), [file]);
  useEffect(() => () => void setTimeout(() => URL.revokeObjectURL(url), RELEASE_DELAY_MS), [url]);
  return (
    <div className="feedback-shot">
      <img src={url} alt="Screenshot to send" />
      <Button variant="ghost" size="sm" onClick={onRemove}>
        Remove
      </Button>
    </div>
  );
}

export function FeedbackDialog() {
  const open = feedbackStore((s) => s.open);
  const [form, setForm] = useState<FeedbackForm>(emptyFeedbackForm);
  const [version, setVersion] = useState('dev');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fieldErrors, setFieldErrors] = useState<Record<string, string>>({});
  const titleRef = useRef<HTMLInputElement>(null);
  const os = useMemo(() => reportOs(), []);

  useEffect(() => {
    let live = true;
    appVersion()
      .then((v) => live && typeof v === 'string' && setVersion(v))
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const set = <K extends keyof FeedbackForm>(key: K, value: FeedbackForm[K]) => setForm((f) => ({ ...f, [key]: value }));

  const attach = (file: File) => {
    if (file.size > SCREENSHOT_MAX_BYTES) {
      setFieldErrors((e) => ({ ...e, screenshot: 'The screenshot is larger than 2 MB.' }));
      return;
    }
    setFieldErrors((e) => {
      const { screenshot: _gone, ...rest } = e;
      return rest;
    });
    set('screenshot', file);
  };

  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    const file = Array.from(e.clipboardData.files).find((f) => f.type.startsWith('image/'));
    if (!file) return;
    e.preventDefault();
    attach(file);
  };

  const send = async () => {
    setSending(true);
    setError(null);
    setFieldErrors({});
    const outcome = await sendFeedback({ ...form, version, os });
    setSending(false);
    switch (outcome.kind) {
      case 'sent':
        toast('Thanks, your report was sent', 'ok');
        setForm(emptyFeedbackForm());
        closeFeedback();
        return;
      case 'invalid':
        setFieldErrors(outcome.fields);
        if (!Object.keys(outcome.fields).some((name) => DIALOG_FIELDS.includes(name))) setError(GENERAL_FAILURE);
        return;
      case 'rate_limited':
        setError('Too many reports from your network. Try again in a minute, or send it by email.');
        return;
      case 'failed':
        setError(GENERAL_FAILURE);
        return;
    }
  };

  const onOpenChange = (next: boolean) => {
    if (next || sending) return;
    closeFeedback();
    setError(null);
    setFieldErrors({});
  };

  return (
    <Dialog
      open={open}
      onOpenChange={onOpenChange}
      title="Report an issue"
      width={560}
      onOpenAutoFocus={(e) => {
        e.preventDefault();
        titleRef.current?.focus();
      }}
      footer={
        <>
          <Button variant="ghost" onClick={() => openExternal(feedbackMailto({ ...form, version, os }))}>
            Send by email instead
          </Button>
          <Button variant="primary" loading={sending} disabled={!canSend(form)} onClick={() => void send()}>
            Send report
          </Button>
        </>
      }
    >
      <div className="feedback" onPaste={onPaste}>
        <Segmented<FeedbackType>
          label="Report type"
          value={form.type}
          options={FEEDBACK_TYPES}
          onChange={(type) => set('type', type)}
        />
        <Field label="Title" error={fieldErrors.title}>
          <Input ref={titleRef} value={form.title} maxLength={TITLE_MAX} onChange={(e) => set('title', e.target.value)} />
        </Field>
        <Field label="What happened?" error={fieldErrors.description}>
          <textarea
            className="input"
            rows={6}
            value={form.description}
            maxLength={DESCRIPTION_MAX}
            onChange={(e) => set('description', e.target.value)}
          />
        </Field>
        <Field
          label="Reply email (optional)"
          hint="Only the Velkin team sees this. It's never posted publicly."
          error={fieldErrors.email}
        >
          <Input type="email" value={form.email} maxLength={EMAIL_MAX} onChange={(e) => set('email', e.target.value)} />
        </Field>
        <div className="field">
          <span className="field-label">Screenshot (optional)</span>
          {form.screenshot ? (
            <Preview file={form.screenshot} onRemove={() => set('screenshot', null)} />
          ) : (
            <input
              type="file"
              aria-label="Screenshot"
              accept={SCREENSHOT_TYPES.join(',')}
              onChange={(e) => {
                const file = e.target.files?.[0];
                e.target.value = '';
                if (file) attach(file);
              }}
            />
          )}
          {fieldErrors.screenshot ? (
            <span className="field-error" role="alert">
              {fieldErrors.screenshot}
            </span>
          ) : form.screenshot ? null : (
            <span className="field-hint">
              Pick a file or paste an image. Check it doesn't show tokens or customer data; it's sent privately, never posted.
            </span>
          )}
        </div>
        <p className="feedback-meta">
          Sent with: Velkin {version} · {os} · from the app. No requests, URLs, variables or secrets are included.
        </p>
        {error ? (
          <p className="feedback-error" role="alert">
            {error}
          </p>
        ) : null}
        <p className="feedback-meta">
          Prefer email?{' '}
          <Button variant="ghost" size="sm" onClick={() => openExternal(`mailto:${feedbackAddress}`)}>
            {feedbackAddress}
          </Button>
        </p>
      </div>
    </Dialog>
  );
}
