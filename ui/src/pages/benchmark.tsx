import { useEffect, useState } from 'preact/hooks';
import { FrameTimeChart, HistoryChart, LiveBars, phaseNames } from '../charts';
import { fixed, noValue } from '../format';
import { runBenchmark } from '../flows';
import type { BenchmarkRun } from '../state';
import type { BenchmarkPhase, LiveTick } from '../types';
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
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 500);
    return () => clearInterval(timer);
  }, [startedAt]);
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

function Benchmark({ state, context }: PageProps) {
  const { busy, lastResult, lastResultTicks, history, benchmarkRun } = state;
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
              disabled={busy}
              onClick={() => void runBenchmark(context, phase)}
            >
              {label}
            </button>
          ))}
        </div>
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
              <span class="muted">
                {fixed(entry.cs2AvgFps, 0)} / {fixed(entry.cs2FpsP1, 0)} 1%
              </span>
            </li>
          ))}
        </ol>
      </section>
    </div>
  );
}

export const benchmarkPage: PageModule = {
  id: 'benchmark',
  label: 'Benchmark',
  available: () => true,
  View: Benchmark,
};
