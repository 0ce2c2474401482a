import type { PageUpdate } from './state';
import type { ElevationStatus, SystemReport } from './types';

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

// The text of a failed call: the native side's error text as it came.
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function scanCompleteText(report: SystemReport): string {
  const warnings = report.scanWarnings?.length ?? 0;
  const done = `Scan complete (${report.scanMethod})`;
  return warnings > 0 ? `${done} · ${warnings} warning(s)` : done;
}

// The scan sequence: elevation and hardware together; a failure of either ends it with
// "Error: {error}" and keeps what was held before.
export async function runScanSequence(invoke: Invoke, update: PageUpdate): Promise<void> {
  update({ busy: true, status: 'Scanning hardware…' });
  try {
    const [elevation, report] = await Promise.all([
      invoke<ElevationStatus>('get_elevation_status'),
      invoke<SystemReport>('scan_hardware'),
    ]);
    update({ elevation, report });
    update({ status: scanCompleteText(report) });
  } catch (error) {
    update({ status: `Error: ${errorText(error)}` });
  } finally {
    update({ busy: false });
  }
}
