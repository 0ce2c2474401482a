// The page's charts, drawn as plain elements and SVG: live FPS bars, the frame times of a run and
// the benchmark history.

import { barShares, fixed } from './format';
import type { BenchmarkHistoryEntry, BenchmarkPhase, LiveTick } from './types';

export interface LiveBarsProps {
  values: (number | null)[];
  // Bars drawn as spikes (a frame over the producer's threshold).
  spikes?: boolean[];
  label: string;
}

// One bar per value, each as tall as its share of the largest value; cyan at the bottom to
// violet at the top.
export function LiveBars({ values, spikes, label }: LiveBarsProps) {
  const shares = barShares(values);
  return (
    <div class="live-bars" role="img" aria-label={label}>
      {shares.map((share, index) => (
        <div
          key={index}
          class={spikes?.[index] ? 'live-bar live-bar-spike' : 'live-bar'}
          style={{ height: `${(share * 100).toFixed(1)}%` }}
        />
      ))}
    </div>
  );
}

const width = 960;
const height = 240;
const pad = { left: 64, right: 12, top: 12, bottom: 26 };
const plotWidth = width - pad.left - pad.right;
const plotHeight = height - pad.top - pad.bottom;
// A capture streams thousands of frames; the chart draws them in at most this many slices.
const maxSlices = 320;

// A slice of consecutive frames: when it ends, its mean and slowest frame time, and whether a
// frame in it was a spike.
export interface FrameSlice {
  x: number;
  mean: number;
  worst: number;
  spike: boolean;
}

export function frameTimeSlices(ticks: LiveTick[]): FrameSlice[] {
  const frames = ticks.filter((tick) => tick.frametimeMs !== null && tick.frametimeMs > 0);
  const size = Math.max(1, Math.ceil(frames.length / maxSlices));
  const slices: FrameSlice[] = [];
  for (let start = 0; start < frames.length; start += size) {
    const slice = frames.slice(start, start + size);
    const times = slice.map((tick) => tick.frametimeMs ?? 0);
    slices.push({
      x: slice[slice.length - 1].elapsedMs,
      mean: times.reduce((sum, time) => sum + time, 0) / times.length,
      worst: Math.max(...times),
      spike: slice.some((tick) => tick.isSpike),
    });
  }
  return slices;
}

// An axis from 0 to at least `value` in at most four round steps.
export function axisTicks(value: number): number[] {
  const rough = Math.max(value, 1e-3) / 4;
  const magnitude = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 2.5, 5, 10].map((factor) => factor * magnitude).find((s) => s >= rough)!;
  // At least one step: an axis up to 0 (every value 0 or missing) still has a height to divide by.
  const count = Math.max(1, Math.ceil(value / step - 1e-9));
  return Array.from({ length: count + 1 }, (_, index) => Number((index * step).toPrecision(6)));
}

function YAxis({ ticks, unit }: { ticks: number[]; unit: string }) {
  const top = ticks[ticks.length - 1];
  return (
    <g>
      {ticks.map((value) => {
        const y = pad.top + plotHeight - (value / top) * plotHeight;
        return (
          <g key={value}>
            <line x1={pad.left} x2={width - pad.right} y1={y} y2={y} class="chart-grid" />
            <text x={pad.left - 8} y={y + 4} text-anchor="end">
              {value}
              {unit}
            </text>
          </g>
        );
      })}
    </g>
  );
}

export interface FrameTimeChartProps {
  ticks: LiveTick[];
  p1Fps: number | null;
}

