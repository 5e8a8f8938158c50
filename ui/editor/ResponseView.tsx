// The response half of the workbench for an HTTP or GraphQL tab: nothing yet,
// waiting, a failure with its hint, or the response with its meta bar and
// sections.
import { useState } from 'react';
import { BookmarkPlus, CircleCheck, CircleX, Copy, Download, OctagonX, TriangleAlert, WrapText } from 'lucide-react';
import { EmptyState, IconButton, Kbd, Spinner, StatusBadge, Tooltip, formatBytes, formatMs, modKeyLabel } from '../shell/kit';
import { prefsStore, setPref } from '../shell/prefs';
import type { ExecState } from '../shell/tabs';
import type { LogLine, TestRecord, WireResponse } from '../execution';
import { bodyKind } from './bodyKind';
import type { BodyKind } from './format';
import { copyBody, saveAsExample, saveBody } from './responseActions';
import { ResponseBody } from './ResponseBody';
import { cookieFlags, FAILURE_HINTS, failureTitle, redirectsLabel, timelineBars, undefinedLabel } from './responseRules';
import { SectionPanel, SectionTabs, type SectionTab } from './SectionTabs';
import { useFormatting } from './useFormatting';

type ResponseSection = 'body' | 'headers' | 'cookies' | 'tests' | 'console' | 'timeline';

function ConsoleLines({ logs }: { logs: LogLine[] }) {
  return (
    <div className="console-lines" role="log" aria-label="Console">
      {logs.map((l, i) => (
        <div key={i} className={`console-line lvl-${l.level}`}>
          {l.message}
        </div>
      ))}
    </div>
  );
}

function FailureView({ error, missing, logs }: { error: { kind: string; message: string }; missing: string[]; logs: LogLine[] }) {
  const stopped = error.kind === 'cancelled' || error.kind === 'aborted';
  const hint = FAILURE_HINTS[error.kind];
  return (
    <div className="resp-failure">
      <EmptyState icon={stopped ? OctagonX : TriangleAlert} title={failureTitle(error.kind)}>
        <p className="resp-failure-message selectable">{error.message}</p>
        {hint ? <p className="resp-failure-hint">{hint}</p> : null}
        {missing.length > 0 ? <p>{`Undefined variables: ${missing.join(', ')}`}</p> : null}
      </EmptyState>
      {logs.length > 0 ? <ConsoleLines logs={logs} /> : null}
    </div>
  );
}

