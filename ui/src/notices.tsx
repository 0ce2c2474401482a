import { fixed, noValue } from './format';
import { keepTweaks, revertSafeModeTweaks, type AppContext } from './flows';
import type { Outcome, PageState } from './state';
import type { SafeModeSession } from './types';

// Safe mode measures and recommends; it never reverts on its own, so the notice says so.
export function safeModeText(session: SafeModeSession): string {
  const lead = 'Run a CS2 benchmark after tweaks — a regression vs baseline shows "revert recommended".';
  if (session.baselineAvgFps === null) {
    return `${lead} Run a baseline benchmark first for the FPS comparison.`;
  }
  const avg = fixed(session.baselineAvgFps, 0, noValue);
  const p1 = fixed(session.baselineP1Fps, 0, noValue);
  return `${lead} Baseline: ${avg} avg / ${p1} 1% lows.`;
}

const outcomeIcons: Record<Outcome['kind'], string> = {
  success: '✓',
  info: 'ℹ',
  warning: '⚠',
  error: '✕',
};

// The last action's outcome, kept until the next action or until dismissed.
export function OutcomePanel({ outcome, onDismiss }: { outcome: Outcome; onDismiss: () => void }) {
  const alert = outcome.kind === 'error' || outcome.kind === 'warning';
  return (
    <div
      class={`notice outcome outcome-${outcome.kind} glass`}
      role={alert ? 'alert' : 'status'}
      data-testid="outcome"
    >
      <div class="row">
        <span class="outcome-icon" aria-hidden="true">
          {outcomeIcons[outcome.kind]}
        </span>
        <strong class="grow" data-testid="outcome-title">
          {outcome.title}
        </strong>
        <button type="button" aria-label="Dismiss" onClick={onDismiss}>
          ×
        </button>
      </div>
      {outcome.items.length > 0 && (
        <ul class="outcome-items">
          {outcome.items.map((item, index) => (
            <li key={index}>{item}</li>
          ))}
        </ul>
      )}
      {outcome.action && (
        <button type="button" data-testid="outcome-action" onClick={outcome.action.run}>
          {outcome.action.label}
        </button>
      )}
      {outcome.details && (
        <details>
          <summary>Details</summary>
          <pre class="outcome-details">{outcome.details}</pre>
        </details>
      )}
    </div>
  );
}

// Shown above every page: demo data, the scan's notes and an open safe-mode record.
export function Notices({ state, context }: { state: PageState; context: AppContext }) {
  const { report, safeMode, busy, safeModeWarning } = state;
  const listed = safeMode?.tweakIds?.length ?? 0;
  return (
    <>
      {report?.isDemoData && (
        <div class="notice notice-demo glass" data-testid="demo-notice">
          Demo data — run Kelvra on Windows with admin rights for live WMI/registry tweaks.
        </div>
      )}
      {report && report.scanWarnings.length > 0 && (
        <div class="notice notice-warn glass" data-testid="scan-notes">
          <div class="notice-heading">Scan notes ({report.scanMethod})</div>
          <ul>
            {report.scanWarnings.map((warning, index) => (
              <li key={index}>{warning}</li>
            ))}
          </ul>
        </div>
      )}
      {safeMode && !safeMode.confirmed && (
        <div class="notice notice-safe glass row" data-testid="safe-mode">
          <div class="grow">
            <div class="notice-heading">Safe mode active</div>
            <p>{safeModeText(safeMode)}</p>
            {safeModeWarning && (
              <p class="text-warn" role="alert" data-testid="safe-mode-warning">
                {safeModeWarning}
              </p>
            )}
          </div>
          <div class="row">
            {safeModeWarning && listed > 0 && (
              <button
                type="button"
                class="btn-revert"
                disabled={busy}
                onClick={() => void revertSafeModeTweaks(context)}
              >
                Revert {listed} tweaks
              </button>
            )}
            <button type="button" disabled={busy} onClick={() => void keepTweaks(context)}>
              Keep tweaks
            </button>
          </div>
        </div>
      )}
    </>
  );
}
