// The project settings page.
export { ProjectSettingsPage } from './ProjectSettingsPage';
export {
  PROJECT_COLORS,
  applyDraft,
  cliSnippets,
  defaultTokenFlow,
  draftFromProject,
  mergeProjectDraft,
  parseNumberField,
  parseStatusList,
  requestChoices,
  shellQuote,
  syncStatusLine,
  toggleConfirmKind,
} from './settingsRules';
export type { ProjectSettingsDraft } from './settingsRules';
