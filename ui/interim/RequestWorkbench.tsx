// A minimal request workbench that stands in for the full request editor and
// response viewer until they exist: the tab strip, the method and URL of the
// active tab, and saving.
import { RequestResponseSplit } from '../shell/prefs';
import { TabBar, editTabDoc, openDraftTab, saveTab, useActiveTab } from '../shell/tabs';
import { Button, EmptyState, toast } from '../shell/kit';
import './interim.css';

const METHODS = ['GET', 'POST', 'PUT', 'PATCH', 'DELETE', 'HEAD', 'OPTIONS'];

function reportSaveFailure(err: unknown): void {
  const message = err instanceof Error ? err.message : String(err);
  toast(`Couldn't save the request — ${message}`, 'error');
}

function RequestLine() {
  const tab = useActiveTab();
  if (!tab) {
    return (
      <EmptyState title="No request open" action={<Button onClick={() => openDraftTab()}>New request</Button>}>
        Open a request from the sidebar or start a new one.
      </EmptyState>
    );
  }
  const methods = METHODS.includes(tab.doc.method.toUpperCase()) ? METHODS : [tab.doc.method, ...METHODS];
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
      <Button type="submit">Save</Button>
    </form>
  );
}

/** The main area of the requests and history views for now. */
export function RequestWorkbench() {
  return (
    <div className="interim-workbench">
      <TabBar />
      <RequestResponseSplit
        request={<RequestLine />}
        response={<div className="interim-response" aria-label="Response" />}
      />
    </div>
  );
}
