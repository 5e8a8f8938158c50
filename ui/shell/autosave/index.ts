// Autosave and three-way merge of records edited by hand.

export { AUTOSAVE_DELAY_MS, AutosaveController } from './autosave';
export type { AutosaveHooks, SaveState } from './autosave';
export { mergeField, mergeFields, mergeRows, rowIdentity, sameValue } from './merge';
export { SAVE_STATUS_TEXT, SaveStatus } from './SaveStatus';
export { errorText, useAutosave } from './useAutosave';
export type { Autosave } from './useAutosave';
export { useMergedDraft } from './useMergedDraft';
export type { Merge, MergedDraft } from './useMergedDraft';
