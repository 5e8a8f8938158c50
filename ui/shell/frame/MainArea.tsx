// The body of the working layout beside the rail: the sidebar and the main
// area in a resizable split (the sidebar left out while collapsed).
import { useLayoutEffect, useRef, useState } from 'react';
import { neighbours } from '../neighbours';
import { MAIN_GROUP_ID, SIDEBAR_PANEL_ID, SplitGroup, SplitHandle, SplitPanel, WORKBENCH_PANEL_ID, prefsStore } from '../prefs';
import { useTabsSettled } from '../tabs';
import { HistoryPanel } from '../history/HistoryPanel';
import { RequestTree } from '../tree/RequestTree';
import { viewPage } from './views';

const SIDEBAR_MIN_PX = 200;

export function Sidebar() {
  const view = prefsStore((s) => s.view);
  if (view === 'history') return <HistoryPanel />;
  if (view === 'environments' && neighbours.EnvironmentList) return <neighbours.EnvironmentList />;
  return <RequestTree />;
}

/** The request workbench once the open project's stored tabs are known, so it never flashes "no request". */
function Workbench() {
  const settled = useTabsSettled();
  if (!settled) return <div className="workbench-waiting" aria-busy="true" />;
  return <neighbours.RequestWorkbench />;
}

export function MainView() {
  const view = prefsStore((s) => s.view);
  const Page = viewPage(view, neighbours);
  return Page ? <Page /> : <Workbench />;
}

/** The width of the element, followed as it changes. */
function useWidth() {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setWidth(el.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(el.clientWidth));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  return { ref, width };
}

export function MainArea() {
  const collapsed = prefsStore((s) => s.sidebarCollapsed);
  const { ref, width } = useWidth();
  // The panel library sizes in percent of the group: 200 px at the current width.
  const minSidebar = width > 0 ? Math.min(45, (SIDEBAR_MIN_PX / width) * 100) : 15;
  return (
    <div ref={ref} className="frame-main">
      <SplitGroup id={MAIN_GROUP_ID} direction="horizontal">
        {collapsed ? null : (
          <>
            <SplitPanel id={SIDEBAR_PANEL_ID} order={1} defaultSize={22} minSize={minSidebar} maxSize={45} className="sidebar">
              <Sidebar />
            </SplitPanel>
            <SplitHandle />
          </>
        )}
        <SplitPanel id={WORKBENCH_PANEL_ID} order={2} defaultSize={collapsed ? 100 : 78} minSize={40} className="workbench">
          <MainView />
        </SplitPanel>
      </SplitGroup>
    </div>
  );
}
