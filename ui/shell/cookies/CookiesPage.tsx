// The open project's cookie jar: by domain, searchable, each cookie
// deletable, the whole jar clearable.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { Cookie, RefreshCw, Search, Trash2, X } from 'lucide-react';
import { callBackend } from '../bridge';
import { Button, EmptyState, IconButton, Input, Spinner, Tooltip, confirm, toast } from '../kit';
import { errorText } from '../autosave';
import { currentProject, workspaceStore } from '../workspace';
import { cookieExpiresText, cookieFlagsText, groupCookies, type CookieRecord } from './cookieRows';
import './cookies.css';

interface Jar {
  /** The project the list belongs to. */
  projectId: string | null;
  list: CookieRecord[];
  loading: boolean;
  error: string | null;
}

function CookieTable({ cookies, onDelete }: { cookies: CookieRecord[]; onDelete: (cookie: CookieRecord) => void }) {
  return (
    <table className="cookie-table">
      <thead>
        <tr>
          <th scope="col">Name</th>
          <th scope="col">Value</th>
          <th scope="col">Path</th>
          <th scope="col">Expires</th>
          <th scope="col">Flags</th>
          <th scope="col">
            <span className="sr-only">Actions</span>
          </th>
        </tr>
      </thead>
      <tbody>
        {cookies.map((cookie, i) => (
          <tr key={`${cookie.path ?? ''}\u0000${cookie.name}\u0000${i}`}>
            <td className="mono">{cookie.name}</td>
            <td className="mono cookie-value">
              <Tooltip content={cookie.value}>
                <span tabIndex={0}>{cookie.value}</span>
              </Tooltip>
            </td>
            <td className="mono">{cookie.path ? cookie.path : '/'}</td>
            <td>{cookieExpiresText(cookie.expires)}</td>
            <td>{cookieFlagsText(cookie)}</td>
            <td className="cookie-actions">
              <IconButton icon={Trash2} size="sm" label={`Delete cookie ${cookie.name}`} onClick={() => onDelete(cookie)} />
            </td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

export function CookiesPage() {
  const project = workspaceStore(currentProject);
  const projectId = project?.id ?? null;
  const [jar, setJar] = useState<Jar>({ projectId: null, list: [], loading: false, error: null });
  const [search, setSearch] = useState('');
  const [reloads, setReloads] = useState(0);
  const reload = useCallback(() => setReloads((n) => n + 1), []);

  useEffect(() => {
    if (projectId === null) return;
    let current = true;
    setJar({ projectId, list: [], loading: true, error: null });
    callBackend('cookies.list', { projectId })
      .then((list) => {
        if (current) setJar({ projectId, list: Array.isArray(list) ? list : [], loading: false, error: null });
      })
      .catch((error: unknown) => {
        if (current) setJar({ projectId, list: [], loading: false, error: errorText(error) });
      });
    // An answer for a project no longer shown is dropped.
    return () => {
      current = false;
    };
  }, [projectId, reloads]);

  const remove = useCallback(
    async (cookie: CookieRecord) => {
      if (projectId === null) return;
      try {
        await callBackend('cookies.delete', { projectId, domain: cookie.domain ?? '', path: cookie.path ?? '', name: cookie.name });
        setJar((j) => (j.projectId === projectId ? { ...j, list: j.list.filter((c) => c !== cookie) } : j));
      } catch (error) {
        toast(`Couldn't delete the cookie — ${errorText(error)}`, 'error');
      }
    },
    [projectId],
  );

  const clearAll = useCallback(async () => {
    if (projectId === null) return;
    const ok = await confirm({
      title: 'Clear all cookies?',
      message: "Every cookie in this project's jar is removed. Requests will stop sending them until a server sets new ones.",
      confirmLabel: 'Clear cookies',
      danger: true,
    });
    if (!ok) return;
    try {
      await callBackend('cookies.clear', { projectId });
      setJar((j) => (j.projectId === projectId ? { ...j, list: [] } : j));
      toast('Cookies cleared', 'ok');
    } catch (error) {
      toast(`Couldn't clear cookies — ${errorText(error)}`, 'error');
    }
  }, [projectId]);

  const groups = useMemo(() => groupCookies(jar.list, search), [jar.list, search]);

  if (!project) {
    return (
      <div className="app-center">
        <EmptyState icon={Cookie} title="No project open">
          Cookies are stored per project. Create a project to start a cookie jar.
        </EmptyState>
      </div>
    );
  }

  const settled = jar.projectId === projectId && !jar.loading;
  const loaded = settled && jar.error === null;
  let body;
  if (!settled) body = <Spinner label="Loading cookies" />;
  else if (jar.error !== null) {
    body = (
      <EmptyState
        icon={Cookie}
        title="Couldn't load cookies"
        action={
          <Button size="sm" onClick={reload}>
            Try again
          </Button>
        }
      >
        {jar.error}
      </EmptyState>
    );
  } else if (jar.list.length === 0) {
    body = (
      <EmptyState icon={Cookie} title="No cookies yet">
        Cookies appear here after a response sets one. They are kept for this project only.
      </EmptyState>
    );
  } else if (groups.length === 0) {
    body = (
      <EmptyState icon={Search} title="No cookies match">
        Try a different name, domain or path.
      </EmptyState>
    );
  } else {
    body = groups.map((group) => (
      <section key={group.key} className="cookie-group" aria-label={group.key}>
        <h2 className="cookie-domain">
          <span className="mono">{group.key}</span>
          <span className="muted">{group.cookies.length}</span>
        </h2>
        <CookieTable cookies={group.cookies} onDelete={(cookie) => void remove(cookie)} />
      </section>
    ));
  }

  return (
    <div className="page">
      <div className="page-head">
        <h1 className="page-title">
          Cookies
          {loaded ? (
            <span className="page-sub cookie-count">
              {jar.list.length} in {project.name}
            </span>
          ) : null}
        </h1>
        <IconButton icon={RefreshCw} label="Refresh cookies" onClick={reload} />
        <Button size="sm" icon={Trash2} disabled={jar.list.length === 0} onClick={() => void clearAll()}>
          Clear all
        </Button>
      </div>
      <div className="page-body">
        <p className="section-desc cookie-line">
          Cookies are stored per project. Each project has its own jar, and cookies are never shared across projects.
        </p>
        <div className="cookie-search">
          <Search size={14} aria-hidden="true" />
          <Input
            type="search"
            placeholder="Search by name, domain or path"
            aria-label="Search cookies"
            value={search}
            onChange={(e) => setSearch(e.currentTarget.value)}
          />
          {search !== '' ? <IconButton icon={X} size="sm" label="Clear search" onClick={() => setSearch('')} /> : null}
        </div>
        <div className="cookie-body" aria-busy={!settled}>
          {body}
        </div>
      </div>
    </div>
  );
}
