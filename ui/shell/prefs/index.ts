export * from './prefsStore';
export * from './panels';
