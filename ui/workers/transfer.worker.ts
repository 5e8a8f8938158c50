// The module worker of imports and exports: previews, workspace and Postman
// files and OpenAPI documents are built here, off the page's thread.
import { runJob } from '../transfer/jobs';
import type { JobRequest } from '../transfer/jobs';

const scope = self as unknown as { onmessage: ((e: MessageEvent<JobRequest>) => void) | null; postMessage(v: unknown): void };

scope.onmessage = (event) => {
  scope.postMessage(runJob(event.data));
};
