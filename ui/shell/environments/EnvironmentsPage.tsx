// The main area of the environments view: the editor of the selected item.
import { Layers, Plus } from 'lucide-react';
import { Button, EmptyState } from '../kit';
import { workspaceStore } from '../workspace';
import { EnvironmentEditor } from './EnvironmentEditor';
import { NewEnvironmentDialog } from './NewEnvironmentDialog';
import { effectiveEnvSelection, envSelectionStore, openNewEnvironmentDialog } from './selection';
import { VariablesPage } from './VariablesPage';
import './environments.css';

function Selected() {
  const projectId = workspaceStore((s) => s.projectId);
  const environments = workspaceStore((s) => s.environments);
  const envId = workspaceStore((s) => s.envId);
  const selected = envSelectionStore((s) => s.selected);

  if (projectId === null) {
    return (
      <div className="app-center">
        <EmptyState icon={Layers} title="No project open">
          Create a project to add environments and variables.
        </EmptyState>
      </div>
    );
  }
  const effective = effectiveEnvSelection(selected, environments, envId);
  if (effective?.kind === 'env') {
    const environment = environments.find((e) => e.id === effective.id);
    if (environment) return <EnvironmentEditor key={environment.id} environment={environment} />;
  } else if (effective) {
    return <VariablesPage key={`${effective.kind}:${projectId}`} scope={effective.kind === 'globals' ? 'globals' : 'project'} />;
  }
  return (
    <div className="app-center">
      <EmptyState
        icon={Layers}
        title="No environments yet"
        action={
          <Button variant="primary" icon={Plus} onClick={openNewEnvironmentDialog}>
            New environment
          </Button>
        }
      >
        Environments hold values for one server, such as base_url and tokens. The active environment is used when you send a
        request.
      </EmptyState>
    </div>
  );
}

export function EnvironmentsPage() {
  return (
    <>
      <Selected />
      <NewEnvironmentDialog />
    </>
  );
}
