// The repository analysis worker: one per analysis. It receives the folder's
// files, posts progress while it works, answers once and is then ended by the
// page.
import { answerAnalysis, type AnalysisRequest } from './importer';

self.onmessage = (event: MessageEvent<AnalysisRequest>) => {
  answerAnalysis(event.data, (message) => self.postMessage(message));
};
