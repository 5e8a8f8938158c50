export type ScriptPhase = 'pre' | 'post';
