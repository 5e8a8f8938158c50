// The application root: outside the desktop host it shows why nothing can be
// loaded; inside it boots and reaches the engine.
import { useEffect, useState } from 'react';
import { TriangleAlert } from 'lucide-react';
import { InterimWorkspace } from '../interim/InterimWorkspace';
import { TransferDialogs } from '../transfer';
import { BackendError, callBackend, isDesktop } from './bridge';
import { EmptyState } from './kit';
import { OpenFailedScreen, OpeningScreen } from './StartScreens';

interface AppInfo {
  version: string;
  secretBackend?: string;
}

type Boot = { state: 'loading' } | { state: 'error'; message: string } | { state: 'ready'; info: AppInfo };

function NoBackend() {
  return (
    <div className="app-center">
      <EmptyState icon={TriangleAlert} title="Velkin needs its desktop backend">
        Open Velkin from its installed copy to use your workspace.
      </EmptyState>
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

  if (boot.state === 'loading') return <OpeningScreen />;
  if (boot.state === 'error') return <OpenFailedScreen>{boot.message}</OpenFailedScreen>;
  return (
    <>
      <InterimWorkspace />
      <TransferDialogs />
    </>
  );
}

export function App() {
  return isDesktop ? <Booting /> : <NoBackend />;
}
