import { ArchiveRestore, DatabaseBackup } from 'lucide-react';
import { callBackend, pickFile, pickSavePath } from '../bridge';
import { Button, confirm, toast } from '../kit';
import { errorText } from '../autosave';
import { Section } from './fields';

const BACKUP_FILTERS = [{ name: 'Velkin backup', extensions: ['db'] }];

async function createBackup(): Promise<void> {
  try {
    const path = await pickSavePath('velkin-backup.db', BACKUP_FILTERS);
    if (path === null) return;
    await callBackend('backup.create', { path });
    toast('Backup created', 'ok');
  } catch (error) {
    toast(`Couldn't create the backup — ${errorText(error)}`, 'error');
  }
}

async function restoreBackup(): Promise<void> {
  try {
    const path = await pickFile({ title: 'Choose a backup', filters: BACKUP_FILTERS });
    if (path === null) return;
    const ok = await confirm({
      title: 'Restore this backup?',
      message: "All current projects, environments and history are replaced by the backup. This can't be undone.",
      confirmLabel: 'Restore backup',
      danger: true,
    });
    if (!ok) return;
    await callBackend('backup.restore', { path });
  } catch (error) {
    toast(`Couldn't restore the backup — ${errorText(error)}`, 'error');
    return;
  }
  // The interface boots again on the restored data.
  window.location.reload();
}

export function BackupSection() {
  return (
    <Section id="backup" title="Backup" line="A backup holds every project in this workspace, including secrets. Restoring replaces all current data.">
      <div className="settings-row">
        <Button size="sm" icon={DatabaseBackup} onClick={() => void createBackup()}>
          Create backup
        </Button>
        <Button size="sm" icon={ArchiveRestore} onClick={() => void restoreBackup()}>
          Restore backup
        </Button>
      </div>
    </Section>
  );
}
