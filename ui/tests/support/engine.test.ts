import { afterEach, describe, expect, it } from 'vitest';
import { EngineProcess } from './engine';

describe('stdio engine driver', () => {
  let engine: EngineProcess | undefined;
  afterEach(async () => {
    await engine?.stop();
    engine = undefined;
  });

  it('answers calls by id, rejects error answers with their code, and removes its folder on stop', async () => {
    engine = await EngineProcess.start();
    const [info, projects] = await Promise.all([engine.call<{ version: string }>('app.info'), engine.call('projects.list')]);
    expect(info.version).toMatch(/^\d+\.\d+\.\d+$/);
    expect(projects).toEqual([]);
    await expect(engine.call('no.such')).rejects.toMatchObject({ code: 'unknown_method' });
    const dir = engine.dataDir;
    expect((await engine.stop()).code).toBe(0);
    engine = undefined;
    const { existsSync } = await import('node:fs');
    expect(existsSync(dir)).toBe(false);
  });

  it('fails calls still waiting when the engine dies', async () => {
    const { createServer } = await import('node:net');
    const silent = createServer(() => {}); // accepts and never answers
    await new Promise<void>((ok) => silent.listen(0, '127.0.0.1', ok));
    const port = (silent.address() as { port: number }).port;
    try {
      engine = await EngineProcess.start();
      let settled = false;
      const slow = engine
        .call('http.send', { id: 'r', projectId: 'p', method: 'GET', url: `http://127.0.0.1:${port}/`, body: { kind: 'none' } })
        .finally(() => (settled = true));
      await engine.call('app.info');
      expect(settled).toBe(false);
      engine.kill();
      await expect(slow).rejects.toMatchObject({ code: 'engine_exited' });
      await expect(engine.call('app.info')).rejects.toMatchObject({ code: 'engine_exited' });
    } finally {
      silent.close();
    }
  });
});
