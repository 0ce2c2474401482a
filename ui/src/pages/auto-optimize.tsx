import { useState } from 'preact/hooks';
import { LiveBars } from '../charts';
import { useNow } from '../clock';
import { capitalized, fixed, signed, timeLeft } from '../format';
import { cancelAutoOptimize, startAutoOptimize, type AppContext } from '../flows';
import type { AutoRun, PageState } from '../state';
import type {
  AutoOptimizeProgress,
  AutoOptimizeReport,
  BenchStats,
  CatalogRow,
  OptimizeMode,
  TweakTrialResult,
} from '../types';

const shownTrials = 12;
const cs2AppId = '730';

// What the native side runs: a quick benchmark is 3 runs of 8 s. In game, every capture lasts 15 s
// plus about 3 s to start PresentMon and switch the tweaks; the first 2 to 6 captures warm the game
// up; the screening runs a two-level design of a multiple of 4 runs and its mirror image, repeated
// up to twice while effects are undecided; the tweaks that gain are confirmed in at most 20 pairs,
// looked at after 10 (where a clear gain stops) and 20.
const quickBenchmarkSecs = 24;
const captureCostSecs = 18;
const warmUpCaptures = { expected: 2, max: 6 };
const screeningReplicates = { expected: 2, max: 6 };
const confirmationPairs = { expected: 10, max: 20 };
const cyclicDesignRuns = [4, 8, 12, 16, 20, 24];

// The runs of the screening design for `tweaks` factors.
export function designRuns(tweaks: number): number {
  const cyclic = cyclicDesignRuns.find((runs) => runs > tweaks);
  if (cyclic) return cyclic;
  let runs = 24;
  while (runs <= tweaks) runs *= 2;
  return runs;
}

// The tweaks a run would trial: competitive, not guidance, not already on or not applicable;
// in game also only those measurable without a restart.
function trialCount(catalog: CatalogRow[], mode: OptimizeMode): number {
  return catalog.filter(
    ({ definition, detected }) =>
      (definition.profiles ?? []).includes('competitive') &&
      !definition.guidanceOnly &&
      detected !== 'on' &&
      detected !== 'notApplicable' &&
      !(mode === 'inGame' && definition.requiresReboot),
  ).length;
}

function minutes(secs: number): number {
  return Math.max(1, Math.ceil(secs / 60));
}

// How long a run of `mode` takes on this catalog, said before it starts.
export function durationEstimate(catalog: CatalogRow[], mode: OptimizeMode): string {
  const trials = trialCount(catalog, mode);
  if (trials === 0) {
    return 'No tweak left to test: the competitive tweaks are on already or do not apply here.';
  }
  const tweaks = `${trials} tweak${trials === 1 ? '' : 's'}`;
  if (mode === 'quick') {
    return `About ${minutes((trials + 2) * quickBenchmarkSecs)} min for ${tweaks}.`;
  }
  const runs = designRuns(trials);
  const captures = (plan: 'expected' | 'max') =>
    warmUpCaptures[plan] + screeningReplicates[plan] * runs + 2 * confirmationPairs[plan];
  return (
    `About ${minutes(captures('expected') * captureCostSecs)} min, at most ` +
    `${minutes(captures('max') * captureCostSecs)} min for ${tweaks}: all are screened at once ` +
    `in ${runs} runs and their mirror image (repeated up to twice while undecided), then the ones ` +
    `that gain are confirmed together in ${confirmationPairs.expected} to ` +
    `${confirmationPairs.max} pairs of 15-second captures.`
  );
}

function statsLine(stats: BenchStats): string {
  return `${fixed(stats.avgFps, 1)} avg · ${fixed(stats.p1Fps, 1)} 1%`;
}

// The report's figures side by side. An in-game run compares what its confirmation measured in
// the same pairs, the kept set on against every tweak off; with nothing kept there is one figure,
// the game with every tweak off. A quick run compares its first and last benchmark.
function ReportTiles({ report }: { report: AutoOptimizeReport }) {
  const tiles: [string, BenchStats][] = !report.design
    ? [
        ['Baseline', report.baseline],
        ['Final', report.finalStats],
      ]
    : report.trials.some((trial) => trial.verdict === 'keep')
      ? [
          ['Every tweak off, in the confirmation pairs', report.baseline],
          ['Kept set on, in the same pairs', report.finalStats],
        ]
      : [['Every tweak off', report.baseline]];
  return (
    <div class="row" data-testid="report-tiles">
      {tiles.map(([label, stats]) => (
        <div class="glass tile" key={label}>
          <div class="muted">{label}</div>
          <div class="tile-figure">{statsLine(stats)}</div>
        </div>
      ))}
    </div>
  );
}

