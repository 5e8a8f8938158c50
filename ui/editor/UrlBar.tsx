// The URL bar: method and protocol menu, the URL with its variable marks and
// curl paste, the undefined-variable chip, Send / Cancel / Connect, Save and
// the menu of copy and layout actions.
import { useMemo, type ClipboardEvent, type KeyboardEvent } from 'react';
import { ChevronDown, Ellipsis, Save, TriangleAlert } from 'lucide-react';
import type { RequestData } from '../shell/documents';
import type { VariableHints } from '../shell/editors';
import { VariableInput } from '../shell/editors';
import { Button, IconButton, Menu, Tooltip, methodColor, modKeyLabel, prompt, shiftKeyLabel, toast, type MenuItem } from '../shell/kit';
import { prefsStore, setPref } from '../shell/prefs';
import { isTabDirty, saveTab, useTabExec, type Tab } from '../shell/tabs';
import { currentProject, workspaceStore } from '../shell/workspace';
import { cancelTab, queryRowsFromUrl, requestTexts, sendTab, type VariableScope } from '../execution';
import { importCurl } from '../transfer/curl';
import { copyAsCode } from './codegen/codegen';
import { toggleLiveConnection, useLiveConnection } from './live/liveStore';
import { copyAsCurl } from './curlCopy';
import { errorMessage } from './format';
import {
  HTTP_METHODS,
  chooseMethod,
  cleanCustomMethod,
  curlImportedText,
  isCurlCommand,
  methodLabel,
  type MethodChoice,
} from './requestRules';

type Edit = (change: (doc: RequestData) => RequestData) => void;

function MethodMenu({ doc, edit }: { doc: RequestData; edit: Edit }) {
  const choose = (choice: MethodChoice) => edit((d) => chooseMethod(d, choice));
  const askCustom = async () => {
    const answer = await prompt({ title: 'Custom HTTP method', placeholder: 'e.g. PROPFIND', confirmLabel: 'Use method' });
    const method = cleanCustomMethod(answer);
    if (method !== null) choose({ protocol: 'http', method });
  };
  const shown = methodLabel(doc);
  const items: MenuItem[] = [
    { kind: 'label', label: 'HTTP' },
    ...HTTP_METHODS.map(
      (m): MenuItem => ({ label: m, checked: doc.protocol === 'http' && doc.method === m, onSelect: () => choose({ protocol: 'http', method: m }) }),
    ),
    { label: 'Custom method…', onSelect: () => void askCustom() },
    { kind: 'separator' },
    { kind: 'label', label: 'Other protocols' },
    { label: 'GraphQL', checked: doc.protocol === 'graphql', onSelect: () => choose({ protocol: 'graphql' }) },
    { label: 'WebSocket', checked: doc.protocol === 'ws', onSelect: () => choose({ protocol: 'ws' }) },
    { label: 'Server-Sent Events', checked: doc.protocol === 'sse', onSelect: () => choose({ protocol: 'sse' }) },
  ];
  return (
    <Menu
      label="Method"
      items={items}
      trigger={
        <button
          type="button"
          className="urlbar-method"
          aria-label={`Method ${shown}`}
          style={{ color: doc.protocol === 'http' ? methodColor(doc.method) : 'var(--info)' }}
        >
          <span className="method">{shown}</span>
          <ChevronDown size={12} aria-hidden="true" />
        </button>
      }
    />
  );
}

