// The resizable split panes, their sizes kept per group through `layoutStorage`.
import type { ReactNode } from 'react';
import { Panel, PanelGroup, PanelResizeHandle } from 'react-resizable-panels';
import { layoutStorage, prefsStore } from './prefsStore';
import './panels.css';
import type { Split } from './prefsStore';

/** The group of the sidebar and the workbench. */
export const MAIN_GROUP_ID = 'main';
export const SIDEBAR_PANEL_ID = 'sidebar';
export const WORKBENCH_PANEL_ID = 'workbench';
export const REQUEST_PANEL_ID = 'request';
export const RESPONSE_PANEL_ID = 'response';

/** The request/response group; each orientation keeps its own sizes. */
export function requestGroupId(split: Split): string {
  return `req-${split}`;
}

export interface SplitGroupProps {
  id: string;
  direction: 'horizontal' | 'vertical';
  className?: string;
  children: ReactNode;
}

/** A resizable group whose layout is remembered under its id. */
export function SplitGroup({ id, direction, className, children }: SplitGroupProps) {
  return (
    <PanelGroup
      key={id}
      id={id}
      autoSaveId={id}
      storage={layoutStorage}
      direction={direction}
      className={className}
    >
      {children}
    </PanelGroup>
  );
}

export interface SplitPanelProps {
  id: string;
  order: number;
  defaultSize?: number;
  minSize?: number;
  maxSize?: number;
  collapsible?: boolean;
  className?: string;
  children: ReactNode;
}

export function SplitPanel({ id, order, defaultSize, minSize, maxSize, collapsible, className, children }: SplitPanelProps) {
  return (
    <Panel
      id={id}
      order={order}
      defaultSize={defaultSize}
      minSize={minSize}
      maxSize={maxSize}
      collapsible={collapsible}
      className={className}
    >
      {children}
    </Panel>
  );
}

export function SplitHandle({ className = 'split-handle' }: { className?: string }) {
  return <PanelResizeHandle className={className} />;
}

/** The request editor and the response, stacked or side by side as the `split` preference says. */
export function RequestResponseSplit({ request, response }: { request: ReactNode; response: ReactNode }) {
  const split = prefsStore((s) => s.split);
  return (
    <SplitGroup id={requestGroupId(split)} direction={split} className="req-split">
      <SplitPanel id={REQUEST_PANEL_ID} order={1} defaultSize={50} minSize={15}>
        {request}
      </SplitPanel>
      <SplitHandle />
      <SplitPanel id={RESPONSE_PANEL_ID} order={2} defaultSize={50} minSize={15}>
        {response}
      </SplitPanel>
    </SplitGroup>
  );
}
