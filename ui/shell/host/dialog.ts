// File dialogs of the desktop host.
import { invoke } from './core';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple: false;
  directory: boolean;
  title?: string;
  filters?: DialogFilter[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
}

export function open(options: OpenDialogOptions): Promise<unknown> {
  return invoke('dialog:open', options);
}

export function save(options: SaveDialogOptions): Promise<unknown> {
  return invoke('dialog:save', options);
}
