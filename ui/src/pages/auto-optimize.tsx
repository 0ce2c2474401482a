import { useEffect, useState } from 'preact/hooks';
import { LiveBars } from '../charts';
import { appendLive, capitalized, fixed, progressCounter, signed } from '../format';
import { errorText, runScanSequence, type AppContext } from '../flows';
import type { PageState } from '../state';
import type { AutoOptimizeProgress, AutoOptimizeReport, BenchStats } from '../types';

const shownTrials = 12;

function statsLine(stats: BenchStats): string {
  return `${fixed(stats.avgFps, 1)} avg · ${fixed(stats.p1Fps, 1)} 1%`;
}

// The Dashboard's Auto Optimize panel. Its state lives only while it is shown: leaving the
// Dashboard drops it and its event subscriptions; coming back reads the stored report again.
export function AutoOptimizePanel({ state, context }: { state: PageState; context: AppContext }) {
  const [running, setRunning] = useState(false);
  const [progress, setProgress] = useState<AutoOptimizeProgress | null>(null);
  const [lastReport, setLastReport] = useState<AutoOptimizeReport | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [series, setSeries] = useState<(number | null)[]>([]);
  const { invoke, listen } = context;

  useEffect(() => {
    let shown = true;
    invoke<AutoOptimizeReport | null>('fetch_auto_optimize_report')
      .then((stored) => {
        if (shown && stored) setLastReport(stored);
      })
      .catch(() => undefined);
    const subscriptions = [
      listen('auto-optimize-progress', (payload) => {
        const record = payload as AutoOptimizeProgress;
        setProgress(record);
        setSeries((values) => appendLive(values, record.liveFps));
      }),
      listen('auto-optimize-complete', (payload) => {
        setLastReport(payload as AutoOptimizeReport);
        setRunning(false);
        setProgress(null);
        void runScanSequence(context);
      }),
      listen('auto-optimize-error', (payload) => {
        setError(String(payload));
        setRunning(false);
      }),
    ];
    return () => {
      shown = false;
      subscriptions.forEach((unsubscribe) => unsubscribe());
    };
  }, [context]);

  const start = () => {
    const { report } = state;
    if (!report) return;
    setError(null);
    setRunning(true);
    setSeries([]);
    invoke('start_auto_optimize', { report }).catch((failure) => {
      setError(errorText(failure));
      setRunning(false);
    });
  };

  const cancel = () => {
    invoke('cancel_auto_optimize_cmd')
      .then(() => {
        setRunning(false);
        setProgress(null);
        void runScanSequence(context);
      })
      .catch(() => undefined);
  };

  return (
    <section class="hero-auto" aria-labelledby="auto-optimize-heading" data-testid="auto-optimize">
      <div class="row">
        <div class="grow">
          <h2 id="auto-optimize-heading">Auto Optimize</h2>
          <p class="muted">
            Baseline benchmark → test each competitive tweak with short multi-run samples → keep
            winners, revert regressions → final report card on your PC.
          </p>
        </div>
        <button
          type="button"
          class="btn-hero"
          disabled={state.busy || running || !state.report}
          onClick={start}
        >
          {running ? 'Running…' : 'Auto Optimize'}
        </button>
        {running && (
          <button type="button" onClick={cancel}>
            Cancel
          </button>
        )}
      </div>
      {error && (
        <p class="text-error" role="alert">
          {error}
        </p>
      )}
      {progress && (
        <div class="glass tile progress-card" data-testid="auto-progress">
          <div class="row spread">
            <strong>{capitalized(progress.phase)}</strong>
            <span class="muted">
              {progressCounter(progress.current, progress.total, progress.etaSecs)}
            </span>
          </div>
          <p>{progress.message}</p>
          <LiveBars values={series} label="Live FPS of the run" />
          <p class="muted">
            Live: {fixed(progress.liveFps, 1)} FPS · jitter {fixed(progress.liveJitterMs, 2)} ms
          </p>
        </div>
      )}
      {lastReport && !running && (
        <div class="glass tile report-card" data-testid="report-card">
          <h3>Last report card</h3>
          <p>{lastReport.summary}</p>
          <div class="row">
            <div class="glass tile">
              <div class="muted">Baseline</div>
              <div class="tile-figure">{statsLine(lastReport.baseline)}</div>
            </div>
            <div class="glass tile">
              <div class="muted">Final</div>
              <div class="tile-figure">{statsLine(lastReport.finalStats)}</div>
            </div>
          </div>
          <ul class="trial-list">
            {lastReport.trials.slice(0, shownTrials).map((trial) => (
              <li key={trial.tweakId} class={`verdict-${trial.verdict}`}>
                {trial.tweakName} — {trial.verdict} ({signed(trial.deltaAvgFps, 1)} avg)
              </li>
            ))}
          </ul>
        </div>
      )}
    </section>
  );
}
