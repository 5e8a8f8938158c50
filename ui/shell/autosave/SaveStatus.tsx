import type { SaveState } from './autosave';

export const SAVE_STATUS_TEXT: Record<SaveState, string> = {
  idle: '',
  pending: 'Unsaved changes',
  saving: 'Saving…',
  saved: 'Saved',
  error: "Couldn't save",
};

/** The save state of an autosaving page, announced politely. */
export function SaveStatus({ status }: { status: SaveState }) {
  return (
    <span role="status" aria-live="polite" className={`save-status is-${status}`}>
      {SAVE_STATUS_TEXT[status]}
    </span>
  );
}
