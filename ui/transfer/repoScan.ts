// Reading a repository folder through the engine a page at a time: each
// answer stays small, so taking it in never holds the page's thread for long,
// and each page can be handed on (to the analysis worker) as it arrives.
import type { FileEntry } from '../workers/importer';

/** Text in one page of the scan, at most (a larger file comes alone). */
export const SCAN_PAGE_BYTES = 256 * 1024;

export interface ScanPageParams {
  root: string;
  pageBytes: number;
  cursor?: string;
}

/** One answer of the paged scan; `next` is where the following page begins. */
export interface ScanPage {
  files: FileEntry[];
  skipped: number;
  next?: string;
}

export interface ScanTotals {
  files: number;
  skipped: number;
}

/**
 * Asks for pages until the last one, handing each page's files to `onPage`
 * in order. Answers the totals, or null when `live` turned false between
 * pages (nothing more is asked for or handed on then). A failing page
 * rejects with its error.
 */
export async function scanInPages(
  root: string,
  call: (params: ScanPageParams) => Promise<ScanPage>,
  onPage: (files: FileEntry[]) => void,
  live: () => boolean = () => true,
  pageBytes = SCAN_PAGE_BYTES,
): Promise<ScanTotals | null> {
  const totals: ScanTotals = { files: 0, skipped: 0 };
  let cursor: string | undefined;
  do {
    const page = await call(cursor === undefined ? { root, pageBytes } : { root, pageBytes, cursor });
    if (!live()) return null;
    totals.files += page.files.length;
    totals.skipped += page.skipped;
    if (page.files.length > 0) onPage(page.files);
    cursor = page.next;
  } while (cursor !== undefined);
  return totals;
}
