// @vitest-environment jsdom
import { act, cleanup, render } from '@testing-library/react';
import { afterEach, expect, it } from 'vitest';

afterEach(cleanup);

it('gives each split orientation its own remembered group', async () => {
  const { RequestResponseSplit, setPref } = await import('./index');
  const { container } = render(<RequestResponseSplit request={<p>req</p>} response={<p>res</p>} />);
  const group = () => container.querySelector('[data-panel-group]')!;
  const seen = () => [group().getAttribute('data-panel-group-id'), group().getAttribute('data-panel-group-direction')];
  expect(seen()).toEqual(['req-vertical', 'vertical']);
  expect(container.querySelector('[data-panel-id="request"]')!.textContent).toBe('req');
  act(() => setPref('split', 'horizontal'));
  expect(seen()).toEqual(['req-horizontal', 'horizontal']);
});
