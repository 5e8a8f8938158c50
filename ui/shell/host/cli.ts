// The desktop host's commands for the command-line tool: installing its
// shim, and reading or changing its access to saved secrets. They reject
// with the host's raw error value (a text, or a record with a message).
import { invoke } from './core';

export interface CliInstallResult {
  /** The shim's path. */
  path: string;
  /** The script the shim runs. */
  script: string;
  /** The shim's folder is on the login shell's PATH. */
  binDirOnPath: boolean;
  /** A `node` program is on that PATH. */
  nodeFound: boolean;
}

export function cliInstall(): Promise<CliInstallResult> {
  return invoke<CliInstallResult>('cli_install');
}

export async function cliSecretAccess(): Promise<boolean> {
  return (await invoke<unknown>('cli_secret_access')) === true;
}

export async function setCliSecretAccess(allowed: boolean): Promise<void> {
  await invoke('set_cli_secret_access', { allowed });
}
