import { render } from 'preact';
import { useEffect, useState } from 'preact/hooks';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { followAutoOptimize, type AppContext, type Invoke } from '../flows';
import { createStore, initialPageState, type PageState } from '../state';
import type { AutoOptimizeReport, CatalogRow, InstalledGame, SystemReport } from '../types';
import { AutoOptimizePanel } from './auto-optimize';

const report = { scanMethod: 'WMI', scanWarnings: [] } as unknown as SystemReport;

const stats = (avgFps: number, p1Fps: number) => ({ avgFps, p1Fps, jitterMs: 0.9, source: 'mock' });

const stored: AutoOptimizeReport = {
  id: 'r1',
  cancelled: false,
  baseline: stats(282.6, 240),
  finalStats: stats(285.1, 242),
  trials: [
    { tweakId: 'a', tweakName: 'Disable Xbox Game Bar', verdict: 'revert', deltaAvgFps: -1.5 },
    { tweakId: 'b', tweakName: 'Disable TCP ECN', verdict: 'keep', deltaAvgFps: 0 },
    ...Array.from({ length: 12 }, (_, index) => ({
      tweakId: `t${index}`,
      tweakName: `Tweak ${index}`,
      verdict: 'keep',
      deltaAvgFps: 2.25,
    })),
  ],
  summary: 'Baseline 282.6 avg / 240.0 1% → Final 285.1 avg / 242.0 1% · kept 13 · reverted 1 · skipped 0',
};

// The panel as the page shows it: the page follows the run for its whole life.
function Harness({ context }: { context: AppContext }) {
  const [state, setState] = useState(context.store.get());
  useEffect(() => context.store.subscribe(() => setState(context.store.get())), [context]);
  useEffect(() => followAutoOptimize(context), [context]);
  return <AutoOptimizePanel state={state} context={context} />;
}

const idle = () => ({ running: false, progress: null, stage: null });

// Lets the replies to the commands sent so far arrive.
const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