/** The names the send would leave unresolved, each once. */
function useUndefinedNames(tab: Tab, scope: VariableScope): string[] {
  const nodes = workspaceStore((s) => s.nodes);
  const project = workspaceStore(currentProject);
  return useMemo(() => {
    const names = new Set<string>();
    for (const text of requestTexts(workspaceStore.getState(), tab.nodeId, tab.doc)) {
      for (const name of scope.missingVariables(text)) names.add(name);
    }
    return [...names];
    // The store state read above is the one these selections come from: they are what invalidates it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [tab.doc, tab.nodeId, scope, nodes, project]);
}

function ActionButton({ tab }: { tab: Tab }) {
  const exec = useTabExec(tab.id);
  const live = useLiveConnection(tab.id);
  if (tab.doc.protocol === 'ws' || tab.doc.protocol === 'sse') {
    const connected = live.status === 'open' || live.status === 'connecting';
    return (
      <Button variant={connected ? 'secondary' : 'primary'} className="urlbar-action" onClick={() => void toggleLiveConnection(tab)}>
        {connected ? 'Disconnect' : 'Connect'}
      </Button>
    );
  }
  if (exec.running) {
    return (
      <Button variant="secondary" className="urlbar-action" title={`Cancel (${modKeyLabel}.)`} onClick={() => cancelTab(tab.id)}>
        Cancel
      </Button>
    );
  }
  return (
    <Button variant="primary" className="urlbar-action" title={`Send (${modKeyLabel}↵)`} onClick={() => void sendTab(tab.id)}>
      Send
    </Button>
  );
}

/** What the action button would do, for Enter in the URL field. */
export function runAction(tab: Tab, running: boolean): void {
  if (tab.doc.protocol === 'ws' || tab.doc.protocol === 'sse') void toggleLiveConnection(tab);
  else if (running) cancelTab(tab.id);
  else void sendTab(tab.id);
}

export function UrlBar({
  tab,
  vars,
  scope,
  edit,
  onGenerateCode,
}: {
  tab: Tab;
  vars: VariableHints;
  scope: VariableScope;
  edit: Edit;
  onGenerateCode: () => void;
}) {
  const doc = tab.doc;
  const exec = useTabExec(tab.id);
  const split = prefsStore((s) => s.split);
  const missing = useUndefinedNames(tab, scope);
  const live = doc.protocol === 'ws' || doc.protocol === 'sse';
  const saveLabel = tab.nodeId === null || isTabDirty(tab) ? 'Save request' : 'Saved';

  const onPaste = (e: ClipboardEvent<HTMLInputElement>) => {
    const text = e.clipboardData.getData('text/plain');
    if (!isCurlCommand(text)) return;
    e.preventDefault();
    let imported: ReturnType<typeof importCurl>;
    try {
      imported = importCurl(text);
    } catch (err) {
      toast(`Couldn't parse that cURL command: ${errorMessage(err)}`, 'error');
      return;
    }
    edit((d) => {
      const next: RequestData = { ...imported.request, scripts: d.scripts };
      if (d.description !== undefined) next.description = d.description;
      else delete next.description;
      return next;
    });
    toast(curlImportedText(imported.warnings), imported.warnings.length > 0 ? 'info' : 'ok');
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter' || e.ctrlKey || e.metaKey || e.altKey || e.shiftKey || e.nativeEvent.isComposing) return;
    e.preventDefault();
    runAction(tab, exec.running);
  };

  const more: MenuItem[] = [
    { label: 'Copy as cURL', shortcut: `${modKeyLabel}${shiftKeyLabel}C`, onSelect: () => void copyAsCurl(doc, tab.nodeId) },
    { label: 'Copy as fetch', disabled: live, onSelect: () => void copyAsCode('fetch', doc, tab.nodeId) },
    { label: 'Copy as axios', disabled: live, onSelect: () => void copyAsCode('axios', doc, tab.nodeId) },
    { label: 'Generate code…', disabled: live, onSelect: onGenerateCode },
    { kind: 'separator' },
    {
      label: split === 'horizontal' ? 'Stack response below' : 'Response side by side',
      shortcut: `${modKeyLabel}${shiftKeyLabel}L`,
      onSelect: () => setPref('split', split === 'horizontal' ? 'vertical' : 'horizontal'),
    },
  ];

  return (
    <div className="urlbar">
      <MethodMenu doc={doc} edit={edit} />
      <div className={['urlbar-url', exec.running && 'is-running'].filter(Boolean).join(' ')}>
        <VariableInput
          big
          data-url-input=""
          aria-label="URL"
          placeholder="https://api.example.com/resource or paste a cURL command"
          value={doc.url}
          vars={vars}
          onChange={(url) => edit((d) => ({ ...d, url, params: queryRowsFromUrl(url, d.params ?? []) }))}
          onPaste={onPaste}
          onKeyDown={onKeyDown}
        />
        {missing.length > 0 ? (
          <Tooltip
            content={`Not defined in the current environment or any other scope: ${missing.join(', ')}. They would be sent literally — add them to this environment.`}
          >
            <span className="urlbar-missing" role="img" tabIndex={0} aria-label={`${missing.length} undefined variables`}>
              <TriangleAlert size={13} aria-hidden="true" />
              {missing.length}
            </span>
          </Tooltip>
        ) : null}
        {exec.running ? <span className="urlbar-progress" aria-hidden="true" /> : null}
      </div>
      <ActionButton tab={tab} />
      <IconButton
        icon={Save}
        label={saveLabel}
        shortcut={`${modKeyLabel}S`}
        onClick={() => void saveTab(tab.id).catch((err: unknown) => toast(`Couldn't save the request — ${errorMessage(err)}`, 'error'))}
      />
      <Menu label="More actions" align="end" items={more} trigger={<IconButton icon={Ellipsis} label="More actions" />} />
    </div>
  );
}
