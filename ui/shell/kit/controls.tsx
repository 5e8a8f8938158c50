import {
  forwardRef,
  type Ref,
  useId,
  type ButtonHTMLAttributes,
  type HTMLAttributes,
  type InputHTMLAttributes,
  type LabelHTMLAttributes,
  type ReactElement,
  type ReactNode,
} from 'react';
import * as RadixTooltip from '@radix-ui/react-tooltip';
import type { LucideIcon } from 'lucide-react';

function cx(...parts: Array<string | false | null | undefined>): string {
  return parts.filter(Boolean).join(' ');
}

export { cx };

export type IconType = LucideIcon;

export interface SpinnerProps extends HTMLAttributes<HTMLSpanElement> {
  label?: string;
}

export function Spinner({ label = 'Loading', className, ...rest }: SpinnerProps) {
  return <span role="status" aria-label={label} className={cx('spinner', className)} {...rest} />;
}

export function Kbd({ children, className, ...rest }: HTMLAttributes<HTMLElement>) {
  return (
    <kbd className={cx('kbd', className)} {...rest}>
      {children}
    </kbd>
  );
}

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: 'primary' | 'secondary' | 'ghost' | 'danger';
  size?: 'md' | 'sm';
  icon?: IconType;
  loading?: boolean;
}

export const Button = forwardRef<HTMLButtonElement, ButtonProps>(function Button(
  { variant = 'secondary', size = 'md', icon: Icon, loading = false, disabled, className, children, type, ...rest },
  ref,
) {
  return (
    <button
      ref={ref}
      type={type ?? 'button'}
      className={cx('btn', `btn-${variant}`, `btn-${size}`, className)}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
      {...rest}
    >
      {loading ? <span className="spinner" aria-hidden="true" /> : Icon ? <Icon size={14} aria-hidden="true" /> : null}
      {children}
    </button>
  );
});

export interface TooltipProps extends Omit<HTMLAttributes<HTMLElement>, 'content'> {
  content: ReactNode;
  shortcut?: string;
  side?: 'top' | 'right' | 'bottom' | 'left';
  children: ReactElement;
}

/** Props and ref given to the tooltip (for example by a menu trigger around it) reach its child. */
export const Tooltip = forwardRef<HTMLElement, TooltipProps>(function Tooltip(
  { content, shortcut, side = 'bottom', children, ...rest },
  ref,
) {
  return (
    <RadixTooltip.Root>
      <RadixTooltip.Trigger asChild ref={ref as Ref<HTMLButtonElement>} {...rest}>
        {children}
      </RadixTooltip.Trigger>
      <RadixTooltip.Portal>
        <RadixTooltip.Content className="tooltip" side={side} sideOffset={6}>
          {content}
          {shortcut ? <Kbd>{shortcut}</Kbd> : null}
        </RadixTooltip.Content>
      </RadixTooltip.Portal>
    </RadixTooltip.Root>
  );
});

export const TooltipProvider = RadixTooltip.Provider;

export interface IconButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  icon: IconType;
  label: string;
  shortcut?: string;
  active?: boolean;
  size?: 'md' | 'sm';
}

export const IconButton = forwardRef<HTMLButtonElement, IconButtonProps>(function IconButton(
  { icon: Icon, label, shortcut, active, size = 'md', className, type, ...rest },
  ref,
) {
  return (
    <Tooltip content={label} shortcut={shortcut}>
      <button
        ref={ref}
        type={type ?? 'button'}
        className={cx('icon-btn', `icon-btn-${size}`, active && 'is-active', className)}
        aria-label={label}
        aria-pressed={active === undefined ? undefined : active}
        {...rest}
      >
        <Icon size={size === 'sm' ? 14 : 16} aria-hidden="true" />
      </button>
    </Tooltip>
  );
});

export interface InputProps extends InputHTMLAttributes<HTMLInputElement> {
  mono?: boolean;
}

export const Input = forwardRef<HTMLInputElement, InputProps>(function Input({ mono, className, ...rest }, ref) {
  return <input ref={ref} spellCheck={false} className={cx('input', mono && 'mono', className)} {...rest} />;
});

export interface FieldProps extends LabelHTMLAttributes<HTMLLabelElement> {
  label: ReactNode;
  hint?: ReactNode;
  error?: ReactNode;
}

export function Field({ label, hint, error, className, children, ...rest }: FieldProps) {
  return (
    <label className={cx('field', className)} {...rest}>
      <span className="field-label">{label}</span>
      {children}
      {error ? (
        <span className="field-error" role="alert">
          {error}
        </span>
      ) : hint ? (
        <span className="field-hint">{hint}</span>
      ) : null}
    </label>
  );
}

export interface SwitchProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'onChange'> {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label?: string;
}

export function Switch({ checked, onChange, label, className, ...rest }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={label}
      className={cx('switch', checked && 'is-on', className)}
      onClick={() => onChange(!checked)}
      {...rest}
    >
      <span className="switch-thumb" aria-hidden="true" />
    </button>
  );
}

export interface CheckboxProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange' | 'type'> {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label?: string;
}

export function Checkbox({ checked, onChange, label, className, ...rest }: CheckboxProps) {
  return (
    <input
      type="checkbox"
      className={cx('checkbox', className)}
      checked={checked}
      aria-label={label}
      onChange={(e) => onChange(e.currentTarget.checked)}
      {...rest}
    />
  );
}

export interface SegmentedOption<T extends string> {
  value: T;
  label: ReactNode;
  hint?: string;
}

export interface SegmentedProps<T extends string> extends Omit<HTMLAttributes<HTMLDivElement>, 'onChange'> {
  value: T;
  options: ReadonlyArray<SegmentedOption<T>>;
  onChange: (value: T) => void;
  label?: string;
}

export function Segmented<T extends string>({ value, options, onChange, label, className, ...rest }: SegmentedProps<T>) {
  return (
    <div role="radiogroup" aria-label={label} className={cx('segmented', className)} {...rest}>
      {options.map((o) => {
        const button = (
          <button
            key={o.value}
            type="button"
            role="radio"
            aria-checked={o.value === value}
            className={cx('segmented-btn', o.value === value && 'is-on')}
            onClick={() => onChange(o.value)}
          >
            {o.label}
          </button>
        );
        return o.hint ? (
          <Tooltip key={o.value} content={o.hint}>
            {button}
          </Tooltip>
        ) : (
          button
        );
      })}
    </div>
  );
}

export interface EmptyStateProps extends Omit<HTMLAttributes<HTMLDivElement>, 'title'> {
  icon?: IconType;
  title: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon: Icon, title, action, children, className, ...rest }: EmptyStateProps) {
  return (
    <div className={cx('empty', className)} {...rest}>
      {Icon ? <Icon className="empty-icon" size={28} strokeWidth={1.5} aria-hidden="true" /> : null}
      <div className="empty-title">{title}</div>
      {children ? <div className="empty-body">{children}</div> : null}
      {action ? <div className="empty-action">{action}</div> : null}
    </div>
  );
}

/** A stable id for pairing a control with its label or list. */
export function useStableId(prefix: string): string {
  return `${prefix}-${useId().replace(/:/g, '')}`;
}
