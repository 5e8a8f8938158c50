// Reference for the analysis benchmark: the Babel parse of every source file
// with the analysis's own options, the trees kept as the analysis keeps them.
import { isSourceFile, parseSource, type FileEntry } from '../../ui/workers/importer';

self.onmessage = (event: MessageEvent<{ files: FileEntry[] }>) => {
  const start = performance.now();
  const trees: unknown[] = [];
  for (const file of event.data.files) {
    if (!isSourceFile(file.path)) continue;
    try {
      trees.push(parseSource(file.path, file.text));
    } catch {
      // counted as a parse error by the analysis
    }
  }
  self.postMessage({ ms: performance.now() - start, trees: trees.length });
};
