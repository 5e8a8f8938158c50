// The node the docs view shows, chosen in its list or from the sidebar's
// "View docs".
import { create } from 'zustand';

export interface DocsSelection {
  selectedId: string | null;
}

export const docsSelectionStore = create<DocsSelection>()(() => ({ selectedId: null }));

export function selectDocsNode(nodeId: string | null): void {
  docsSelectionStore.setState({ selectedId: nodeId });
}
