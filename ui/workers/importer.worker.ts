// The repository analysis worker: one per analysis. It receives the folder's
// files (in one message, or in pieces), posts progress while it works,
// answers once and is then ended by the page.
import { analysisReceiver, type AnalysisRequest } from './importer';

const receive = analysisReceiver((message) => self.postMessage(message));

self.onmessage = (event: MessageEvent<AnalysisRequest>) => receive(event.data);
