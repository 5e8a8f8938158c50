// The benchmark page: one analysis in the real module worker beside its
// reference, the Babel parse of the same files in a worker of its own.
import type { AnalysisMessage, FileEntry } from '../../ui/workers/importer';

type AnalysisFigures = { ms: number; singlePostMs: number; endpoints: number; parsed: number; progressPosts: number; maxProgressGapMs: number };

function analyse(files: FileEntry[]): Promise<AnalysisFigures> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('../../ui/workers/importer.worker.ts', import.meta.url), { type: 'module' });
    const start = performance.now();
    let last = start;
    let posts = 0;
    let maxGap = 0;
    worker.onmessage = (event: MessageEvent<AnalysisMessage>) => {
      const now = performance.now();
      maxGap = Math.max(maxGap, now - last);
      last = now;
      const message = event.data;
      if ('progress' in message) {
        posts++;
        return;
      }
      worker.terminate();
      if (!message.ok) reject(new Error(message.error));
      else resolve({ ms: now - start, singlePostMs: postMs, endpoints: message.plan.stats.endpoints, parsed: message.plan.stats.parsed, progressPosts: posts, maxProgressGapMs: maxGap });
    };
    worker.onerror = (e) => reject(new Error(e.message));
    // One message with the whole list: the copy the interface avoids by sending pieces.
    const before = performance.now();
    worker.postMessage({ files, projectName: 'bench' });
    const postMs = performance.now() - before;
  });
}

function parseOnly(files: FileEntry[]): Promise<{ ms: number; trees: number }> {
  return new Promise((resolve, reject) => {
    const worker = new Worker(new URL('./parseOnly.worker.ts', import.meta.url), { type: 'module' });
    worker.onmessage = (event: MessageEvent<{ ms: number; trees: number }>) => {
      worker.terminate();
      resolve(event.data);
    };
    worker.onerror = (e) => reject(new Error(e.message));
    worker.postMessage({ files });
  });
}

async function benchmark(name: string) {
  const files = (await (await fetch(`/${name}.json`)).json()) as FileEntry[];
  const reference = await parseOnly(files);
  const analysis = await analyse(files);
  return { files: files.length, analysis, reference };
}

(window as unknown as { benchmark: typeof benchmark }).benchmark = benchmark;
