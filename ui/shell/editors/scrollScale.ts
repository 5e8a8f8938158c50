// Scroll positions of a view taller than an element may be. Browsers cap an
// element's height (Chromium at about 33.5 million pixels), so beyond
// MAX_SCROLL_HEIGHT the scroll range stands for the content's height scaled
// down, and the content's own position is kept apart.

export const MAX_SCROLL_HEIGHT = 8_000_000;

/** The height of the scrolled element for content of this height. */
export function scrollHeightFor(contentHeight: number): number {
  return Math.min(Math.max(0, contentHeight), MAX_SCROLL_HEIGHT);
}

/** Content pixels per scroll pixel when the view is `viewHeight` tall (1 when nothing is scaled). */
function ratio(contentHeight: number, viewHeight: number): number {
  const scroll = scrollHeightFor(contentHeight);
  if (scroll === contentHeight) return 1;
  return Math.max(0, contentHeight - viewHeight) / Math.max(1, scroll - viewHeight);
}

/** The content position (the content pixel at the view's top) for a scroll position. */
export function contentTopFor(scrollTop: number, contentHeight: number, viewHeight: number): number {
  const top = scrollTop * ratio(contentHeight, viewHeight);
  return Math.max(0, Math.min(top, contentHeight - viewHeight));
}

/** The scroll position that shows the content position. */
export function scrollTopFor(contentTop: number, contentHeight: number, viewHeight: number): number {
  const r = ratio(contentHeight, viewHeight);
  const top = Math.max(0, Math.min(contentTop, contentHeight - viewHeight));
  return r === 0 ? 0 : top / r;
}

/** A content position kept within the content. */
export function clampTop(contentTop: number, contentHeight: number, viewHeight: number): number {
  return Math.max(0, Math.min(contentTop, contentHeight - viewHeight));
}
