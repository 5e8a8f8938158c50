// Repository analysis: reads the source of a JavaScript or TypeScript
// application and proposes the HTTP API it calls. Pure code; the worker in
// ../importer.worker.ts runs it off the page's thread.
export { analyseRepository } from './analyse';
export type { AnalysisOptions, AnalysisProgress } from './analyse';
export { SourceIndex, evidenceOf, parseSource, parserOptions } from './sourceIndex';
export type { EnvReference, ParsedFile, Scope } from './sourceIndex';
export { createDiscoveryState, discoverEndpoints, recognizeHttpCall, recordEndpoint } from './discover';
export type { CallCandidate, DiscoveryState } from './discover';
export { assemblePlan, compareText } from './plan';
export { endpointKey, envKind, folderGroup, isSecretName, normalizePath, variableName } from './naming';
export { isEnvFile, isIgnoredPath, isSourceFile, isSpecFile } from './classes';
export { analysisReceiver, answerAnalysis } from './protocol';
export type { AnalysisAnswer, AnalysisMessage, AnalysisRequest } from './protocol';
export type { ScanValue } from './values';
export type * from './types';