// Frame time over the run, with the frame time that the 1% low FPS stands for.
export function FrameTimeChart({ ticks, p1Fps }: FrameTimeChartProps) {
  const slices = frameTimeSlices(ticks);
  if (slices.length < 2) {
    return <p class="muted">No frames were streamed during this run.</p>;
  }
  const lowFrameMs = p1Fps && p1Fps > 0 ? 1000 / p1Fps : null;
  const axis = axisTicks(Math.max(lowFrameMs ?? 0, ...slices.map((slice) => slice.worst)) * 1.1);
  const top = axis[axis.length - 1];
  const first = slices[0].x;
  const span = Math.max(1, slices[slices.length - 1].x - first);
  const px = (x: number) => pad.left + ((x - first) / span) * plotWidth;
  const py = (y: number) => pad.top + plotHeight - (Math.min(y, top) / top) * plotHeight;
  const line = slices.map((slice) => `${px(slice.x).toFixed(1)},${py(slice.mean).toFixed(1)}`);
  // The slowest frame of each slice as a stroke up from the slice's mean.
  const worst = slices
    .filter((slice) => slice.worst > slice.mean)
    .map((slice) => {
      const x = px(slice.x).toFixed(1);
      return `M${x},${py(slice.mean).toFixed(1)}V${py(slice.worst).toFixed(1)}`;
    });
  return (
    <svg
      class="chart"
      viewBox={`0 0 ${width} ${height}`}
      role="img"
      aria-label={`Frame times of the run over ${fixed(span / 1000, 1)} s`}
      data-testid="frame-time-chart"
    >
      <YAxis ticks={axis} unit=" ms" />
      <path d={worst.join('')} class="chart-worst" />
      <polyline points={line.join(' ')} class="chart-line" />
      {slices
        .filter((slice) => slice.spike)
        .map((slice) => (
          <circle key={slice.x} cx={px(slice.x)} cy={py(slice.worst)} r={3} class="chart-spike" />
        ))}
      {lowFrameMs !== null && (
        <g class="chart-low">
          <line x1={pad.left} x2={width - pad.right} y1={py(lowFrameMs)} y2={py(lowFrameMs)} />
          <line x1={pad.left + 10} x2={pad.left + 34} y1={pad.top + 8} y2={pad.top + 8} />
          <text x={pad.left + 40} y={pad.top + 12}>
            1% low {fixed(p1Fps, 1)} FPS ({fixed(lowFrameMs, 2)} ms)
          </text>
        </g>
      )}
      <text x={pad.left} y={height - 6} class="chart-caption">
        0 s
      </text>
      <text x={width - pad.right} y={height - 6} text-anchor="end" class="chart-caption">
        {fixed(span / 1000, 1)} s
      </text>
    </svg>
  );
}

export const phaseNames: Record<BenchmarkPhase, string> = {
  baseline: 'Baseline',
  afterTweaks: 'After tweaks',
  afterBios: 'After BIOS',
  custom: 'Custom',
};

// Average and 1% low of every stored run, oldest on the left; each point's marker says its phase
// and a hollow marker a run that did not measure the game.
export function HistoryChart({ entries }: { entries: BenchmarkHistoryEntry[] }) {
  if (entries.length === 0) return null;
  const values = entries.flatMap((entry) => [entry.cs2AvgFps ?? 0, entry.cs2FpsP1 ?? 0]);
  // Runs without a frame rate still get an axis of whole frames.
  const ticks = axisTicks(Math.max(1, ...values) * 1.1);
  const top = ticks[ticks.length - 1];
  const step = entries.length > 1 ? plotWidth / (entries.length - 1) : 0;
  const px = (index: number) => pad.left + (entries.length > 1 ? index * step : plotWidth / 2);
  const py = (value: number | null) =>
    pad.top + plotHeight - (Math.max(0, value ?? 0) / top) * plotHeight;
  const series = (pick: (entry: BenchmarkHistoryEntry) => number | null) =>
    entries.map((entry, index) => `${px(index).toFixed(1)},${py(pick(entry)).toFixed(1)}`);
  const markers = (pick: (entry: BenchmarkHistoryEntry) => number | null, kind: string) =>
    entries.map((entry, index) => (
      <circle
        key={`${kind}-${entry.id}`}
        cx={px(index)}
        cy={py(pick(entry))}
        r={4}
        class={`chart-point phase-${entry.phase}${entry.source === 'cs2_live' ? '' : ' hollow'}`}
      >
        <title>
          {entry.label}: {fixed(pick(entry), 1)} {kind}
        </title>
      </circle>
    ));
  const phases = [...new Set(entries.map((entry) => entry.phase))];
  return (
    <figure class="chart-figure">
      <svg
        class="chart"
        viewBox={`0 0 ${width} ${height}`}
        role="img"
        aria-label={`Average and 1% low FPS of ${entries.length} runs`}
        data-testid="history-chart"
      >
        <YAxis ticks={ticks} unit="" />
        <polyline points={series((entry) => entry.cs2AvgFps).join(' ')} class="chart-line" />
        <polyline
          points={series((entry) => entry.cs2FpsP1).join(' ')}
          class="chart-line chart-line-low"
        />
        {markers((entry) => entry.cs2AvgFps, 'avg')}
        {markers((entry) => entry.cs2FpsP1, '1% low')}
      </svg>
      <figcaption class="chart-legend">
        <span class="legend-avg">avg FPS</span>
        <span class="legend-low">1% low</span>
        {phases.map((phase) => (
          <span key={phase} class={`legend-phase phase-${phase}`}>
            {phaseNames[phase] ?? phase}
          </span>
        ))}
        {entries.some((entry) => entry.source !== 'cs2_live') && (
          <span class="legend-phase hollow">not in-game</span>
        )}
      </figcaption>
    </figure>
  );
}
