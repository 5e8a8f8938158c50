import { useToastStore } from './toast';

/** The visible toasts; mounted once at the application root. */
export function ToastHost() {
  const toasts = useToastStore((s) => s.toasts);
  return (
    <div className="toasts" role="status" aria-live="polite">
      {toasts.map((t) => (
        <div key={t.id} className={`toast toast-${t.kind}`}>
          <span className="toast-text">{t.text}</span>
          {t.action ? (
            <button type="button" className="btn btn-ghost btn-sm toast-action" onClick={t.action.run}>
              {t.action.label}
            </button>
          ) : null}
        </div>
      ))}
    </div>
  );
}
