import { create } from 'zustand';

export type ToastKind = 'info' | 'ok' | 'error';

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface ToastItem {
  id: number;
  kind: ToastKind;
  text: string;
  action?: ToastAction;
}

export const TOAST_ERROR_MS = 7000;
export const TOAST_MS = 4000;

interface ToastState {
  toasts: ToastItem[];
}

export const useToastStore = create<ToastState>(() => ({ toasts: [] }));

let lastId = 0;

/** Shows a toast; it leaves by itself after 7 s (errors) or 4 s (anything else). */
export function toast(text: string, kind: ToastKind = 'info', action?: ToastAction): void {
  const id = ++lastId;
  const item: ToastItem = action ? { id, kind, text, action } : { id, kind, text };
  useToastStore.setState((s) => ({ toasts: [...s.toasts.slice(-3), item] }));
  setTimeout(() => {
    useToastStore.setState((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
  }, kind === 'error' ? TOAST_ERROR_MS : TOAST_MS);
}
