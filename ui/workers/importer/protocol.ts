// The analysis worker's messages. In: the folder's files and a project name.
// Out: progress while it runs, then exactly one answer.
import { analyseRepository, type AnalysisProgress } from './analyse';
import type { FileEntry, RepoPlan } from './types';

export interface AnalysisRequest {
  files: FileEntry[];
  projectName: string;
  /**
   * Set on every piece of a file list sent in pieces but the last: the page
   * sends a large list a piece at a time so that no copy holds its thread long.
   */
  more?: boolean;
}

export type AnalysisAnswer = { ok: true; plan: RepoPlan } | { ok: false; error: string };

export type AnalysisMessage = AnalysisAnswer | { progress: AnalysisProgress };

/** Runs one analysis for a posted request; any exception becomes `{ok: false, error}`. */
export function answerAnalysis(request: AnalysisRequest, post: (message: AnalysisMessage) => void): void {
  let answer: AnalysisAnswer;
  try {
    const plan = analyseRepository(request.files, { projectName: request.projectName, onProgress: (progress) => post({ progress }) });
    answer = { ok: true, plan };
  } catch (error) {
    answer = { ok: false, error: error instanceof Error ? error.message : String(error) };
  }
  post(answer);
}

/**
 * The worker's message handler: pieces marked `more` are kept until the last
 * piece arrives; then one analysis runs over all of them.
 */
export function analysisReceiver(post: (message: AnalysisMessage) => void): (request: AnalysisRequest) => void {
  let pending: FileEntry[] = [];
  return (request) => {
    if (Array.isArray(request.files)) for (const file of request.files) pending.push(file);
    if (request.more === true) return;
    const files = Array.isArray(request.files) ? pending : request.files;
    pending = [];
    answerAnalysis({ files, projectName: request.projectName }, post);
  };
}
