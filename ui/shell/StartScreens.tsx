// The screens shown while the workspace opens and when it cannot be opened.
import type { ReactNode } from 'react';
import { TriangleAlert } from 'lucide-react';
import { Button, EmptyState, Spinner } from './kit';

export function OpeningScreen() {
  return (
    <div className="app-center">
      <Spinner label="Opening workspace" />
    </div>
  );
}

export function OpenFailedScreen({ children }: { children: ReactNode }) {
  return (
    <div className="app-center">
      <EmptyState
        icon={TriangleAlert}
        title="Couldn't open the workspace database"
        action={
          <Button variant="primary" onClick={() => window.location.reload()}>
            Try again
          </Button>
        }
      >
        <span className="selectable">{children}</span>
      </EmptyState>
    </div>
  );
}
