import { describe, expect, it } from 'vitest';
import { runScanSequence, type Invoke } from './scan';
import { initialPageState, type PageState } from './state';
import type { SystemReport } from './types';

const elevation = { isWindows: true, isElevated: true, message: 'Running with administrator privileges.' };

function report(scanWarnings: string[]): SystemReport {
  return { scanMethod: 'WMI', scanWarnings, isDemoData: true, performanceScore: 70 };
}

// Replies by command name; each call waits until both scan calls have been made, so a sequence
// that sent them one after the other would never finish.
function fakeInvoke(replies: Record<string, () => unknown>) {
  const calls: string[] = [];
  let bothSent: () => void = () => undefined;
  const together = new Promise<void>((resolve) => (bothSent = resolve));
  const invoke: Invoke = async <T,>(cmd: string) => {
    calls.push(cmd);
    if (calls.length === 2) bothSent();
    await together;
    return replies[cmd]() as T;
  };
  return { invoke, calls };
}

async function scan(replies: Record<string, () => unknown>, start: Partial<PageState> = {}) {
  let state: PageState = { ...initialPageState, ...start };
  const statuses: string[] = [];
  const { invoke, calls } = fakeInvoke(replies);
  await runScanSequence(invoke, (patch) => {
    state = { ...state, ...patch };
    if (patch.status) statuses.push(patch.status);
  });
  return { state, statuses, calls };
}

describe('scan sequence', () => {
  it.each([
    [[], 'Scan complete (WMI)'],
    [['No monitor found', 'BIOS date unreadable'], 'Scan complete (WMI) · 2 warning(s)'],
  ])('with warnings %j ends with "%s"', async (warnings, status) => {
    const { state, statuses, calls } = await scan({
      get_elevation_status: () => elevation,
      scan_hardware: () => report(warnings),
    });
    expect(calls).toEqual(['get_elevation_status', 'scan_hardware']);
    expect(statuses).toEqual(['Scanning hardware…', status]);
    expect(state.elevation).toEqual(elevation);
    expect(state.report?.scanWarnings).toEqual(warnings);
    expect(state.busy).toBe(false);
  });

  it('ends with the error text and keeps what an earlier scan held', async () => {
    const earlier = report([]);
    const { state } = await scan(
      {
        get_elevation_status: () => elevation,
        scan_hardware: () => {
          throw 'WMI query failed';
        },
      },
      { report: earlier, elevation },
    );
    expect(state.status).toBe('Error: WMI query failed');
    expect(state.report).toBe(earlier);
    expect(state.busy).toBe(false);
  });
});
