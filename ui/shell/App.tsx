// The application root: outside the desktop host it shows why nothing can be
// loaded; inside it boots and reaches the engine.
import { useEffect, useState } from 'react';
import { TriangleAlert } from 'lucide-react';
import { InterimWorkspace } from '../interim/InterimWorkspace';
import { BackendError, callBackend, isDesktop } from './bridge';

interface AppInfo {
  version: string;
  secretBackend?: string;
}

type Boot = { state: 'loading' } | { state: 'error'; message: string } | { state: 'ready'; info: AppInfo };

function NoBackend() {
  return (
    <div className="app-center">
      <div className="empty">
        <TriangleAlert className="empty-icon" size={28} strokeWidth={1.5} aria-hidden="true" />
        <div className="empty-title">Velkin needs its desktop backend</div>
        <div className="empty-body">Open Velkin from its installed copy to use your workspace.</div>
      </div>
    </div>
  );
}

function Booting() {
  const [boot, setBoot] = useState<Boot>({ state: 'loading' });

  useEffect(() => {
    let live = true;
    callBackend<AppInfo>('app.info')
      .then((info) => live && setBoot({ state: 'ready', info }))
      .catch((err: unknown) => {
        const message = err instanceof BackendError || err instanceof Error ? err.message : String(err);
        if (live) setBoot({ state: 'error', message });
      });
    return () => {
      live = false;
    };
  }, []);

  if (boot.state === 'loading') {
    return (
      <div className="app-center">
        <span role="status" aria-label="Opening workspace" className="spinner" />
      </div>
    );
  }
  if (boot.state === 'error') {
    return (
      <div className="app-center">
        <div className="empty">
          <TriangleAlert className="empty-icon" size={28} strokeWidth={1.5} aria-hidden="true" />
          <div className="empty-title">Couldn't open the workspace database</div>
          <div className="empty-body selectable">{boot.message}</div>
          <div className="empty-action">
            <button type="button" className="btn btn-primary btn-md" onClick={() => window.location.reload()}>
              Try again
            </button>
          </div>
        </div>
      </div>
    );
  }
  return <InterimWorkspace />;
}

export function App() {
  return isDesktop ? <Booting /> : <NoBackend />;
}
