// The Body section of a response: Pretty, Raw or Preview, with the bar that
// holds the mode switch and the truncation and formatting notes.
import { useEffect, useMemo, useState } from 'react';
import { BigTextView, CodeEditor, TextStream } from '../shell/editors';
import { EmptyState, Segmented, Spinner, formatBytes } from '../shell/kit';
import { prefsStore } from '../shell/prefs';
import type { WireResponse } from '../execution';
import type { BodyKind } from './format';
import type { PieceLog } from './pieceLog';
import { BODY_MODE_LABELS, bodyModes, initialBodyMode, shownBodyMode, type BodyMode } from './responseRules';
import type { Formatting } from './useFormatting';

/**
 * Bodies of at least this many characters are shown by the viewer for long
 * texts (rows drawn only in view, JSON coloured a line at a time), not by the
 * code editor, whose document and full parse hold the page on them.
 */
const LARGE_BODY_CHARS = 1_000_000;

/** An editor on the formatted pieces, fed as they arrive. */
function StreamedBody({ log, kind, label, wrap, large }: { log: PieceLog; kind: BodyKind; label: string; wrap: boolean; large: boolean }) {
  // Opened and closed by the same effect, so the editor always reads a stream the log still feeds.
  const [stream, setStream] = useState<TextStream | null>(null);
  useEffect(() => {
    const opened = log.open();
    setStream(opened);
    return () => log.close(opened);
  }, [log]);
  const lang = kind === 'json' || kind === 'xml' || kind === 'html' ? kind : 'text';
  if (stream === null) return <div className="code-editor resp-code" aria-busy="true" />;
  if (large) return <BigTextView stream={stream} json={kind === 'json'} wrap={wrap} ariaLabel={label} className="resp-code" />;
  return <CodeEditor value="" stream={stream} lang={lang} readOnly wrap={wrap} ariaLabel={label} className="resp-code" />;
}

/** A read-only editor on text as received; long texts go in a slice per frame. */
function PlainBody({ text, label, wrap }: { text: string; label: string; wrap: boolean }) {
  const stream = useMemo(() => TextStream.of(text), [text]);
  if (text.length >= LARGE_BODY_CHARS) return <BigTextView stream={stream} wrap={wrap} ariaLabel={label} className="resp-code" />;
  return <CodeEditor value="" stream={stream} lang="text" readOnly wrap={wrap} ariaLabel={label} className="resp-code" />;
}

const PREVIEW_STYLE = '<style>html{overscroll-behavior:none}</style>';

function imageSource(response: WireResponse): string | undefined {
  const type = response.contentType ?? 'application/octet-stream';
  if (response.bodyBase64 !== undefined) return `data:${type};base64,${response.bodyBase64}`;
  if (response.bodyText !== undefined) return `data:${type},${encodeURIComponent(response.bodyText)}`;
  return undefined;
}

export function ResponseBody({ response, kind, formatting }: { response: WireResponse; kind: BodyKind; formatting: Formatting }) {
  const wrap = prefsStore((s) => s.wrapResponse);
  const [chosen, setChosen] = useState<BodyMode>(() => initialBodyMode(kind));
  if (response.bodySize === 0) {
    return <EmptyState title="Empty body">The server returned no content.</EmptyState>;
  }
  if (kind === 'binary') {
    return (
      <EmptyState title="Binary response">
        {`${response.contentType || 'Unknown type'} · ${formatBytes(response.bodySize)}. Use “Save body to file” to keep it.`}
      </EmptyState>
    );
  }
  const modes = bodyModes(kind);
  const mode = shownBodyMode(kind, chosen) ?? 'raw';
  const text = response.bodyText ?? '';
  const failed = formatting.status === 'failed' ? formatting.error : undefined;
  const showBar = modes.length > 1 || response.truncated || failed !== undefined;

  let body;
  if (mode === 'preview' && kind === 'image') {
    const src = imageSource(response);
    body = src ? <img className="resp-image" src={src} alt="Response image" /> : null;
  } else if (mode === 'preview') {
    body = <iframe className="resp-preview" title="HTML preview" sandbox="" srcDoc={PREVIEW_STYLE + text} />;
  } else if (mode === 'raw') {
    body = <PlainBody text={text} label="Raw response body" wrap={wrap} />;
  } else if (formatting.status === 'ready') {
    body = <StreamedBody log={formatting.log} kind={kind} label="Response body" wrap={wrap} large={text.length >= LARGE_BODY_CHARS} />;
  } else if (formatting.status === 'failed') {
    body = <PlainBody text={text} label="Response body" wrap={wrap} />;
  } else {
    body = (
      <div className="resp-formatting">
        <Spinner label="Formatting" /> Formatting
      </div>
    );
  }

  return (
    <div className="resp-body">
      {showBar ? (
        <div className="resp-body-bar">
          {modes.length > 1 ? (
            <Segmented
              label="Body view"
              value={mode}
              options={modes.map((m) => ({ value: m, label: BODY_MODE_LABELS[m] }))}
              onChange={setChosen}
            />
          ) : null}
          {failed !== undefined ? <span className="resp-note is-warn">{`Couldn't format: ${failed}. Showing raw.`}</span> : null}
          {response.truncated ? (
            <span className="resp-note">
              {`Showing the first ${formatBytes(text.length)} of ${formatBytes(response.bodySize)}. Save to file for the full body.`}
            </span>
          ) : null}
        </div>
      ) : null}
      <div className="resp-body-view">{body}</div>
    </div>
  );
}
