import { fixed, noValue } from './format';
import { keepTweaks, type AppContext } from './flows';
import type { PageState } from './state';
import type { SafeModeSession } from './types';

export function safeModeText(session: SafeModeSession): string {
  const lead = 'Run a CS2 benchmark after tweaks — regression vs baseline auto-reverts.';
  if (session.baselineAvgFps === null) {
    return `${lead} Run a baseline benchmark first for FPS-based auto-revert.`;
  }
  const avg = fixed(session.baselineAvgFps, 0, noValue);
  const p1 = fixed(session.baselineP1Fps, 0, noValue);
  return `${lead} Baseline: ${avg} avg / ${p1} 1% lows.`;
}

// Shown above every page: demo data, the scan's notes and an open safe-mode record.
export function Notices({ state, context }: { state: PageState; context: AppContext }) {
  const { report, safeMode, busy } = state;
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
          </div>
          <button type="button" disabled={busy} onClick={() => void keepTweaks(context)}>
            Keep tweaks
          </button>
        </div>
      )}
    </>
  );
}
