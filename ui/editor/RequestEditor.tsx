// One tab's request: the URL bar and the request's sections. Every change
// goes into the tab's document as an undoable edit.
import { useCallback, useState } from 'react';
import type { RequestData } from '../shell/documents';
import { KeyValueEditor, type VariableHints } from '../shell/editors';
import { editTabDoc, tabsStore, type Tab } from '../shell/tabs';
import { currentProject, workspaceStore } from '../shell/workspace';
import { pathParamNames, useVariableScope, withQueryRows } from '../execution';
import { GenerateCodeDialog } from './codegen/GenerateCodeDialog';
import { MessageComposer } from './live/MessageComposer';
import { AuthPanel } from './AuthPanel';
import { inheritedAuthText } from './authTypes';
import { BodyEditor } from './BodyEditor';
import { ChecksEditor } from './ChecksEditor';
import { RequestDocsPanel } from './RequestDocsPanel';
import { initialSection, requestSections, type SectionId } from './requestRules';
import { RequestSettingsPanel } from './RequestSettingsPanel';
import { ScriptEditor } from './ScriptEditor';
import { SectionPanel, SectionTabs } from './SectionTabs';
import { UrlBar } from './UrlBar';

type Edit = (change: (doc: RequestData) => RequestData) => void;

export const HEADER_SUGGESTIONS = [
  'Accept',
  'Accept-Encoding',
  'Accept-Language',
  'Authorization',
  'Cache-Control',
  'Content-Type',
  'Cookie',
  'If-None-Match',
  'If-Modified-Since',
  'Origin',
  'Referer',
  'User-Agent',
  'X-API-Key',
  'X-Client-Id',
  'X-Client-Secret',
  'X-Request-Id',
  'X-Requested-With',
  'X-Timezone',
  'X-Visitor-Id',
];

function ParamsSection({ doc, vars, edit }: { doc: RequestData; vars: VariableHints; edit: Edit }) {
  const names = pathParamNames(doc.url);
  const pathRows = names.map((key) => doc.pathParams?.find((r) => r.key === key) ?? { key, value: '', enabled: true });
  return (
    <div className="params">
      <KeyValueEditor
        ariaLabel="Query parameters"
        description
        rows={doc.params ?? []}
        vars={vars}
        onChange={(params) => edit((d) => ({ ...d, params, url: withQueryRows(d.url, params) }))}
      />
      {names.length > 0 ? (
        <>
          <h3 className="subtitle">Path variables</h3>
          <KeyValueEditor
            ariaLabel="Path variables"
            readOnlyKeys
            description
            rows={pathRows}
            vars={vars}
            onChange={(rows) =>
              edit((d) => {
                const current = pathParamNames(d.url);
                return { ...d, pathParams: rows.filter((r) => current.includes(r.key)) };
              })
            }
          />
        </>
      ) : null}
    </div>
  );
}

function HeadersSection({ doc, vars, edit }: { doc: RequestData; vars: VariableHints; edit: Edit }) {
  return (
    <div className="headers">
      <KeyValueEditor
        ariaLabel="Headers"
        keyPlaceholder="Header"
        description
        suggestions={HEADER_SUGGESTIONS}
        rows={doc.headers ?? []}
        vars={vars}
        onChange={(headers) => edit((d) => ({ ...d, headers }))}
      />
      <p className="auth-note">Content-Type is set from the body type unless you add it here. Auth and inherited headers are added on send.</p>
    </div>
  );
}

function RequestAuth({ tab, vars, edit }: { tab: Tab; vars: VariableHints; edit: Edit }) {
  const nodes = workspaceStore((s) => s.nodes);
  const project = workspaceStore(currentProject);
  return (
    <AuthPanel
      auth={tab.doc.auth}
      onChange={(auth) => edit((d) => ({ ...d, auth }))}
      vars={vars}
      inheritedFrom={inheritedAuthText(tab.nodeId, nodes, project)}
      nodeId={tab.nodeId}
    />
  );
}

function useTab(tabId: string): Tab | undefined {
  const projectId = workspaceStore((s) => s.projectId);
  return tabsStore((s) => (projectId === null ? undefined : s.byProject[projectId]?.tabs.find((t) => t.id === tabId)));
}

export function RequestEditor({ tabId }: { tabId: string }) {
  const tab = useTab(tabId);
  const { scope, vars } = useVariableScope(tab?.nodeId ?? null);
  const [chosen, setChosen] = useState<SectionId | null>(null);
  const [codeOpen, setCodeOpen] = useState(false);
  const edit = useCallback<Edit>((change) => editTabDoc(tabId, change), [tabId]);
  if (!tab) return null;
  const doc = tab.doc;
  const sections = requestSections(doc);
  const section = chosen !== null && sections.some((s) => s.id === chosen) ? chosen : initialSection(doc);
  const prefix = `req-${tab.id}`;
  return (
    <section className="req-editor" aria-label="Request">
      <UrlBar tab={tab} vars={vars} scope={scope} edit={edit} onGenerateCode={() => setCodeOpen(true)} />
      <SectionTabs label="Request sections" idPrefix={prefix} sections={sections} selected={section} onSelect={setChosen} className="req-tabs" />
      <SectionPanel idPrefix={prefix} selected={section} className="req-section">
        {section === 'params' ? <ParamsSection doc={doc} vars={vars} edit={edit} /> : null}
        {section === 'headers' ? <HeadersSection doc={doc} vars={vars} edit={edit} /> : null}
        {section === 'auth' ? <RequestAuth tab={tab} vars={vars} edit={edit} /> : null}
        {section === 'messages' ? <MessageComposer tab={tab} edit={edit} /> : null}
        {section === 'body' ? <BodyEditor doc={doc} vars={vars} edit={edit} /> : null}
        {section === 'scripts' ? <ScriptEditor doc={doc} edit={edit} /> : null}
        {section === 'tests' ? <ChecksEditor doc={doc} vars={vars} edit={edit} /> : null}
        {section === 'settings' ? <RequestSettingsPanel doc={doc} edit={edit} /> : null}
        {section === 'docs' ? <RequestDocsPanel doc={doc} edit={edit} /> : null}
      </SectionPanel>
      <GenerateCodeDialog open={codeOpen} onOpenChange={setCodeOpen} doc={doc} nodeId={tab.nodeId} />
    </section>
  );
}
