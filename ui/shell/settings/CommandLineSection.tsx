import { useEffect, useState } from 'react';
import { Terminal } from 'lucide-react';
import { isDesktop } from '../bridge';
import { Button, Checkbox, toast } from '../kit';
import { cliInstall, cliSecretAccess, setCliSecretAccess, type CliInstallResult } from '../host/cli';
import type { Project } from '../documents';
import { CommandSnippet, Section } from './fields';
import { cliSnippets, hostFailureText, parentFolder } from './settingsRules';

function Installer() {
  const [installed, setInstalled] = useState<CliInstallResult | null>(null);
  const [installing, setInstalling] = useState(false);
  // Unknown until the host has answered; a failed answer counts as no access.
  const [access, setAccess] = useState<boolean | null>(null);

  useEffect(() => {
    let live = true;
    cliSecretAccess().then(
      (allowed) => live && setAccess(allowed),
      () => live && setAccess(false),
    );
    return () => {
      live = false;
    };
  }, []);

  const install = async () => {
    setInstalling(true);
    try {
      setInstalled(await cliInstall());
      toast('Command-line tool installed', 'ok');
    } catch (failure) {
      toast(hostFailureText(failure), 'error');
    } finally {
      setInstalling(false);
    }
  };

  const toggle = async (allowed: boolean) => {
    try {
      await setCliSecretAccess(allowed);
      setAccess(allowed);
    } catch (failure) {
      toast(`Couldn't change secret access — ${hostFailureText(failure)}`, 'error');
    }
  };

  const label = 'Allow the command-line tool and agents to use saved secrets';
  return (
    <>
      <div className="settings-row">
        <Button icon={Terminal} loading={installing} onClick={() => void install()}>
          {installed ? 'Reinstall command-line tool' : 'Install command-line tool'}
        </Button>
        {installed ? <code className="settings-path">{installed.path}</code> : null}
      </div>
      {access === null ? null : (
        <label className="settings-check">
          <Checkbox checked={access} label={label} onChange={(on) => void toggle(on)} />
          <span>{label}</span>
        </label>
      )}
      <p className="muted settings-line">
        {access
          ? "velkin can read this computer's saved secrets without asking. Turn this off if you stop using it."
          : 'Off: velkin runs with secret values blank unless you pass them with --var or VELKIN_VAR_<KEY>.'}
      </p>
      {installed && !installed.binDirOnPath ? (
        <p className="callout callout-warning">
          Add {parentFolder(installed.path)} to your PATH so terminals and agents can find <code>velkin</code>.
        </p>
      ) : null}
      {installed && !installed.nodeFound ? (
        <p className="callout callout-warning">Node.js wasn't found on your PATH. Install Node.js 20 or later.</p>
      ) : null}
    </>
  );
}

export function CommandLineSection({ project }: { project: Project }) {
  const syncDir = project.data?.settings?.syncDir;
  return (
    <Section
      id="cli"
      title="Command line & agents"
      line="Run this project's requests from a terminal or CI, and let coding agents such as Claude Code read its contracts and hand off API changes through the Velkin MCP server. Everything runs on this computer. Node.js 20 or later is required."
    >
      {isDesktop ? <Installer /> : <p className="muted settings-line">The command-line tool is installed from the desktop app.</p>}
      {cliSnippets(syncDir, project.name).map((s) => (
        <CommandSnippet key={s.label} label={s.label} command={s.command} />
      ))}
      <p className="muted settings-line">
        {syncDir
          ? 'Secret values are never in the folder. Agents read them from VELKIN_VAR_<KEY> environment variables in the shell that starts them (for example VELKIN_VAR_password).'
          : 'Link a Git sync folder to share change packages with your team; agents then use it with --workspace.'}
      </p>
    </Section>
  );
}
