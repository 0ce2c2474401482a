import type { Toast } from './state';

// Messages about single tweaks, bottom right; the box is always there so that screen readers
// announce each new text. An error's toast is an alert, stays until dismissed, and keeps the
// tool's full text behind "Details".
export function ToastBox({ toast, onDismiss }: { toast: Toast | null; onDismiss: () => void }) {
  const error = toast?.kind === 'error';
  return (
    <div class={toast ? `toast toast-${toast.kind}` : 'toast'} role={error ? 'alert' : 'status'}>
      {toast && (
        <>
          <span class="toast-text">{toast.text}</span>
          {toast.details && (
            <details class="toast-details">
              <summary>Details</summary>
              <pre>{toast.details}</pre>
            </details>
          )}
          {error && (
            <button type="button" class="toast-dismiss" aria-label="Dismiss" onClick={onDismiss}>
              ×
            </button>
          )}
        </>
      )}
    </div>
  );
}
