// The analysis worker's messages. In: the folder's files and a project name.
// Out: progress while it runs, then exactly one answer.
import { analyseRepository, type AnalysisProgress } from './analyse';
import type { FileEntry, RepoPlan } from './types';

export interface AnalysisRequest {
  files: FileEntry[];
  projectName: string;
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
