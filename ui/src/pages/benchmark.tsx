import { useState } from 'preact/hooks';
import { useNow } from '../clock';
import { FrameTimeChart, HistoryChart, LiveBars, phaseNames } from '../charts';
import { dateTime, fixed, noValue } from '../format';
import { errorText, runBenchmark, type AppContext } from '../flows';
import { summarizeError } from '../messages';
import type { BenchmarkRun, PageState } from '../state';
import type { BenchmarkPhase, BenchmarkSnapshot, LiveTick } from '../types';
import type { PageModule, PageProps } from './page';

const phaseButtons: [BenchmarkPhase, string][] = [
  ['baseline', 'Baseline'],
  ['afterTweaks', 'After tweaks'],
  ['afterBios', 'After BIOS'],
];

const liveBarCount = 80;

function percent(value: number | null | undefined): string {
  return value === null || value === undefined ? noValue : `${fixed(value, 0)}%`;
}

// The newest usage figures: only every few ticks carry a sample.
function latestUsage(ticks: LiveTick[]) {
  const sampled = ticks.findLast((tick) => tick.cpuUsagePct !== null || tick.gpuUsagePct !== null);
  return sampled ?? null;
}

function useSecondsSince(startedAt: number): number {
  const now = useNow(500);
  return Math.max(0, Math.floor((now - startedAt) / 1000));
}

// The stream of a running benchmark: before the capture starts the run prepares the game and
// measures the system, so the page says what it waits for.
function LiveRun({ run }: { run: BenchmarkRun }) {
  const waited = useSecondsSince(run.startedAt);
  const recent = run.ticks.slice(-liveBarCount);
  const last = run.ticks.at(-1);
  const usage = latestUsage(run.ticks);
  const spikes = run.ticks.filter((tick) => tick.isSpike).length;
  return (
    <section class="glass tile" aria-labelledby="live-heading" data-testid="live-run">
      <div class="row spread">
        <h3 id="live-heading">
          <span class="spinner" aria-hidden="true" /> {phaseNames[run.phase]} benchmark running
        </h3>
        <span class="muted" role="timer">
          {waited}s
        </span>
      </div>
      {last ? (
        <>
          <LiveBars
            values={recent.map((tick) => tick.instantFps)}
            spikes={recent.map((tick) => tick.isSpike)}
            label="Live FPS of the latest frames"
          />
          <p class="muted" data-testid="live-figures">
            {fixed(last.instantFps, 1)} FPS · {fixed(last.frametimeMs, 2)} ms · capture{' '}
            {fixed(last.elapsedMs / 1000, 1)} s · {run.ticks.length} frames · {spikes} spikes
            {' · '}CPU {percent(usage?.cpuUsagePct)} · GPU {percent(usage?.gpuUsagePct)}
          </p>
        </>
      ) : (
        <p class="muted">Measuring the system and starting the capture…</p>
      )}
    </section>
  );
}

// Why a benchmark cannot start now, or null when it can.
export function benchmarkBlocked(state: PageState): string | null {
  if (state.autoRun.running) {
    return 'Auto Optimize is measuring: benchmarks wait until it finishes or is cancelled, so that neither spoils the other.';
  }
  return null;
}

// The quick benchmark: the timer resolution, a storage score and a synthetic score, not stored.
function QuickBenchmark({ context, disabled }: { context: AppContext; disabled: boolean }) {
  const [snapshot, setSnapshot] = useState<BenchmarkSnapshot | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);
  const run = async () => {
    setRunning(true);
    setError(null);
    try {
      setSnapshot(await context.invoke<BenchmarkSnapshot>('run_benchmark'));
    } catch (failure) {
      setError(summarizeError(errorText(failure)).summary);
    } finally {
      setRunning(false);
    }
  };
  return (
    <section class="glass tile" aria-labelledby="quick-heading" data-testid="quick-benchmark">
      <h3 id="quick-heading">Quick benchmark</h3>
      <p class="muted">Timer resolution, storage and a synthetic score in a few seconds; not stored.</p>
      <button type="button" disabled={disabled || running} onClick={() => void run()}>
        {running ? 'Measuring…' : 'Run quick benchmark'}
      </button>
      {snapshot && (
        <p class="tile-figure" data-testid="quick-result">
          Timer {fixed(snapshot.timerResolutionUs, 1)} µs · storage {snapshot.storageSeqScore}/100 ·
          synthetic {snapshot.syntheticScore}/100
        </p>
      )}
      {snapshot && <p class="muted">{snapshot.notes}</p>}
      {error && (
        <p class="text-error" role="alert">
          {error}
        </p>
      )}
    </section>
  );
}

function Benchmark({ state, context }: PageProps) {
  const { busy, lastResult, lastResultTicks, history, benchmarkRun } = state;
  const blocked = benchmarkBlocked(state);
  return (
    <div class="page">
      <section class="glass tile" aria-labelledby="benchmark-heading">
        <h2 id="benchmark-heading">CS2 competitive benchmark</h2>
        <p class="muted">
          PresentMon live capture when CS2 is running; micro-bench fallback on CI/headless hosts.
        </p>
        <div class="row">
          {phaseButtons.map(([phase, label]) => (
            <button
              type="button"
              key={phase}
              disabled={busy || blocked !== null}
              aria-describedby={blocked ? 'benchmark-blocked' : undefined}
              onClick={() => void runBenchmark(context, phase)}
            >
              {label}
            </button>
          ))}
        </div>
        {blocked && (
          <p class="text-warn" id="benchmark-blocked" data-testid="benchmark-blocked">
            {blocked}
          </p>
        )}
      </section>
      {benchmarkRun && <LiveRun run={benchmarkRun} />}
      {lastResult && (
        <section class="glass tile" aria-label="Last result" data-testid="last-result">
          <p>{lastResult.summary}</p>
          <p class="tile-figure">
            {fixed(lastResult.entry.cs2AvgFps, 1)} avg · {fixed(lastResult.entry.cs2FpsP1, 1)} 1% ·
            jitter {fixed(lastResult.entry.frametimeJitterMs, 2)} ms
          </p>
          <FrameTimeChart ticks={lastResultTicks} p1Fps={lastResult.entry.cs2FpsP1} />
        </section>
      )}
      <section class="glass tile" aria-labelledby="history-heading">
        <h3 id="history-heading">History</h3>
        {history.length === 0 && <p class="muted">No benchmark runs stored yet.</p>}
        <HistoryChart entries={history} />
        <ol class="history-list" tabIndex={0} aria-label="Benchmark runs, oldest first">
          {history.map((entry) => (
            <li key={entry.id}>
              <span>{entry.label}</span>
              <time class="muted" dateTime={entry.capturedAt}>
                {dateTime(entry.capturedAt)}
              </time>
              <span class="muted">
                {fixed(entry.cs2AvgFps, 0)} / {fixed(entry.cs2FpsP1, 0)} 1%
              </span>
            </li>
          ))}
        </ol>
      </section>
      <QuickBenchmark context={context} disabled={busy || blocked !== null} />
    </div>
  );
}

export const benchmarkPage: PageModule = {
  id: 'benchmark',
  label: 'Benchmark',
  available: () => true,
  View: Benchmark,
};
