// The application root: outside the desktop host it shows why nothing can be
// loaded; inside it the application frame boots the workspace.
import { TriangleAlert } from 'lucide-react';
import { isDesktop } from './bridge';
import { Frame } from './frame/Frame';
import { EmptyState } from './kit';

function NoBackend() {
  return (
    <div className="app-center">
      <EmptyState icon={TriangleAlert} title="Velkin needs its desktop backend">
        Open Velkin from its installed copy to use your workspace.
      </EmptyState>
    </div>
  );
}

export function App() {
  return isDesktop ? <Frame /> : <NoBackend />;
}
