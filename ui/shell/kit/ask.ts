import { create } from 'zustand';

export interface AskRequest {
  kind: 'confirm' | 'prompt';
  title: string;
  message?: string;
  confirmLabel: string;
  danger: boolean;
  initial?: string;
  placeholder?: string;
  /** Settles the caller's promise: a boolean for confirmations, text or null for prompts. */
  settle: (answer: boolean | string | null) => void;
}

interface AskState {
  pending: AskRequest | null;
}

export const useAskStore = create<AskState>(() => ({ pending: null }));

function ask(request: AskRequest): void {
  const previous = useAskStore.getState().pending;
  useAskStore.setState({ pending: request });
  // A question that gives way to another one counts as cancelled, so its caller never hangs.
  if (previous) previous.settle(previous.kind === 'confirm' ? false : null);
}

/** Settles the pending question (if it is still `request`) and clears it. */
export function answer(request: AskRequest, value: boolean | string | null): void {
  if (useAskStore.getState().pending !== request) return;
  useAskStore.setState({ pending: null });
  request.settle(value);
}

/** Dismisses the pending question as cancelled. */
export function dismiss(request: AskRequest): void {
  answer(request, request.kind === 'confirm' ? false : null);
}

export interface ConfirmOptions {
  title: string;
  message?: string;
  confirmLabel?: string;
  danger?: boolean;
}

export interface PromptOptions extends ConfirmOptions {
  initial?: string;
  placeholder?: string;
}

/** Asks a yes/no question; resolves true when confirmed, false when cancelled or dismissed. */
export function confirm(options: ConfirmOptions): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    let done = false;
    ask({
      kind: 'confirm',
      title: options.title,
      message: options.message,
      confirmLabel: options.confirmLabel ?? 'Confirm',
      danger: options.danger ?? false,
      settle: (value) => {
        if (done) return;
        done = true;
        resolve(value === true);
      },
    });
  });
}

/** Asks for one line of text; resolves with the trimmed text, or null when cancelled or dismissed. */
export function prompt(options: PromptOptions): Promise<string | null> {
  return new Promise<string | null>((resolve) => {
    let done = false;
    ask({
      kind: 'prompt',
      title: options.title,
      message: options.message,
      confirmLabel: options.confirmLabel ?? 'Save',
      danger: options.danger ?? false,
      initial: options.initial,
      placeholder: options.placeholder,
      settle: (value) => {
        if (done) return;
        done = true;
        resolve(typeof value === 'string' ? value : null);
      },
    });
  });
}