// The panel with a native side that answers from `replies` and events the test sends.
async function mount(replies: Record<string, () => unknown>, state: Partial<PageState> = {}) {
  const handlers = new Map<string, (payload: unknown) => void>();
  const calls: string[] = [];
  const sent = new Map<string, Record<string, unknown> | undefined>();
  const invoke: Invoke = async <T,>(cmd: string, args?: Record<string, unknown>) => {
    calls.push(cmd);
    sent.set(cmd, args);
    if (!(cmd in replies)) throw `Command ${cmd} not found`;
    return replies[cmd]() as T;
  };
  const context: AppContext = {
    invoke,
    listen: (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    store: createStore({ ...initialPageState, report, ...state }),
  };
  const root = document.createElement('div');
  document.body.append(root);
  await act(() => render(<Harness context={context} />, root));
  await settle();
  const emit = (event: string, payload: unknown) => act(() => handlers.get(event)?.(payload));
  const button = (name: string) =>
    [...root.querySelectorAll('button')].find((b) => b.textContent === name);
  // Clicks and lets the replies of the commands it sent arrive.
  const press = (name: string) =>
    act(async () => {
      button(name)!.click();
      await new Promise((resolve) => setTimeout(resolve, 0));
    });
  const unmount = () => render(null, root);
  const radio = (text: string) =>
    [...root.querySelectorAll('label')].find((label) => label.textContent?.includes(text))!
      .querySelector('input')!;
  return { root, emit, button, press, calls, sent, handlers, unmount, radio };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('Auto Optimize panel', () => {
  it('shows the stored report card: tiles with 1 decimal and the first 12 trials, signed', async () => {
    const { root } = await mount({ fetch_auto_optimize_report: () => stored });
    const card = root.querySelector('[data-testid="report-card"]')!;
    expect(card.querySelector('h3')?.textContent).toBe('Last report card');
    expect([...card.querySelectorAll('.tile-figure')].map((tile) => tile.textContent)).toEqual([
      '282.6 avg · 240.0 1%',
      '285.1 avg · 242.0 1%',
    ]);
    const trials = [...card.querySelectorAll('li')].map((item) => item.textContent);
    expect(trials).toHaveLength(12);
    expect(trials.slice(0, 3)).toEqual([
      'Disable Xbox Game Bar — revert (-1.5 avg)',
      'Disable TCP ECN — keep (+0.0 avg)',
      'Tweak 0 — keep (+2.3 avg)',
    ]);
  });

  it('shows under each trial what was measured and how sure it is, and why a tweak was skipped', async () => {
    const measured = {
      tweakId: 'game_bar_off', tweakName: 'Disable Xbox Game Bar', verdict: 'keep', deltaAvgFps: 6.04,
      detail: 'Significant gain: avg +6.0 FPS (+1.8 %, 95 % CI +2.1 to +9.9), 1% low +4.0 FPS ' +
        '(95 % CI +0.2 to +7.8) over 6 pairs of 15-second in-game captures, tested at 0.45 % for ' +
        'this tweak (5 % for the run) — kept',
      pairs: 6, gainAvgFps: 6.04, gainAvgFpsCiLow: 2.1, gainAvgFpsCiHigh: 9.9, gainAvgPercent: 1.8,
    };
    const restart = {
      tweakId: 'hpet_bcdedit', tweakName: 'Disable HPET', verdict: 'skip', deltaAvgFps: 0,
      detail: 'needs a restart to measure',
    };
    const { root } = await mount({
      fetch_auto_optimize_report: () => ({ ...stored, trials: [measured, restart] }),
    });
    const items = [...root.querySelectorAll('[data-testid="report-card"] li')];
    expect(items.map((item) => item.querySelector('.trial-verdict')?.textContent)).toEqual([
      'Disable Xbox Game Bar — keep (+6.0 avg)',
      'Disable HPET — skip',
    ]);
    expect(items.map((item) => item.querySelector('.trial-detail')?.textContent)).toEqual([
      measured.detail,
      'needs a restart to measure',
    ]);
    expect(items.map((item) => item.className)).toEqual(['verdict-keep', 'verdict-skip']);
  });


  it('shows the pair, the capture and the running estimate of an in-game trial while it runs', async () => {
    const { root, emit, press } = await mount({
      fetch_auto_optimize_report: () => null,
      start_auto_optimize: () => null,
    });
    await press('Auto Optimize');
    const estimate = () =>
      root.querySelector('[data-testid="auto-running-estimate"]')?.textContent ?? null;
    emit('auto-optimize-progress', {
      phase: 'baseline', message: 'Measuring the game before any change (capture 2 of 3)', current: 0,
      total: 9, etaSecs: 1800, liveFps: 301.2, liveJitterMs: 0.3,
    });
    expect(estimate()).toBeNull();
    const step = {
      phase: 'tweak', message: 'Testing: Disable Xbox Game Bar — pair 1, capture 2 of at most 20, with the tweak',
      current: 1, total: 9, etaSecs: 1700, liveFps: 300.4, liveJitterMs: 0.3, tweakId: 'game_bar_off',
      pair: 1, maxPairs: 10, capture: 2, maxCaptures: 20,
    };
    emit('auto-optimize-progress', step);
    const card = root.querySelector('[data-testid="auto-progress"]')!;
    expect(card.textContent).toContain(step.message);
    expect(estimate()).toBe('Running estimate: after the second pair');
    emit('auto-optimize-progress', {
      ...step, message: 'Testing: Disable Xbox Game Bar — pair 3, capture 5 of at most 20, without the tweak',
      pair: 3, capture: 5, gainAvgFps: 4.06, gainAvgFpsCiLow: -1.44, gainAvgFpsCiHigh: 9.5,
    });
    expect(card.textContent).toContain('pair 3, capture 5 of at most 20, without the tweak');
    expect(estimate()).toBe('Running estimate: +4.1 FPS avg, 95 % CI -1.4 to +9.5');
    // In game the counter is the capture out of the run's maximum, beside the time left.
    expect(root.querySelector('[data-testid="auto-counter"]')?.textContent).toMatch(
      /^Capture 5 of at most 20 · about \d+ min( \d+ s)? left$/,
    );
  });

  it('states the design, the captures and what is still applied on the report card', async () => {
    const { root } = await mount({
      fetch_auto_optimize_report: () => ({
        ...stored,
        cancelled: true,
        putBackTweakIds: ['game_bar_off'],
        stillAppliedTweakIds: ['timer_resolution'],
        design: 'Screening: 2 tweaks measured at once in a 4-run two-level design.',
        captures: 18,
      }),
    });
    expect(root.querySelector('[data-testid="report-design"]')?.textContent).toBe(
      'Screening: 2 tweaks measured at once in a 4-run two-level design. 18 captures in all.',
    );
    expect(root.querySelector('[data-testid="still-applied"]')?.textContent).toBe(
      'Still applied, their revert failed: timer_resolution.',
    );
  });

  it('compares an in-game run\'s kept set with all off from the same pairs, never a first and a last capture', async () => {
    const tiles = async (fields: Partial<AutoOptimizeReport>) => {
      const { root } = await mount({ fetch_auto_optimize_report: () => ({ ...stored, ...fields }) });
      const shown = [...root.querySelectorAll('[data-testid="report-tiles"] .tile')].map((tile) => [
        tile.querySelector('.muted')?.textContent,
        tile.querySelector('.tile-figure')?.textContent,
      ]);
      document.body.innerHTML = '';
      return shown;
    };
    const design = 'Screening: 2 tweaks measured at once in a 4-run two-level design.';
    expect(await tiles({ design })).toEqual([
      ['Every tweak off, in the confirmation pairs', '282.6 avg · 240.0 1%'],
      ['Kept set on, in the same pairs', '285.1 avg · 242.0 1%'],
    ]);
    const reverted = stored.trials.map((trial) => ({ ...trial, verdict: 'revert' }));
    expect(await tiles({ design, trials: reverted, finalStats: stats(282.6, 240) })).toEqual([
      ['Every tweak off', '282.6 avg · 240.0 1%'],
    ]);
    expect(await tiles({})).toEqual([
      ['Baseline', '282.6 avg · 240.0 1%'],
      ['Final', '285.1 avg · 242.0 1%'],
    ]);
  });


  it('follows a run through its events: stage, run n of m, time left, then the report', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    try {
      const { root, emit, button, press, calls } = await mount({
        fetch_auto_optimize_report: () => null,
        get_auto_optimize_state: idle,
        start_auto_optimize: () => null,
      });
      expect(root.querySelector('[data-testid="report-card"]')).toBeNull();
      await press('Auto Optimize');
      expect(button('Running…')?.disabled).toBe(true);
      expect(button('Cancel')).toBeDefined();

      emit('auto-optimize-progress', {
        phase: 'baseline', message: 'Running baseline benchmarks…', current: 0, total: 0,
        etaSecs: 24, liveFps: 0, liveJitterMs: 0,
      });
      const card = () => root.querySelector('[data-testid="auto-progress"]');
      expect(card()?.textContent).toBe(
        'Baselineabout 24 s leftRunning baseline benchmarks…Live: 0.0 FPS · jitter 0.00 ms',
      );
      for (let run = 1; run <= 90; run++) {
        emit('auto-optimize-progress', {
          phase: 'tweak', message: 'Testing: Disable TCP ECN', current: 3, total: 11,
          etaSecs: 216, liveFps: 280 + (run % 5), liveJitterMs: 0.9123,
        });
      }
      expect(card()?.querySelectorAll('.live-bar')).toHaveLength(81);
      const counter = () => card()?.querySelector('[data-testid="auto-counter"]')?.textContent;
      expect(counter()).toBe('Tweak 3 of 11 · about 3 min 36 s left');
      expect(card()?.textContent).toContain('Live: 280.0 FPS · jitter 0.91 ms');

      // A single benchmark run inside the trial keeps the trial in view and says which run it is.
      emit('auto-optimize-progress', {
        phase: 'benchmark', message: 'Benchmark run 2/3', current: 2, total: 3, etaSecs: 8,
        liveFps: 279.5, liveJitterMs: 0.8,
      });
      expect(card()?.querySelector('[data-testid="auto-stage"]')?.textContent).toBe(
        'Testing: Disable TCP ECN',
      );
      expect(card()?.querySelector('[data-testid="auto-run"]')?.textContent).toBe('Benchmark run 2/3');
      await act(async () => {
        vi.advanceTimersByTime(10_000);
      });
      expect(counter()).toBe('Tweak 3 of 11 · about 3 min 26 s left');

      emit('auto-optimize-complete', stored);
      expect(card()).toBeNull();
      await settle();
      expect(button('Auto Optimize')?.disabled).toBe(false);
      expect(root.querySelector('[data-testid="report-card"]')).not.toBeNull();
      expect(calls).toContain('get_elevation_status');
    } finally {
      vi.useRealTimers();
    }
  });

  it('a page opened during a run shows it where it is, with its Cancel', async () => {
    const stage = {
      phase: 'tweak', message: 'Testing: Disable TCP ECN', current: 4, total: 9, etaSecs: 120,
      liveFps: 281, liveJitterMs: 0.9,
    };
    const progress = { ...stage, phase: 'benchmark', message: 'Benchmark run 1/3', current: 1, total: 3 };
    const cs2 = { appId: '730', name: 'Counter-Strike 2', installDir: '', platform: 'steam' } as InstalledGame;
    const { root, button, calls, radio } = await mount(
      {
        fetch_auto_optimize_report: () => stored,
        get_auto_optimize_state: () => ({ running: true, mode: 'quick', progress, stage }),
      },
      { games: [cs2] },
    );
    expect(calls).not.toContain('start_auto_optimize');
    // The run's own mode, though CS2 would make the in-game mode the first choice.
    expect(radio('Quick').checked).toBe(true);
    expect(button('Running…')?.disabled).toBe(true);
    expect(button('Cancel')?.disabled).toBe(false);
    const card = root.querySelector('[data-testid="auto-progress"]');
    expect(card?.querySelector('[data-testid="auto-stage"]')?.textContent).toBe('Testing: Disable TCP ECN');
    expect(card?.querySelector('[data-testid="auto-counter"]')?.textContent).toBe(
      'Tweak 4 of 9 · about 2 min left',
    );
    expect(card?.querySelector('[data-testid="auto-run"]')?.textContent).toBe('Benchmark run 1/3');
    expect(root.querySelector('[data-testid="report-card"]')).toBeNull();
  });

  it('shows a start failure or a run error in the panel and stops running', async () => {
    const refused = await mount({ fetch_auto_optimize_report: () => null, get_auto_optimize_state: idle });
    await refused.press('Auto Optimize');
    expect(refused.root.querySelector('[role="alert"]')?.textContent).toBe(
      'Command start_auto_optimize not found',
    );
    expect(refused.button('Auto Optimize')?.disabled).toBe(false);
    document.body.innerHTML = '';

    const running = await mount({
      fetch_auto_optimize_report: () => null,
      get_auto_optimize_state: idle,
      start_auto_optimize: () => null,
    });
    await running.press('Auto Optimize');
    running.emit('auto-optimize-progress', {
      phase: 'tweak', message: 'Testing: x', current: 1, total: 2, etaSecs: 8, liveFps: 281, liveJitterMs: 0.9,
    });
    running.emit('auto-optimize-error', 'Auto Optimize is already running');
    expect(running.root.querySelector('[role="alert"]')?.textContent).toBe('Auto Optimize is already running');
    await settle();
    expect(running.button('Auto Optimize')?.disabled).toBe(false);
    expect(running.root.querySelector('[data-testid="auto-progress"]')).not.toBeNull();
  });

  it('Cancel waits for the run to put its tweaks back, then says "Cancelled" and what went back', async () => {
    const { root, emit, button, press, calls, handlers, unmount } = await mount({
      fetch_auto_optimize_report: () => null,
      get_auto_optimize_state: idle,
      start_auto_optimize: () => null,
      cancel_auto_optimize_cmd: () => null,
    }, {
      catalog: [{ definition: { id: 'a', name: 'Disable Xbox Game Bar' } }] as PageState['catalog'],
    });
    await press('Auto Optimize');
    emit('auto-optimize-progress', {
      phase: 'baseline', message: 'Running baseline benchmarks…', current: 0, total: 0, etaSecs: 4,
      liveFps: 0, liveJitterMs: 0,
    });
    await press('Cancel');
    expect(calls).toContain('cancel_auto_optimize_cmd');
    expect(button('Cancelling…')?.disabled).toBe(true);
    expect(root.querySelector('[role="status"]')?.textContent).toBe(
      'Cancelling: the run is putting back what it applied…',
    );
    emit('auto-optimize-complete', { ...stored, cancelled: true, putBackTweakIds: ['a', 'gone'] });
    expect(button('Cancelling…')).toBeUndefined();
    expect(root.querySelector('[data-testid="auto-progress"]')).toBeNull();
    const card = root.querySelector('[data-testid="report-card"]');
    expect(card?.querySelector('h3')?.textContent).toBe('Cancelled');
    expect(card?.querySelector('[data-testid="put-back"]')?.textContent).toBe(
      'The run was cancelled and put back: Disable Xbox Game Bar, gone.',
    );
    expect(handlers.size).toBe(3);
    unmount();
    expect(handlers.size).toBe(0);
  });

  it('cannot start while the page is busy, holds no report or a benchmark measures', async () => {
    const busy = await mount({}, { busy: true });
    expect(busy.button('Auto Optimize')?.disabled).toBe(true);
    document.body.innerHTML = '';
    const empty = await mount({}, { report: null });
    expect(empty.button('Auto Optimize')?.disabled).toBe(true);
    document.body.innerHTML = '';
    const measuring = await mount({}, {
      benchmarkRun: { phase: 'baseline', startedAt: 0, ticks: [] },
    });
    expect(measuring.button('Auto Optimize')?.disabled).toBe(true);
    expect(measuring.root.querySelector('#auto-optimize-blocked')?.textContent).toBe(
      'A benchmark is measuring: Auto Optimize can start once it ends.',
    );
  });

  it('offers the in-game mode when CS2 is installed and says how long each mode takes', async () => {
    const row = (id: string, detected: string, requiresReboot = false, profiles = ['competitive']) =>
      ({
        definition: { id, name: id, guidanceOnly: false, requiresReboot, profiles },
        detected,
        enabled: false,
      }) as unknown as CatalogRow;
    const catalog = [
      row('a', 'off'),
      row('b', 'unknown'),
      row('c', 'on'),
      row('d', 'notApplicable'),
      row('e', 'off', true),
      row('f', 'off', false, ['balanced']),
    ];
    const cs2 = { appId: '730', name: 'Counter-Strike 2', installDir: '', platform: 'steam' } as InstalledGame;
    const withGame = await mount(
      { fetch_auto_optimize_report: () => null, start_auto_optimize: () => null },
      { catalog, games: [cs2] },
    );
    const estimate = () => withGame.root.querySelector('[data-testid="auto-estimate"]')?.textContent;
    expect(withGame.radio('in game').checked).toBe(true);
    const description = (root: Element) =>
      root.querySelector('[data-testid="auto-description"]')?.textContent;
    expect(description(withGame.root)).toBe(
      'Warm up the running game → screen every competitive tweak at once in a balanced design → ' +
        'confirm the gains together against all off → keep a confirmed set, revert the rest → ' +
        'report card on your PC.',
    );
    // a and b in a 4-run design: (2 + 2 × 4 + 2 × 10) × 18 s = 9 min expected,
    // (6 + 6 × 4 + 2 × 20) × 18 s = 21 min at most.
    expect(estimate()).toBe(
      'About 9 min, at most 21 min for 2 tweaks: all are screened at once in 4 runs and their ' +
        'mirror image (repeated up to twice while undecided), then the ones that gain are ' +
        'confirmed together in 10 to 20 pairs of 15-second captures.',
    );
    await withGame.press('Auto Optimize');
    expect(withGame.sent.get('start_auto_optimize')).toEqual({ report, mode: 'inGame' });
    document.body.innerHTML = '';

    const choosing = await mount(
      { fetch_auto_optimize_report: () => null, start_auto_optimize: () => null },
      { catalog, games: [cs2] },
    );
    await act(() => choosing.radio('Quick').click());
    expect(description(choosing.root)).toBe(
      'Baseline benchmark → test each competitive tweak with short multi-run samples → keep ' +
        'winners, revert regressions → final report card on your PC.',
    );
    // a, b and the restart-needing e: (3 + 2) × 24 s.
    expect(choosing.root.querySelector('[data-testid="auto-estimate"]')?.textContent).toBe(
      'About 2 min for 3 tweaks.',
    );
    await choosing.press('Auto Optimize');
    expect(choosing.sent.get('start_auto_optimize')).toEqual({ report, mode: 'quick' });
    document.body.innerHTML = '';

    const noGame = await mount({ fetch_auto_optimize_report: () => null }, { catalog });
    expect(noGame.radio('Quick').checked).toBe(true);
    document.body.innerHTML = '';

    // After a profile turned every competitive tweak on, neither mode has anything to time.
    const allOn = catalog.map((each) => ({ ...each, detected: 'on' })) as CatalogRow[];
    const nothingLeft = await mount(
      { fetch_auto_optimize_report: () => null },
      { catalog: allOn, games: [cs2] },
    );
    for (const mode of ['in game', 'Quick']) {
      await act(() => nothingLeft.radio(mode).click());
      expect(nothingLeft.root.querySelector('[data-testid="auto-estimate"]')?.textContent).toBe(
        'No tweak left to test: the competitive tweaks are on already or do not apply here.',
      );
    }
  });
});
