import type { Toast } from './state';

// Messages about single tweaks, bottom right; the box is always there so that screen readers
// announce each new text.
export function ToastBox({ toast }: { toast: Toast | null }) {
  return (
    <div class={toast ? `toast toast-${toast.kind}` : 'toast'} role="status">
      {toast?.text}
    </div>
  );
}
