export * from './tabsStore';
export { saveTab, closeTabAsking, closeOtherTabsAsking } from './tabActions';
export { TabBar } from './TabBar';
export { canonicalJson } from './canonical';
export { startTabPersistence } from './persistence';
