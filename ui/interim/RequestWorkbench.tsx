// A minimal request workbench that stands in for the full request editor and
// response viewer until they exist: the tab strip, the method and URL of the
// active tab, saving, Send and Cancel, "Get new token" for a request's own
// OAuth 2.0, and a plain outcome pane of the tab's last send.
import { useState } from 'react';
import { RequestResponseSplit } from '../shell/prefs';
import { TabBar, editTabDoc, openDraftTab, saveTab, useActiveTab, useTabExec, type ExecState } from '../shell/tabs';
import { Button, EmptyState, StatusBadge, formatMs, toast } from '../shell/kit';
import { cancelTab, getNewToken, sendTab, signIn, tokenVariableNames, type OAuth2Auth } from '../execution';
import type { LogLine, TestRecord, WireResponse } from '../execution';
import './interim.css';

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'];

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

function reportSaveFailure(err: unknown): void {
  toast(`Couldn't save the request — ${messageOf(err)}`, 'error');
}

function GetNewToken({ auth, nodeId }: { auth: OAuth2Auth; nodeId: string | null }) {
  const [busy, setBusy] = useState(false);
  const run = async () => {
    setBusy(true);
    try {
      await (auth.grantType === 'authorization_code' ? signIn(auth, nodeId) : getNewToken(auth, nodeId));
      toast(`Token stored in {{${tokenVariableNames(auth).access}}}`, 'ok');
    } catch (err) {
      toast(`Couldn't get a token: ${messageOf(err)}`, 'error');
    } finally {
      setBusy(false);
    }
  };
  return (
    <Button variant="secondary" loading={busy} onClick={() => void run()}>
      Get new token
    </Button>
  );
}

function RequestLine() {
  const tab = useActiveTab();
  const exec = useTabExec(tab?.id);
  if (!tab) {
    return (
      <EmptyState title="No request open" action={<Button onClick={() => openDraftTab()}>New request</Button>}>
        Open a request from the sidebar or start a new one.
      </EmptyState>
    );
  }
  const methods = METHODS.includes(tab.doc.method.toUpperCase()) ? METHODS : [tab.doc.method, ...METHODS];
  const auth = tab.doc.auth;
  return (
    <form
      className="interim-request-line"
      onSubmit={(e) => {
        e.preventDefault();
        void saveTab(tab.id).catch(reportSaveFailure);
      }}
    >
      <select
        aria-label="Method"
        value={tab.doc.method}
        onChange={(e) => editTabDoc(tab.id, (d) => ({ ...d, method: e.target.value }))}
      >
        {methods.map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
      </select>
      <input
        data-url-input=""
        aria-label="URL"
        placeholder="https://api.example.com/resource"
        spellCheck={false}
        value={tab.doc.url}
        onChange={(e) => editTabDoc(tab.id, (d) => ({ ...d, url: e.target.value }))}
      />
      {exec.running ? (
        <Button type="button" variant="danger" onClick={() => cancelTab(tab.id)}>
          Cancel
        </Button>
      ) : (
        <Button type="button" variant="primary" onClick={() => void sendTab(tab.id)}>
          Send
        </Button>
      )}
      <Button type="submit">Save</Button>
      {auth?.type === 'oauth2' ? <GetNewToken auth={auth} nodeId={tab.nodeId} /> : null}
    </form>
  );
}

function Outcome({ exec }: { exec: ExecState }) {
  const response = exec.response as WireResponse | undefined;
  const tests = (exec.tests ?? []) as TestRecord[];
  const logs = (exec.logs ?? []) as LogLine[];
  const missing = exec.missing ?? [];
  if (exec.running) return <p role="status">Sending…</p>;
  if (!response && !exec.error) return <p className="interim-muted">Send the request to see its outcome.</p>;
  return (
    <>
      {response ? (
        <p>
          <StatusBadge status={response.status} text={response.statusText} /> <span>{formatMs(response.timing.totalMs)}</span>
        </p>
      ) : null}
      {exec.error ? (
        <p role="alert">
          {exec.error.kind}: {exec.error.message}
        </p>
      ) : null}
      {exec.sentUrl ? <p className="interim-mono">Sent: {exec.sentUrl}</p> : null}
      {missing.length > 0 ? <p>Missing variables: {missing.join(', ')}</p> : null}
      {tests.length > 0 ? (
        <ul aria-label="Tests">
          {tests.map((t, i) => (
            <li key={i}>
              {t.passed ? 'Passed' : 'Failed'}: {t.name}
              {t.error ? ` — ${t.error}` : ''}
            </li>
          ))}
        </ul>
      ) : null}
      {logs.length > 0 ? (
        <ul aria-label="Console" className="interim-mono">
          {logs.map((l, i) => (
            <li key={i}>
              [{l.level}] {l.message}
            </li>
          ))}
        </ul>
      ) : null}
    </>
  );
}

function OutcomePane() {
  const tab = useActiveTab();
  const exec = useTabExec(tab?.id);
  return (
    <section className="interim-response" aria-label="Response">
      {tab ? <Outcome exec={exec} /> : null}
    </section>
  );
}

/** The main area of the requests and history views for now. */
export function RequestWorkbench() {
  return (
    <div className="interim-workbench">
      <TabBar />
      <RequestResponseSplit request={<RequestLine />} response={<OutcomePane />} />
    </div>
  );
}
