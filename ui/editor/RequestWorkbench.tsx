// The requests view: the tab strip, and the active tab's request and response
// in a resizable split, stacked or side by side.
import { useLayoutEffect, useRef, useState } from 'react';
import { Button, EmptyState, Kbd, modKeyLabel } from '../shell/kit';
import { prefsStore, requestGroupId, REQUEST_PANEL_ID, RESPONSE_PANEL_ID, SplitGroup, SplitHandle, SplitPanel } from '../shell/prefs';
import { TabBar, openDraftTab, useActiveTabField } from '../shell/tabs';
import { openImportDialog } from '../transfer/dialogState';
import { RequestEditor } from './RequestEditor';
import { ResponsePane } from './ResponsePane';
import './editor.css';

/** Minimum sizes in pixels: side by side, then stacked. */
const REQUEST_MIN = { horizontal: 320, vertical: 140 };
const RESPONSE_MIN = { horizontal: 300, vertical: 120 };

function useSize(direction: 'horizontal' | 'vertical') {
  const ref = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    const measure = () => setSize(direction === 'horizontal' ? el.clientWidth : el.clientHeight);
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    return () => observer.disconnect();
  }, [direction]);
  return { ref, size };
}

/** A size in pixels as a percentage of the group, kept below half so both minimums fit. */
function percentOf(px: number, size: number): number {
  return size > 0 ? Math.min(45, (px / size) * 100) : 10;
}

function Split({ tabId }: { tabId: string }) {
  const split = prefsStore((s) => s.split);
  const { ref, size } = useSize(split);
  return (
    <div ref={ref} className="req-split">
      <SplitGroup id={requestGroupId(split)} direction={split}>
        <SplitPanel id={REQUEST_PANEL_ID} order={1} defaultSize={50} minSize={percentOf(REQUEST_MIN[split], size)} className="req-panel">
          <RequestEditor key={tabId} tabId={tabId} />
        </SplitPanel>
        <SplitHandle className={split === 'horizontal' ? 'splitter splitter-v' : 'splitter splitter-h'} />
        <SplitPanel id={RESPONSE_PANEL_ID} order={2} defaultSize={50} minSize={percentOf(RESPONSE_MIN[split], size)} className="resp-panel">
          <ResponsePane key={tabId} tabId={tabId} />
        </SplitPanel>
      </SplitGroup>
    </div>
  );
}

export function RequestWorkbench() {
  const tabId = useActiveTabField((t) => t.id);
  return (
    <div className="req-workbench">
      <TabBar />
      {tabId !== undefined ? (
        <Split tabId={tabId} />
      ) : (
        <EmptyState
          className="req-empty"
          title="Send a request"
          action={
            <>
              <Button variant="primary" onClick={() => openDraftTab()}>
                New request
              </Button>
              <Button onClick={() => openImportDialog()}>Import</Button>
            </>
          }
        >
          Open a request from the sidebar, or start a new one with <Kbd>{`${modKeyLabel}N`}</Kbd>. Paste a cURL command into the URL bar to
          import it.
        </EmptyState>
      )}
    </div>
  );
}
