// The environments view: global variables, the project's variables and its environments.
export { EnvironmentList } from './EnvironmentList';
export { EnvironmentsPage } from './EnvironmentsPage';
export { EnvironmentEditor } from './EnvironmentEditor';
export { NewEnvironmentDialog } from './NewEnvironmentDialog';
export { VariablesPage } from './VariablesPage';
export { VariableRowsEditor } from './VariableRowsEditor';
export {
  closeNewEnvironmentDialog,
  effectiveEnvSelection,
  envSelectionStore,
  newEnvironmentDialogStore,
  openNewEnvironmentDialog,
  sameSelection,
  selectEnvItem,
} from './selection';
export type { EnvSelection } from './selection';
export { ENV_KINDS } from './kinds';
export { nodePathLabel, shadowNote, usageKeys, usageText, variableProblems, variableUsage } from './variables';
export { exportEnvironmentFile } from './exportEnvironment';
export { saveEnvironmentDraft, updateStoredProject, writeDetachedEnvironment } from './saving';
