// Which rows of a windowed list are drawn for a scroll position.

/**
 * The half-open range [first, last) of the rows that meet the view from `top`
 * to `top + height`, widened by `overscan` rows at either end. `offsetOf(i)`
 * is the top of row i and `offsetOf(count)` the height of all rows.
 */
export function visibleRange(
  count: number,
  top: number,
  height: number,
  overscan: number,
  offsetOf: (index: number) => number,
): [number, number] {
  if (count <= 0) return [0, 0];
  // A view left past the end (the list got shorter) shows the last rows.
  top = Math.min(top, Math.max(0, offsetOf(count) - height));
  // The first row whose bottom is below the top of the view.
  let lo = 0;
  let hi = count;
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (offsetOf(mid + 1) <= top) lo = mid + 1;
    else hi = mid;
  }
  const first = lo;
  let last = first;
  const bottom = top + height;
  while (last < count && offsetOf(last) < bottom) last++;
  return [Math.max(0, first - overscan), Math.min(count, Math.max(last, first + 1) + overscan)];
}
