// An environment written as a Postman environment file, secret values blank.
import { callBackend, pickSavePath } from '../bridge';
import type { Environment } from '../documents';
import { toast } from '../kit';
import { errorText } from '../autosave';
import { slugify } from '../slug';
import { exportPostmanEnvironment } from '../../transfer/postman';

export async function exportEnvironmentFile(environment: Environment): Promise<void> {
  try {
    const path = await pickSavePath(`${slugify(environment.name)}.postman_environment.json`, [
      { name: 'Postman environment', extensions: ['json'] },
    ]);
    if (path === null) return;
    await callBackend('fs.writeText', { path, text: JSON.stringify(exportPostmanEnvironment(environment), null, 2) });
    toast('Environment exported. Secret values are left blank.', 'ok');
  } catch (error) {
    toast(`Couldn't export the environment — ${errorText(error)}`, 'error');
  }
}
