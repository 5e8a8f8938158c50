// The status bar: where the active request will go, the mock server (when
// one runs), the secret store and the version.
import { useEffect, useState } from 'react';
import { KeyRound, ShieldAlert } from 'lucide-react';
import { callBackend } from '../bridge';
import { EnvDot, ENV_KIND_LABEL, Tooltip } from '../kit';
import { neighbours } from '../neighbours';
import { useActiveTabField } from '../tabs';
import { currentEnvironment, currentProject, fillSecretValues, workspaceStore } from '../workspace';
import { GLOBAL_SECRET_OWNER } from '../documents';
import type { WorkspaceState } from '../workspace';
import { requestTarget } from './target';

interface AppInfo {
  version?: string;
  secretBackend?: string;
}

let appInfo: Promise<AppInfo | null> | null = null;

/** `app.info`, asked once for the page's life; null when it failed. */
function loadAppInfo(): Promise<AppInfo | null> {
  appInfo ??= callBackend('app.info').catch(() => null);
  return appInfo;
}

/** The target text of a URL against the open project's variables. */
export function targetOf(url: string | undefined, s: WorkspaceState): string | null {
  const env = currentEnvironment(s);
  const project = currentProject(s);
  const scope = neighbours.makeVariableScope({
    globals: fillSecretValues(s.globals, GLOBAL_SECRET_OWNER, s.secrets),
    project: project ? fillSecretValues(project.data?.variables ?? [], project.id, s.secrets) : [],
    environment: env ? fillSecretValues(env.variables ?? [], env.id, s.secrets) : [],
    runtime: s.projectId !== null ? (s.runtime[s.projectId] ?? {}) : {},
  });
  return requestTarget(url, (text) => scope.resolve(text));
}

function Target() {
  const url = useActiveTabField((t) => t.doc.url);
  const target = workspaceStore((s) => targetOf(url, s));
  const env = workspaceStore(currentEnvironment);
  return (
    <Tooltip content="Server the active request will reach with the current environment" side="top">
      <span className="status-item status-target">
        <EnvDot kind={env?.kind ?? null} />
        {target === null ? (
          <span className="muted">No request selected</span>
        ) : (
          <>
            <span className="mono">{target}</span>
            {env ? <span className="muted">{ENV_KIND_LABEL[env.kind] ?? env.kind}</span> : null}
          </>
        )}
      </span>
    </Tooltip>
  );
}

const SECRET_STORES: Record<string, { text: string; tip: string; warn: boolean }> = {
  keychain: { text: 'Keychain', tip: 'Secrets are encrypted with a key kept in the OS keychain', warn: false },
  file: {
    text: 'Key file',
    tip: 'Keychain unavailable: secrets are encrypted with a key file in the app data folder',
    warn: true,
  },
  memory: { text: 'Memory', tip: 'Secrets are kept in memory only', warn: true },
};

function SecretStore({ backend }: { backend: string }) {
  const store = SECRET_STORES[backend] ?? SECRET_STORES.memory!;
  return (
    <Tooltip content={store.tip} side="top">
      <span className={store.warn ? 'status-item status-warn' : 'status-item'} tabIndex={0}>
        {store.warn ? <ShieldAlert size={12} aria-hidden="true" /> : <KeyRound size={12} aria-hidden="true" />}
        {store.text}
      </span>
    </Tooltip>
  );
}

export function StatusBar() {
  const [info, setInfo] = useState<AppInfo | null>(null);
  useEffect(() => {
    let live = true;
    void loadAppInfo().then((answer) => live && setInfo(answer));
    return () => {
      live = false;
    };
  }, []);
  const MockStatusItem = neighbours.MockStatusItem;
  return (
    <footer className="statusbar">
      <Target />
      <div className="grow" />
      {MockStatusItem ? <MockStatusItem /> : null}
      {info && typeof info.secretBackend === 'string' ? <SecretStore backend={info.secretBackend} /> : null}
      {info && typeof info.version === 'string' ? <span className="status-item muted">Velkin {info.version}</span> : null}
    </footer>
  );
}
