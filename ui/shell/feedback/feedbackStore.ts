// Whether the issue-report dialog is shown.
import { create } from 'zustand';

export const feedbackStore = create<{ open: boolean }>()(() => ({ open: false }));

export function openFeedback(): void {
  feedbackStore.setState({ open: true });
}

export function closeFeedback(): void {
  feedbackStore.setState({ open: false });
}
