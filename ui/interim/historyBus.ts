// Where the send pipeline announces each history entry it wrote (event
// "added"); the history panel reloads when it hears it.
export const historyBus = new EventTarget();
