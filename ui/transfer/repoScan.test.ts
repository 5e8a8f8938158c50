import type { FileEntry } from '../workers/importer';
import { SCAN_PAGE_BYTES, scanInPages, type ScanPage, type ScanPageParams } from './repoScan';

const file = (path: string): FileEntry => ({ path, text: path });

/** Answers the given pages in order, recording what was asked. */
function pagesOf(pages: (ScanPage | Error)[]) {
  const asked: ScanPageParams[] = [];
  let index = 0;
  const call = async (params: ScanPageParams): Promise<ScanPage> => {
    asked.push(params);
    const page = pages[index++];
    if (page === undefined) throw new Error('asked past the last page');
    if (page instanceof Error) throw page;
    return page;
  };
  return { asked, call };
}

describe('scanInPages', () => {
  it.each([
    { name: 'one page', pages: [{ files: [file('a.ts')], skipped: 2 }], paths: [['a.ts']], totals: { files: 1, skipped: 2 } },
    { name: 'an empty folder', pages: [{ files: [], skipped: 1 }], paths: [], totals: { files: 0, skipped: 1 } },
    {
      name: 'three pages, one of them only skipped files',
      pages: [
        { files: [file('.env'), file('a.ts')], skipped: 0, next: '2:2' },
        { files: [], skipped: 3, next: '5:2' },
        { files: [file('src/b.js')], skipped: 1 },
      ],
      paths: [['.env', 'a.ts'], ['src/b.js']],
      totals: { files: 3, skipped: 4 },
    },
  ])('$name: pages handed on in order, counts summed, each cursor passed on', async ({ pages, paths, totals }) => {
    const { asked, call } = pagesOf(pages);
    const handed: string[][] = [];
    expect(await scanInPages('/repo', call, (files) => handed.push(files.map((f) => f.path)))).toEqual(totals);
    expect(handed).toEqual(paths);
    expect(asked).toEqual(
      pages.map((_, i) => (i === 0 ? { root: '/repo', pageBytes: SCAN_PAGE_BYTES } : { root: '/repo', pageBytes: SCAN_PAGE_BYTES, cursor: pages[i - 1]!.next })),
    );
  });

  it('rejects with a failing page after handing on the pages before it', async () => {
    const failure = new Error('io: gone');
    const { call } = pagesOf([{ files: [file('a.ts')], skipped: 0, next: '1:1' }, failure]);
    const handed: FileEntry[][] = [];
    await expect(scanInPages('/repo', call, (files) => handed.push(files))).rejects.toBe(failure);
    expect(handed).toHaveLength(1);
  });

  it('stops asking and handing on once no longer live', async () => {
    const { asked, call } = pagesOf([
      { files: [file('a.ts')], skipped: 0, next: '1:1' },
      { files: [file('b.ts')], skipped: 0, next: '2:2' },
      { files: [file('c.ts')], skipped: 0 },
    ]);
    const handed: string[] = [];
    let live = true;
    const result = await scanInPages('/repo', call, (files) => {
      handed.push(...files.map((f) => f.path));
      live = false;
    }, () => live, 100);
    expect(result).toBeNull();
    expect(handed).toEqual(['a.ts']);
    expect(asked).toEqual([{ root: '/repo', pageBytes: 100 }, { root: '/repo', pageBytes: 100, cursor: '1:1' }]);
  });
});