// A skipped tweak was not measured, so its line carries no figure; the detail says why.
function trialLine(trial: TweakTrialResult): string {
  const line = `${trial.tweakName} — ${trial.verdict}`;
  return trial.verdict === 'skip' ? line : `${line} (${signed(trial.deltaAvgFps, 1)} avg)`;
}

// The gain of the tweak on trial as measured so far; the interval needs two pairs.
export function runningEstimate(progress: AutoOptimizeProgress): string {
  if (progress.gainAvgFps == null) return 'Running estimate: after the second pair';
  return (
    `Running estimate: ${signed(progress.gainAvgFps, 1)} FPS avg, 95 % CI ` +
    `${signed(progress.gainAvgFpsCiLow, 1)} to ${signed(progress.gainAvgFpsCiHigh, 1)}`
  );
}

// "Tweak 3 of 11" for a trial, "Capture 30 of at most 96" in game; the baseline and the final
// benchmark have no count.
function stageCounter(stage: AutoOptimizeProgress): string | null {
  if (stage.capture != null && stage.maxCaptures != null) {
    return `Capture ${stage.capture} of at most ${stage.maxCaptures}`;
  }
  return stage.total > 0 && stage.current > 0 ? `Tweak ${stage.current} of ${stage.total}` : null;
}

function RunProgress({ run }: { run: AutoRun }) {
  const now = useNow(1000);
  const stage = run.stage ?? run.progress;
  if (!stage) {
    return (
      <p class="working" role="status" data-testid="auto-starting">
        <span class="spinner" aria-hidden="true" /> Starting the run…
      </p>
    );
  }
  const latest = run.progress ?? stage;
  const counter = stageCounter(stage);
  const left = timeLeft(stage.etaSecs, (now - run.stageAt) / 1000);
  const benchmarkRun = latest !== stage ? latest.message : null;
  return (
    <div class="glass tile progress-card" data-testid="auto-progress">
      <div class="row spread">
        <strong>{capitalized(stage.phase)}</strong>
        <span class="muted" data-testid="auto-counter">
          {[counter, left].filter(Boolean).join(' · ')}
        </span>
      </div>
      <p data-testid="auto-stage">{stage.message}</p>
      {benchmarkRun && (
        <p class="muted" data-testid="auto-run">
          {benchmarkRun}
        </p>
      )}
      {latest.pair != null && (
        <p data-testid="auto-running-estimate">{runningEstimate(latest)}</p>
      )}
      <LiveBars values={run.series} label="Live FPS of the run" />
      <p class="muted">
        Live: {fixed(latest.liveFps, 1)} FPS · jitter {fixed(latest.liveJitterMs, 2)} ms
      </p>
    </div>
  );
}

function ReportCard({ report, names }: { report: AutoOptimizeReport; names: Map<string, string> }) {
  const putBack = (report.putBackTweakIds ?? []).map((id) => names.get(id) ?? id);
  const stillApplied = (report.stillAppliedTweakIds ?? []).map((id) => names.get(id) ?? id);
  return (
    <div class="glass tile report-card" data-testid="report-card">
      <h3>{report.cancelled ? 'Cancelled' : 'Last report card'}</h3>
      {report.cancelled && (
        <p data-testid="put-back">
          {putBack.length > 0
            ? `The run was cancelled and put back: ${putBack.join(', ')}.`
            : 'The run was cancelled before it changed anything.'}
        </p>
      )}
      {stillApplied.length > 0 && (
        <p class="text-error" data-testid="still-applied">
          Still applied, their revert failed: {stillApplied.join(', ')}.
        </p>
      )}
      <p>{report.summary}</p>
      {report.design && (
        <p class="muted" data-testid="report-design">
          {report.design} {report.captures ?? 0} captures in all.
        </p>
      )}
      <ReportTiles report={report} />
      <ul class="trial-list">
        {report.trials.slice(0, shownTrials).map((trial) => (
          <li key={trial.tweakId} class={`verdict-${trial.verdict}`}>
            <span class="trial-verdict">{trialLine(trial)}</span>
            {trial.detail && <p class="trial-detail">{trial.detail}</p>}
          </li>
        ))}
      </ul>
    </div>
  );
}

