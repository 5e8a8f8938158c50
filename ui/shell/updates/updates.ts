// The update flow: ask the host's update service for a newer version, let the
// user agree, install it and restart. Runs silently once at start and on
// demand from the command palette; never throws.
import { invoke } from '../host/core';
import { confirm, toast } from '../kit';

/** A newer version the update service found. */
export interface AvailableUpdate {
  version: string;
  /** The release notes. */
  body: string;
}

/** The host operations the flow uses. */
export interface UpdateOps {
  /** Null when there is no newer version. */
  check(): Promise<AvailableUpdate | null>;
  /** Settles once the verified package is installed. */
  downloadAndInstall(update: AvailableUpdate): Promise<void>;
  restart(): Promise<void>;
}

function readUpdate(answer: unknown): AvailableUpdate | null {
  if (answer === null || answer === undefined) return null;
  const a = answer as { version?: unknown; body?: unknown };
  return { version: String(a.version ?? ''), body: typeof a.body === 'string' ? a.body : '' };
}

export const hostUpdateOps: UpdateOps = {
  check: async () => readUpdate(await invoke('updater:check')),
  downloadAndInstall: async (update) => {
    await invoke('updater:download_and_install', { version: update.version });
  },
  restart: async () => {
    await invoke('process:restart');
  },
};

function failureText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (err !== null && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string') {
    return (err as { message: string }).message;
  }
  return String(err);
}

/** One pass of the update flow; `manual` runs report what they find, silent ones only ask about an update. */
export async function checkForUpdates(manual = false, ops: UpdateOps = hostUpdateOps): Promise<void> {
  try {
    const update = await ops.check();
    if (!update) {
      if (manual) toast('Velkin is up to date', 'ok');
      return;
    }
    const agreed = await confirm({
      title: `Velkin ${update.version} is available`,
      message: update.body,
      confirmLabel: 'Install and restart',
    });
    if (!agreed) return;
    toast('Downloading the update…', 'info');
    await ops.downloadAndInstall(update);
    await ops.restart();
  } catch (err) {
    if (manual) toast(`Couldn't check for updates: ${failureText(err)}`, 'error');
  }
}
