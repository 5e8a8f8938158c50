// Whether the command palette is open, and in which mode.
import { create } from 'zustand';

export type PaletteMode = 'all' | 'requests';

export interface PaletteState {
  open: boolean;
  mode: PaletteMode;
}

export const paletteStore = create<PaletteState>()(() => ({ open: false, mode: 'all' }));

export function openPalette(mode: PaletteMode = 'all'): void {
  paletteStore.setState({ open: true, mode });
}

/** Closes the palette; the mode stays as it was. */
export function closePalette(): void {
  paletteStore.setState({ open: false });
}
