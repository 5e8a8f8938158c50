import { ENV_KIND_LABEL, formatBytes, formatMs, methodColor, statusTone } from './format';

describe('formatters', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1048575, '1024.0 KB'],
    [1048576, '1.00 MB'],
    [5 * 1048576 + 10 * 1024, '5.01 MB'],
  ])('formatBytes(%d) = %s', (n, text) => {
    expect(formatBytes(n)).toBe(text);
  });

  it.each([
    [0, '0 ms'],
    [87.4, '87 ms'],
    [999.4, '999 ms'],
    [999.6, '1000 ms'],
    [1000, '1.00 s'],
    [1234, '1.23 s'],
  ])('formatMs(%d) = %s', (ms, text) => {
    expect(formatMs(ms)).toBe(text);
  });

  it.each([
    [undefined, 'err'],
    [null, 'err'],
    [0, 'err'],
    [101, 'info'],
    [200, 'ok'],
    [204, 'ok'],
    [304, 'info'],
    [404, 'warn'],
    [499, 'warn'],
    [500, 'err'],
    [503, 'err'],
  ] as const)('statusTone(%s) = %s', (status, tone) => {
    expect(statusTone(status)).toBe(tone);
  });

  it.each([
    ['GET', 'var(--m-get)'],
    ['post', 'var(--m-post)'],
    ['Put', 'var(--m-put)'],
    ['patch', 'var(--m-patch)'],
    ['DELETE', 'var(--m-delete)'],
    ['OPTIONS', 'var(--m-other)'],
    ['', 'var(--m-other)'],
  ])('methodColor(%s) = %s', (method, color) => {
    expect(methodColor(method)).toBe(color);
  });

  it('labels every environment kind', () => {
    expect(ENV_KIND_LABEL).toEqual({
      local: 'Local',
      development: 'Development',
      staging: 'Staging',
      production: 'Production',
      other: 'Other',
    });
  });
});
