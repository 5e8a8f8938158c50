// @vitest-environment jsdom
import { cleanup, render } from '@testing-library/react';
import { Sparkles } from 'lucide-react';
import { Button, EnvDot, MethodBadge, StatusBadge } from './index';

afterEach(cleanup);

describe('badges and buttons', () => {
  it.each([
    [{ method: 'get' }, 'GET', 'var(--m-get)'],
    [{ method: 'DELETE', short: true }, 'DEL', 'var(--m-delete)'],
    [{ method: 'options', short: true }, 'OPT', 'var(--m-other)'],
    [{ method: 'PATCH', short: true }, 'PATCH', 'var(--m-patch)'],
    [{ method: 'DELETE' }, 'DELETE', 'var(--m-delete)'],
    [{ method: 'GET', protocol: 'ws' as const }, 'WS', 'var(--info)'],
    [{ method: 'GET', protocol: 'sse' as const }, 'SSE', 'var(--info)'],
    [{ method: 'POST', protocol: 'graphql' as const }, 'GQL', 'var(--m-patch)'],
  ])('MethodBadge %j', (props, text, color) => {
    const { container } = render(<MethodBadge {...props} />);
    const el = container.querySelector('.method') as HTMLElement;
    expect(el.textContent).toBe(text);
    expect(el.style.color).toBe(color);
  });

  it('tones the status badge and dots the environment kind', () => {
    const { container } = render(
      <>
        <StatusBadge status={404} text="Not Found" />
        <StatusBadge />
        <EnvDot kind="production" />
        <EnvDot />
      </>,
    );
    const [a, b] = container.querySelectorAll('.status-badge');
    expect(a!.className).toBe('status-badge tone-warn');
    expect(a!.textContent).toBe('404Not Found');
    expect(b!.className).toBe('status-badge tone-err');
    expect(b!.textContent).toBe('—');
    expect([...container.querySelectorAll('.env-dot')].map((d) => d.className)).toEqual([
      'env-dot env-production',
      'env-dot env-none',
    ]);
  });

  it('shows a spinner instead of the icon while loading', () => {
    const { container, rerender } = render(<Button variant="primary" size="sm" icon={Sparkles}>Go</Button>);
    const btn = container.querySelector('button')!;
    expect(btn.className).toBe('btn btn-primary btn-sm');
    expect(btn.querySelector('svg')).not.toBeNull();
    rerender(<Button variant="primary" size="sm" icon={Sparkles} loading>Go</Button>);
    expect(btn.disabled).toBe(true);
    expect(btn.getAttribute('aria-busy')).toBe('true');
    expect(btn.querySelector('svg')).toBeNull();
    expect(btn.querySelector('.spinner')).not.toBeNull();
  });
});
