// The history bus on its own: the history panel listens to it without loading
// the send pipeline.

/** Announces every history entry written (event "added"); the history panel reloads when it hears it. */
export const historyBus = new EventTarget();
