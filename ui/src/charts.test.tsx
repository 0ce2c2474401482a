import { render } from 'preact';
import { afterEach, describe, expect, it } from 'vitest';
import { axisTicks, FrameTimeChart, frameTimeSlices, HistoryChart } from './charts';
import type { BenchmarkHistoryEntry, LiveTick } from './types';

function tick(elapsedMs: number, frametimeMs: number | null, isSpike = false): LiveTick {
  return {
    elapsedMs,
    frametimeMs,
    instantFps: frametimeMs ? 1000 / frametimeMs : null,
    isSpike,
    cpuUsagePct: null,
    gpuUsagePct: null,
    gpuTempC: null,
  };
}

function show(element: preact.JSX.Element) {
  const root = document.createElement('div');
  document.body.append(root);
  render(element, root);
  return root;
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('frame-time chart', () => {
  it('keeps every frame of a short run', () => {
    const slices = frameTimeSlices([tick(0, 3), tick(4, 3.5), tick(8, null), tick(12, 26, true)]);
    expect(slices).toEqual([
      { x: 0, mean: 3, worst: 3, spike: false },
      { x: 4, mean: 3.5, worst: 3.5, spike: false },
      { x: 12, mean: 26, worst: 26, spike: true },
    ]);
  });

  it('draws a long capture as at most 320 slices with their mean and slowest frame', () => {
    const ticks = Array.from({ length: 13_500 }, (_, index) =>
      tick(index * 3, index === 7000 ? 40 : 3, index === 7000),
    );
    const slices = frameTimeSlices(ticks);
    expect(slices.length).toBeLessThanOrEqual(320);
    const spiked = slices.filter((slice) => slice.spike);
    expect(spiked).toHaveLength(1);
    expect(spiked[0].worst).toBe(40);
    expect(spiked[0].mean).toBeCloseTo(3 + 37 / 43);
    expect(slices.filter((slice) => !slice.spike).every((slice) => slice.worst === 3)).toBe(true);
  });

  it.each([
    [10.5, [0, 5, 10, 15]],
    [9.9, [0, 2.5, 5, 7.5, 10]],
    [15, [0, 5, 10, 15]],
    [3.4, [0, 1, 2, 3, 4]],
    [392, [0, 100, 200, 300, 400]],
    [0.6, [0, 0.2, 0.4, 0.6]],
    [0, [0, 0.00025]],
  ])('an axis up to %f has the ticks %j', (value, ticks) => {
    expect(axisTicks(value)).toEqual(ticks);
  });

  it('marks the frame time of the 1% low and says so when no frame arrived', () => {
    const root = show(<FrameTimeChart ticks={[tick(0, 3), tick(500, 4), tick(1000, 5)]} p1Fps={250} />);
    expect(root.querySelector('.chart-low text')?.textContent).toBe('1% low 250.0 FPS (4.00 ms)');
    expect(root.querySelector('.chart-caption:last-of-type')?.textContent).toBe('1.0 s');
    document.body.innerHTML = '';
    expect(show(<FrameTimeChart ticks={[]} p1Fps={250} />).textContent).toBe(
      'No frames were streamed during this run.',
    );
  });
});

describe('history chart', () => {
  const entry = (id: string, phase: BenchmarkHistoryEntry['phase'], source: string) =>
    ({ id, phase, source, label: phase, cs2AvgFps: 300, cs2FpsP1: 240 }) as BenchmarkHistoryEntry;

  it('draws an average and a 1% low point per run, hollow for runs outside the game', () => {
    const root = show(
      <HistoryChart
        entries={[entry('a', 'baseline', 'cs2_live'), entry('b', 'afterTweaks', 'cs2_microbench')]}
      />,
    );
    expect(root.querySelectorAll('circle')).toHaveLength(4);
    expect(root.querySelectorAll('circle.hollow')).toHaveLength(2);
    expect(root.querySelectorAll('circle.phase-afterTweaks')).toHaveLength(2);
    expect([...root.querySelectorAll('.legend-phase')].map((item) => item.textContent)).toEqual([
      'Baseline',
      'After tweaks',
      'not in-game',
    ]);
  });

  it('draws runs without a frame rate on the axis, never at NaN', () => {
    const none = { ...entry('a', 'baseline', 'cs2_live'), cs2AvgFps: 0, cs2FpsP1: null };
    const root = show(<HistoryChart entries={[none, { ...none, id: 'b' }]} />);
    const coordinates = [
      ...[...root.querySelectorAll('circle')].flatMap((c) => [c.getAttribute('cx'), c.getAttribute('cy')]),
      ...[...root.querySelectorAll('polyline')].map((line) => line.getAttribute('points')),
      ...[...root.querySelectorAll('line, text')].flatMap((item) => [item.getAttribute('y'), item.getAttribute('y1')]),
    ];
    expect(coordinates.length).toBeGreaterThan(4);
    expect(coordinates.filter((value) => value?.includes('NaN'))).toEqual([]);
  });
});