function HeadersTable({ headers, label }: { headers: [string, string][]; label: string }) {
  return (
    <table className="resp-table mono" aria-label={label}>
      <tbody>
        {headers.map(([name, value], i) => (
          <tr key={i}>
            <th scope="row" className="selectable">
              {name}
            </th>
            <td className="selectable">{value}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function CookiesTable({ response }: { response: WireResponse }) {
  if (response.cookies.length === 0) {
    return <EmptyState title="No cookies set">This response didn't send Set-Cookie. Stored cookies are under Cookies in the rail.</EmptyState>;
  }
  return (
    <table className="resp-table resp-cookies" aria-label="Cookies">
      <thead>
        <tr>
          {['Name', 'Value', 'Domain', 'Path', 'Expires', 'Flags'].map((h) => (
            <th key={h} scope="col">
              {h}
            </th>
          ))}
        </tr>
      </thead>
      <tbody>
        {response.cookies.map((c, i) => (
          <tr key={i} className="mono">
            <td className="selectable">{c.name}</td>
            <td className="selectable">{c.value}</td>
            <td>{c.domain ?? ''}</td>
            <td>{c.path ?? ''}</td>
            <td>{c.expires ?? 'Session'}</td>
            <td>{cookieFlags(c)}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

function TestsList({ tests }: { tests: TestRecord[] }) {
  if (tests.length === 0) {
    return <EmptyState title="No tests ran">Add assertions in the request's Tests tab, or vn.test() calls in the Post-response script.</EmptyState>;
  }
  return (
    <ul className="resp-tests" aria-label="Test results">
      {tests.map((t, i) => (
        <li key={i} className={t.passed ? 'is-passed' : 'is-failed'}>
          {t.passed ? <CircleCheck size={14} aria-label="Passed" role="img" /> : <CircleX size={14} aria-label="Failed" role="img" />}
          <span className="resp-test-name">{t.name}</span>
          {t.error ? <span className="resp-test-error selectable">{t.error}</span> : null}
        </li>
      ))}
    </ul>
  );
}

function Timeline({ exec, response }: { exec: ExecState; response: WireResponse }) {
  const bars = timelineBars(response.timing);
  return (
    <div className="resp-timeline">
      <h3 className="subtitle">Request</h3>
      <p className="mono selectable">{exec.sentUrl ?? ''}</p>
      {exec.sentHeaders && exec.sentHeaders.length > 0 ? <HeadersTable headers={exec.sentHeaders} label="Sent headers" /> : null}
      {response.redirects.length > 0 ? (
        <>
          <h3 className="subtitle">Redirects</h3>
          <ol className="resp-redirects mono">
            {response.redirects.map((url, i) => (
              <li key={i} className="selectable">{`${i + 1}. ${url}`}</li>
            ))}
          </ol>
        </>
      ) : null}
      <h3 className="subtitle">Response</h3>
      <p className="mono selectable">{`${response.httpVersion} · ${response.remoteAddr ?? 'unknown address'} · final URL ${response.url}`}</p>
      <div className="timing-rows">
        {(
          [
            ['Waiting (TTFB)', bars.wait, response.timing.ttfbMs],
            ['Download', bars.download, response.timing.downloadMs],
          ] as const
        ).map(([label, bar, ms]) => (
          <div key={label} className="timing-row">
            <span className="timing-label">{label}</span>
            <span className="timing-track">
              <span className="timing-bar" style={{ left: `${bar.offset}%`, width: `${bar.width}%` }} />
            </span>
            <span className="timing-ms tabular">{formatMs(ms)}</span>
          </div>
        ))}
      </div>
    </div>
  );
}

function MetaBar({ tabId, exec, response, kind }: { tabId: string; exec: ExecState; response: WireResponse; kind: BodyKind }) {
  const wrap = prefsStore((s) => s.wrapResponse);
  const missing = exec.missing ?? [];
  const t = response.timing;
  return (
    <div className="resp-meta">
      <StatusBadge status={response.status} text={response.statusText} />
      <Tooltip content={`Time to first byte ${formatMs(t.ttfbMs)} · download ${formatMs(t.downloadMs)}`}>
        <span className="resp-meta-item tabular" tabIndex={0}>
          {formatMs(t.totalMs)}
        </span>
      </Tooltip>
      <span className="resp-meta-item tabular">{formatBytes(response.bodySize)}</span>
      {response.redirects.length > 0 ? <span className="resp-meta-item">{redirectsLabel(response.redirects.length)}</span> : null}
      {missing.length > 0 ? (
        <Tooltip content={`Sent with undefined variables: ${missing.join(', ')}. They went out literally as {{name}}.`}>
          <span className="resp-meta-item is-warn" tabIndex={0}>
            <TriangleAlert size={13} aria-hidden="true" />
            {undefinedLabel(missing.length)}
          </span>
        </Tooltip>
      ) : null}
      {exec.error ? (
        <span className="resp-meta-item is-err" role="status">
          <TriangleAlert size={13} aria-hidden="true" />
          {exec.error.message}
        </span>
      ) : null}
      <span className="resp-meta-spacer" />
      <IconButton size="sm" icon={WrapText} active={wrap} label={wrap ? "Don't wrap lines" : 'Wrap lines'} onClick={() => setPref('wrapResponse', !wrap)} />
      <IconButton size="sm" icon={Copy} label="Copy body" onClick={() => void copyBody(response)} />
      <IconButton size="sm" icon={Download} label="Save body to file" onClick={() => void saveBody(response, kind)} />
      <IconButton
        size="sm"
        icon={BookmarkPlus}
        label="Save as example"
        disabled={!response.bodyText}
        onClick={() => saveAsExample(tabId, response)}
      />
    </div>
  );
}

function ResponseDetails({ tabId, exec, response }: { tabId: string; exec: ExecState; response: WireResponse }) {
  const [section, setSection] = useState<ResponseSection>('body');
  const kind = bodyKind(response.contentType, response.bodyText);
  const formatting = useFormatting(response.bodyText, kind);
  const tests = (exec.tests ?? []) as TestRecord[];
  const logs = (exec.logs ?? []) as LogLine[];
  const failedTests = tests.some((t) => !t.passed);
  const sections: SectionTab<ResponseSection>[] = [
    { id: 'body', label: 'Body' },
    { id: 'headers', label: 'Headers', badge: String(response.headers.length) },
    { id: 'cookies', label: 'Cookies', badge: response.cookies.length > 0 ? String(response.cookies.length) : undefined },
    {
      id: 'tests',
      label: 'Tests',
      badge: tests.length > 0 ? `${tests.filter((t) => t.passed).length}/${tests.length}` : undefined,
      badgeTone: tests.length > 0 ? (failedTests ? 'err' : 'ok') : undefined,
    },
    { id: 'console', label: 'Console', badge: logs.length > 0 ? String(logs.length) : undefined },
    { id: 'timeline', label: 'Timeline' },
  ];
  return (
    <div className="resp-view">
      <MetaBar tabId={tabId} exec={exec} response={response} kind={kind} />
      <SectionTabs label="Response sections" idPrefix={`resp-${tabId}`} sections={sections} selected={section} onSelect={setSection} />
      <SectionPanel idPrefix={`resp-${tabId}`} selected={section} className="resp-section">
        {section === 'body' ? <ResponseBody response={response} kind={kind} formatting={formatting} /> : null}
        {section === 'headers' ? (
          response.headers.length > 0 ? <HeadersTable headers={response.headers} label="Response headers" /> : <EmptyState title="No headers" />
        ) : null}
        {section === 'cookies' ? <CookiesTable response={response} /> : null}
        {section === 'tests' ? <TestsList tests={tests} /> : null}
        {section === 'console' ? (
          logs.length > 0 ? <ConsoleLines logs={logs} /> : <EmptyState title="Console is empty">console.log() output from scripts appears here.</EmptyState>
        ) : null}
        {section === 'timeline' ? <Timeline exec={exec} response={response} /> : null}
      </SectionPanel>
    </div>
  );
}

export function ResponseView({ tabId, exec }: { tabId: string; exec: ExecState }) {
  const response = exec.response as WireResponse | undefined;
  if (!exec.running && !response && !exec.error) {
    return (
      <EmptyState title="No response yet" className="resp-empty">
        Press Send or <Kbd>{`${modKeyLabel}↵`}</Kbd> to see the status, headers and body here.
      </EmptyState>
    );
  }
  if (exec.running && !response) {
    return (
      <div className="resp-waiting">
        <Spinner label="Waiting for response" />
        <span className="selectable">{`Waiting for ${exec.sentUrl ?? 'the server'}…`}</span>
      </div>
    );
  }
  if (!response) {
    return <FailureView error={exec.error!} missing={exec.missing ?? []} logs={(exec.logs ?? []) as LogLine[]} />;
  }
  return <ResponseDetails key={response.id} tabId={tabId} exec={exec} response={response} />;
}
