// Which collection or folder has its settings dialog open: a store of its own,
// so that opening the dialog does not need the dialog's code loaded.
import { create } from 'zustand';

/** The collection or folder whose settings are open, or null. */
export const nodeSettingsStore = create<{ nodeId: string | null }>(() => ({ nodeId: null }));

export function openNodeSettings(nodeId: string): void {
  nodeSettingsStore.setState({ nodeId });
}

export function closeNodeSettings(): void {
  nodeSettingsStore.setState({ nodeId: null });
}
