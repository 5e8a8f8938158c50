// Link opener of the desktop host: opens mailto:, tel:, http: and https: URLs
// in the system's default application.
import { invoke } from './core';

export async function openUrl(url: string): Promise<void> {
  await invoke('opener:open_url', { url });
}
