import { useEffect, useState } from 'preact/hooks';
import type { DiagnosticsReport, DiagnosticsRow } from '../types';
import type { PageModule, PageProps } from './page';

// How many rows read each state, in the order the states are listed; the summary above counts
// only the applicable tweaks, so the table's own counts sit beside it.
export function rowCounts(rows: DiagnosticsRow[]): string {
  const counts = new Map<string, number>();
  for (const row of rows) counts.set(row.detected, (counts.get(row.detected) ?? 0) + 1);
  const parts = [...counts].map(([state, count]) => `${count} ${state}`);
  return `${rows.length} rows: ${parts.join(' · ')}`;
}

// Runs the diagnostics when shown with a report and again for every new report (each scan)
// while it stays shown; the reply lives only while the page is shown.
function Diagnostics({ state, context }: PageProps) {
  const [reply, setReply] = useState<DiagnosticsReport | null>(null);
  const [running, setRunning] = useState(false);
  const { report } = state;

  useEffect(() => {
    if (!report) return;
    let shown = true;
    setRunning(true);
    context
      .invoke<DiagnosticsReport>('run_tweak_diagnostics', { report })
      .then((diagnostics) => shown && setReply(diagnostics))
      .catch(() => undefined)
      .finally(() => shown && setRunning(false));
    return () => {
      shown = false;
    };
  }, [report, context]);

  const progress = running && (
    <p class="working" role="status" data-testid="diagnostics-running">
      <span class="spinner" aria-hidden="true" />
      Detecting every tweak on this PC…
    </p>
  );
  if (!reply) {
    return (
      <div class="page">
        {progress || <p class="muted">Run a hardware scan to load diagnostics.</p>}
      </div>
    );
  }
  return (
    <div class="page">
      <h2>Tweak diagnostics</h2>
      <p>{reply.summary}</p>
      <p class="muted" data-testid="diagnostics-counts">
        {rowCounts(reply.rows)}
      </p>
      {progress}
      <table class="data-table glass">
        <thead>
          <tr>
            <th scope="col">Tweak</th>
            <th scope="col">Detected</th>
            <th scope="col">Note</th>
          </tr>
        </thead>
        <tbody>
          {reply.rows.map((row) => (
            <tr key={row.id}>
              <td>{row.name}</td>
              <td>
                <span class={`detected-badge detected-${row.detected}`}>{row.detected}</span>
              </td>
              <td class="muted">{row.note}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

export const diagnosticsPage: PageModule = {
  id: 'diagnostics',
  label: 'Diagnostics',
  available: () => true,
  View: Diagnostics,
};