// Why Auto Optimize cannot start now, or null when it can.
export function autoOptimizeBlocked(state: PageState): string | null {
  if (state.benchmarkRun) return 'A benchmark is measuring: Auto Optimize can start once it ends.';
  if (!state.report) return 'Auto Optimize starts after the hardware scan.';
  return null;
}

// The Dashboard's Auto Optimize panel: a view of the run the page follows (see
// followAutoOptimize), so leaving the Dashboard loses nothing.
export function AutoOptimizePanel({ state, context }: { state: PageState; context: AppContext }) {
  const run = state.autoRun;
  const blocked = autoOptimizeBlocked(state);
  const names = new Map(state.catalog.map((row) => [row.definition.id, row.definition.name]));
  const [chosenMode, setChosenMode] = useState<OptimizeMode | null>(null);
  const cs2Installed = state.games.some((game) => game.appId === cs2AppId);
  // A running run keeps its own mode in view, also on a page opened during it.
  const mode: OptimizeMode =
    (run.running ? run.mode : null) ?? chosenMode ?? (cs2Installed ? 'inGame' : 'quick');
  return (
    <section class="hero-auto" aria-labelledby="auto-optimize-heading" data-testid="auto-optimize">
      <div class="row">
        <div class="grow">
          <h2 id="auto-optimize-heading">Auto Optimize</h2>
          <p class="muted" data-testid="auto-description">
            {mode === 'quick'
              ? 'Baseline benchmark → test each competitive tweak with short multi-run samples → keep winners, revert regressions → final report card on your PC.'
              : 'Warm up the running game → screen every competitive tweak at once in a balanced design → confirm the gains together against all off → keep a confirmed set, revert the rest → report card on your PC.'}
          </p>
        </div>
        <button
          type="button"
          class="btn-hero"
          disabled={state.busy || run.running || blocked !== null}
          aria-describedby={blocked ? 'auto-optimize-blocked' : undefined}
          onClick={() => void startAutoOptimize(context, mode)}
        >
          {run.running ? 'Running…' : 'Auto Optimize'}
        </button>
        {run.running && (
          <button
            type="button"
            disabled={run.cancelling}
            onClick={() => void cancelAutoOptimize(context)}
          >
            {run.cancelling ? 'Cancelling…' : 'Cancel'}
          </button>
        )}
      </div>
      <fieldset class="row" disabled={run.running}>
        <legend>Measure with</legend>
        <label>
          <input
            type="radio"
            name="optimize-mode"
            checked={mode === 'inGame'}
            onChange={() => setChosenMode('inGame')}
          />{' '}
          CS2 in game (PresentMon)
        </label>
        <label>
          <input
            type="radio"
            name="optimize-mode"
            checked={mode === 'quick'}
            onChange={() => setChosenMode('quick')}
          />{' '}
          Quick benchmark (no game)
        </label>
      </fieldset>
      <p class="muted" data-testid="auto-estimate">
        {durationEstimate(state.catalog, mode)}
      </p>
      {blocked && !run.running && (
        <p class="muted" id="auto-optimize-blocked">
          {blocked}
        </p>
      )}
      {run.cancelling && run.running && (
        <p class="muted" role="status">
          Cancelling: the run is putting back what it applied…
        </p>
      )}
      {run.error && (
        <p class="text-error" role="alert">
          {run.error}
        </p>
      )}
      {(run.running || (run.error && run.progress)) && <RunProgress run={run} />}
      {run.cancelledEarly && !run.running && (
        <div class="glass tile report-card" data-testid="cancelled-early">
          <h3>Cancelled</h3>
          <p>{run.cancelledEarly}: no tweak had been applied, so nothing was put back.</p>
        </div>
      )}
      {run.report && !run.running && !run.cancelledEarly && (
        <ReportCard report={run.report} names={names} />
      )}
    </section>
  );
}
