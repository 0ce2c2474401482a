import { scanSteps } from './flows';
import type { ElevationStatus } from './types';

export interface HeaderProps {
  status: string;
  busy: boolean;
  scanStep: string | null;
  elevation: ElevationStatus | null;
  onRequestElevation: () => void;
  onRescan: () => void;
}

export function Header(props: HeaderProps) {
  const { status, busy, scanStep, elevation, onRequestElevation, onRescan } = props;
  const stepNumber = scanStep === null ? 0 : scanSteps.indexOf(scanStep) + 1;
  return (
    <header class="app-header glass">
      <div>
        <div class="brand-label">Kelvra</div>
        <h1 class="app-title">Competitive PC optimizer</h1>
        <div class="status-row">
          <p class="status-line" data-testid="status" aria-live="polite">
            {status}
          </p>
          {scanStep !== null && (
          <div class="scan-progress" data-testid="scan-step">
            <span class="spinner" aria-hidden="true" />
            <span>
              Step {stepNumber} of {scanSteps.length} · {scanStep}…
            </span>
            <progress max={scanSteps.length} value={stepNumber - 1} aria-label="Scan progress" />
          </div>
          )}
        </div>
      </div>
      <div class="header-actions">
        {elevation &&
          (elevation.isElevated ? (
            <span class="badge badge-admin">Administrator</span>
          ) : (
            <>
              <span class="badge badge-standard">Standard user</span>
              <button type="button" onClick={onRequestElevation}>
                Run as administrator
              </button>
            </>
          ))}
        <button type="button" disabled={busy} onClick={onRescan}>
          Rescan
        </button>
      </div>
    </header>
  );
}
