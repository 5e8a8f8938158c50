import type { Project } from '../documents';
import type { ProjectSettingsDraft } from './settingsRules';

/** What each section of the settings page edits and reads. */
export interface DraftProps {
  draft: ProjectSettingsDraft;
  setDraft: (change: (draft: ProjectSettingsDraft) => ProjectSettingsDraft) => void;
  /** The project as stored. */
  project: Project;
}
