// Clipboard of the desktop host.
import { invoke } from './core';

export async function writeText(text: string): Promise<void> {
  await invoke('clipboard:write_text', { text });
}
