import type { HTMLAttributes } from 'react';
import type { EnvironmentKind, RequestProtocol } from '../documents';
import { cx } from './controls';
import { methodColor, statusTone } from './format';

export type Protocol = RequestProtocol;

export interface MethodBadgeProps extends HTMLAttributes<HTMLSpanElement> {
  method: string;
  protocol?: Protocol;
  short?: boolean;
}

const SHORT: Record<string, string> = { DELETE: 'DEL', OPTIONS: 'OPT' };

export function MethodBadge({ method, protocol = 'http', short, className, style, ...rest }: MethodBadgeProps) {
  let text = method.toUpperCase();
  let color = methodColor(text);
  if (protocol === 'ws') {
    text = 'WS';
    color = 'var(--info)';
  } else if (protocol === 'sse') {
    text = 'SSE';
    color = 'var(--info)';
  } else if (protocol === 'graphql') {
    text = 'GQL';
    color = 'var(--m-patch)';
  } else if (short) {
    text = SHORT[text] ?? text;
  }
  return (
    <span className={cx('method', className)} style={{ color, ...style }} {...rest}>
      {text}
    </span>
  );
}

export interface StatusBadgeProps extends HTMLAttributes<HTMLSpanElement> {
  status?: number | null;
  text?: string;
}

export function StatusBadge({ status, text, className, ...rest }: StatusBadgeProps) {
  return (
    <span className={cx('status-badge', `tone-${statusTone(status)}`, className)} {...rest}>
      <span className="tabular">{status ? status : '—'}</span>
      {text ? <span className="status-text">{text}</span> : null}
    </span>
  );
}

export interface EnvDotProps extends HTMLAttributes<HTMLSpanElement> {
  kind?: EnvironmentKind | null;
}

export function EnvDot({ kind, className, ...rest }: EnvDotProps) {
  return <span className={cx('env-dot', kind ? `env-${kind}` : 'env-none', className)} aria-hidden="true" {...rest} />;
}
