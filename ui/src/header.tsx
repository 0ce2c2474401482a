import type { ElevationStatus } from './types';

export interface HeaderProps {
  status: string;
  busy: boolean;
  elevation: ElevationStatus | null;
  onRequestElevation: () => void;
  onRescan: () => void;
}

export function Header({ status, busy, elevation, onRequestElevation, onRescan }: HeaderProps) {
  return (
    <header class="app-header glass">
      <div>
        <div class="brand-label">Kelvra</div>
        <h1 class="app-title">Competitive PC optimizer</h1>
        <p class="status-line" data-testid="status">
          {status}
        </p>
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
