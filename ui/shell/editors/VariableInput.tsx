import { Fragment, forwardRef, useCallback, useRef, type InputHTMLAttributes, type Ref } from 'react';
import { isKnown, splitTokens, type VariableHints } from './tokens';

export interface VariableInputProps extends Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange'> {
  value: string;
  onChange: (text: string) => void;
  vars?: VariableHints;
  /** A password field without marks, for secret values. */
  masked?: boolean;
  big?: boolean;
}

function setRefs<T>(el: T, ...refs: Array<Ref<T> | undefined>) {
  for (const r of refs) {
    if (typeof r === 'function') r(el);
    else if (r) (r as { current: T }).current = el;
  }
}

/** A one-line input whose `{{name}}` references show coloured through a mirror underneath. */
export const VariableInput = forwardRef<HTMLInputElement, VariableInputProps>(function VariableInput(
  { value, onChange, vars, masked, big, className, onScroll, onSelect, onKeyUp, ...rest },
  ref,
) {
  const inputRef = useRef<HTMLInputElement | null>(null);
  const mirrorRef = useRef<HTMLDivElement>(null);
  const attach = useCallback((el: HTMLInputElement | null) => setRefs(el, ref, inputRef), [ref]);
  const sync = () => {
    if (mirrorRef.current && inputRef.current) mirrorRef.current.scrollLeft = inputRef.current.scrollLeft;
  };

  if (masked) {
    return (
      <input
        ref={attach}
        type="password"
        className={['input mono', className].filter(Boolean).join(' ')}
        autoComplete="off"
        spellCheck={false}
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
        onScroll={onScroll}
        onSelect={onSelect}
        onKeyUp={onKeyUp}
        {...rest}
      />
    );
  }

  return (
    <div className={['var-input', big && 'var-input-big', className].filter(Boolean).join(' ')}>
      <div className="var-input-mirror mono" aria-hidden="true" ref={mirrorRef}>
        {splitTokens(value).map((p, i) =>
          p.name === undefined ? (
            p.text
          ) : (
            <Fragment key={i}>
              <span className={isKnown(p.name, vars) ? 'tok-var' : 'tok-var-missing'}>{p.text}</span>
              {'\u200b'}
            </Fragment>
          ),
        )}
      </div>
      <input
        ref={attach}
        type="text"
        className="var-input-field mono"
        spellCheck={false}
        autoComplete="off"
        autoCorrect="off"
        autoCapitalize="off"
        value={value}
        onChange={(e) => onChange(e.currentTarget.value)}
        onScroll={(e) => {
          sync();
          onScroll?.(e);
        }}
        onSelect={(e) => {
          sync();
          onSelect?.(e);
        }}
        onKeyUp={(e) => {
          sync();
          onKeyUp?.(e);
        }}
        {...rest}
      />
    </div>
  );
});
