import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  applyProfile,
  rebootToFirmware,
  requestElevation,
  revertAll,
  revertSafeModeTweaks,
  runBenchmark,
  runScanSequence,
  toastMillis,
  toggleTweak,
  type AppContext,
  type Invoke,
} from './flows';
import { createStore, initialPageState, type PageState } from './state';
import type { CatalogRow, SystemReport } from './types';

const elevation = { isWindows: true, isElevated: true, message: 'Running with administrator privileges.' };

function report(scanWarnings: string[]): SystemReport {
  return { scanMethod: 'WMI', scanWarnings, isDemoData: true, performanceScore: 70 } as SystemReport;
}

const guide = {
  vendor: 'ASUS',
  motherboard: 'ASUS ROG STRIX B650E-F',
  settings: [],
  rebootToFirmwareCommand: 'shutdown /r /fw /t 0',
  postRebootVerificationPending: false,
};

type Replies = Record<string, (args: Record<string, unknown>) => unknown>;

// Answers each command from the table (a missing entry fails like an unknown command) and keeps
// the calls with their arguments.
function harness(replies: Replies, start: Partial<PageState> = {}) {
  const calls: [string, Record<string, unknown>][] = [];
  const statuses: string[] = [];
  const handlers = new Map<string, (payload: unknown) => void>();
  const invoke: Invoke = async <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push([cmd, args]);
    const reply = replies[cmd];
    if (!reply) throw `Command ${cmd} not found`;
    return (await reply(args)) as T;
  };
  const store = createStore({ ...initialPageState, ...start });
  let shown = store.get().status;
  store.subscribe(() => {
    const { status } = store.get();
    if (status !== shown) statuses.push((shown = status));
  });
  const context: AppContext = {
    invoke,
    listen: (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
    store,
  };
  const names = () => calls.map(([cmd]) => cmd);
  return { context, store, calls, names, statuses, handlers };
}

const scanReplies = (warnings: string[] = []): Replies => ({
  get_elevation_status: () => elevation,
  scan_hardware: () => report(warnings),
  get_tweak_catalog: () => [],
  fetch_benchmark_history: () => ({ entries: [] }),
  list_games: () => [],
  get_cs2_plan: () => null,
  get_interactive_bios: () => guide,
  safe_mode_status: () => null,
});

describe('scan sequence', () => {
  it.each([
    [[], 'Scan complete (WMI)'],
    [['No monitor found', 'BIOS date unreadable'], 'Scan complete (WMI) · 2 warning(s)'],
  ])('with warnings %j ends with "%s"', async (warnings, status) => {
    const { context, store, names, statuses } = harness(scanReplies(warnings));
    await runScanSequence(context);
    expect(names()).toEqual([
      'get_elevation_status',
      'scan_hardware',
      'get_tweak_catalog',
      'fetch_benchmark_history',
      'list_games',
      'get_cs2_plan',
      'get_interactive_bios',
      'safe_mode_status',
    ]);
    expect(statuses).toEqual(['Scanning hardware…', status]);
    expect(store.get()).toMatchObject({ elevation, bios: guide, busy: false, scanStep: null });
  });

  it('sends elevation and hardware together, before either has answered', async () => {
    let release: () => void = () => undefined;
    const gate = new Promise<void>((resolve) => (release = resolve));
    const replies = scanReplies();
    const { context, names } = harness({
      ...replies,
      get_elevation_status: async () => (await gate, elevation),
      scan_hardware: async () => (await gate, report([])),
    });
    const scan = runScanSequence(context);
    await Promise.resolve();
    expect(names()).toEqual(['get_elevation_status', 'scan_hardware']);
    release();
    await scan;
  });

  it('goes on with empty values when an optional read fails', async () => {
    const { get_tweak_catalog: _catalog, list_games: _games, ...rest } = scanReplies();
    const { context, store } = harness(rest, { catalog: [{} as CatalogRow] });
    await runScanSequence(context);
    expect(store.get()).toMatchObject({ catalog: [], games: [], status: 'Scan complete (WMI)' });
  });

  it.each([
    ['scan_hardware', 'Error: WMI query failed', []],
    ['get_interactive_bios', 'Error: WMI query failed', ['safe_mode_status']],
  ])('a failing %s ends it with "%s" and keeps what was held', async (failing, status, unsent) => {
    const earlier = report([]);
    const { context, store, names } = harness(
      {
        ...scanReplies(),
        [failing]: () => {
          throw 'WMI query failed';
        },
      },
      { report: earlier, elevation, safeMode: { confirmed: false } as PageState['safeMode'] },
    );
    await runScanSequence(context);
    expect(store.get().status).toBe(status);
    expect(store.get().busy).toBe(false);
    expect(store.get().safeMode).not.toBeNull();
    for (const name of unsent) expect(names()).not.toContain(name);
    if (failing === 'scan_hardware') expect(store.get().report).toBe(earlier);
  });
});

describe('profiles', () => {
  it.each([
    [{ applied: Array(28).fill('t'), skipped: [] }, 'Applied 28 tweaks'],
    [{ applied: ['a', 'b', 'c'], skipped: ['x', 'y'] }, 'Applied 3 tweaks · 2 skipped'],
  ])('a reply %j shows "%s" until the rescan it starts ends', async (reply, status) => {
    const { context, statuses, names } = harness(
      { ...scanReplies(), apply_optimization_profile: () => ({ sessionId: 's', guidance: [], ...reply }) },
      { report: report([]) },
    );
    await applyProfile(context, 'restoreDefaults');
    expect(statuses).toEqual(['Applying Restore defaults profile…', status, 'Scan complete (WMI)']);
    expect(names()[0]).toBe('apply_optimization_profile');
  });

  it('keeps its outcome past the rescan: each skipped tweak by name with its reason, the tools\' texts behind Details', async () => {
    const catalog = [
      { definition: { id: 'standby_list_clean', name: 'Clear standby list' }, detected: 'off', enabled: false },
    ] as CatalogRow[];
    const psError =
      "The term 'Empty-StandbyList' is not recognized as the name of a cmdlet, function, script file, or operable program.";
    const { context, store } = harness(
      {
        ...scanReplies(),
        get_tweak_catalog: () => catalog,
        apply_optimization_profile: () => ({
          sessionId: 's',
          guidance: [],
          applied: ['a', 'b'],
          skipped: ['standby_list_clean', 'x'],
          skippedReasons: [
            { id: 'standby_list_clean', reason: psError },
            { id: 'x', reason: 'Unknown tweak id: x' },
          ],
        }),
      },
      { report: report([]), catalog },
    );
    await applyProfile(context, 'competitive');
    expect(store.get().status).toBe('Scan complete (WMI)');
    expect(store.get().outcome).toEqual({
      kind: 'warning',
      title: 'Applied 2 tweaks · 2 skipped',
      items: [
        'Clear standby list: the command is not available on this Windows',
        'x: Unknown tweak id: x',
      ],
      details: `Clear standby list\n${psError}\n\nx\nUnknown tweak id: x`,
    });
  });

  it('shows the failure and does not rescan; does nothing without a report', async () => {
    const failing = harness({ apply_optimization_profile: () => { throw 'Profile not found'; } }, { report: report([]) });
    await applyProfile(failing.context, 'competitive');
    expect(failing.store.get()).toMatchObject({ status: 'Apply failed: Profile not found', busy: false });
    expect(failing.names()).toEqual(['apply_optimization_profile']);

    const empty = harness({});
    await applyProfile(empty.context, 'competitive');
    expect(empty.calls).toEqual([]);
  });
});

describe('revert all', () => {
  const summary = {
    revertedAt: '2026-01-01T00:00:00+00:00',
    restored: ['the active power scheme', 'the TCP global setting rss'],
    failed: [{ what: 'the DNS servers of adapter 12', error: 'Access denied' }],
  };
  it.each([
    [() => 3, () => null, ['Reverted 3 backup session(s)', 'Scan complete (WMI)']],
    [
      () => 0,
      () => summary,
      [
        'Reverted 0 backup session(s) · restored 2 change(s) · could not restore 1',
        'Scan complete (WMI)',
      ],
    ],
    [
      () => 1,
      () => ({ ...summary, restored: [], failed: [] }),
      ['Reverted 1 backup session(s) · no other change to restore', 'Scan complete (WMI)'],
    ],
    [
      () => {
        throw 'IO error: backups.json is locked';
      },
      () => null,
      ['Revert failed: IO error: backups.json is locked'],
    ],
  ])('needs no report and shows %#', async (reply, summaryReply, statuses) => {
    const run = harness({
      ...scanReplies(),
      revert_all_tweaks: reply,
      get_revert_summary: summaryReply,
    });
    await revertAll(run.context);
    expect(run.statuses).toEqual(statuses);
    expect(run.store.get().busy).toBe(false);
  });

  it('lists what could not be restored with its reason, and what was behind Details', async () => {
    const run = harness({
      ...scanReplies(),
      revert_all_tweaks: () => 0,
      get_revert_summary: () => summary,
    });
    await revertAll(run.context);
    expect(run.store.get().outcome).toEqual({
      kind: 'warning',
      title: 'Reverted 0 backup session(s) · restored 2 change(s) · could not restore 1',
      items: ['the DNS servers of adapter 12: Access denied'],
      details: 'the active power scheme\nthe TCP global setting rss',
    });
  });

  it('leaves what was changed since Kelvra set it and offers to restore it anyway', async () => {
    const changed = ['the power setting "minimum processor state" of scheme s'];
    let restoredToo = false;
    const run = harness({
      ...scanReplies(),
      revert_all_tweaks: () => 0,
      restore_changed_settings: () => {
        restoredToo = true;
        return 0;
      },
      get_revert_summary: () =>
        restoredToo ? { ...summary, failed: [], changedSince: [] } : { ...summary, failed: [], changedSince: changed },
    });
    await revertAll(run.context);
    const outcome = run.store.get().outcome;
    expect(outcome?.kind).toBe('warning');
    expect(outcome?.title).toBe(
      'Reverted 0 backup session(s) · restored 2 change(s) · left 1 changed since Kelvra set it',
    );
    expect(outcome?.items).toEqual([`${changed[0]}: changed since Kelvra set it`]);
    expect(outcome?.action?.label).toBe('Restore anyway');
    outcome?.action?.run();
    await vi.waitFor(() => expect(run.store.get().outcome?.kind).toBe('success'));
    expect(restoredToo).toBe(true);
    expect(run.store.get().outcome?.action).toBeUndefined();
  });
});

describe('toggling a tweak', () => {
  const row: CatalogRow = {
    definition: { id: 'game_bar_off', name: 'Disable Xbox Game Bar' } as CatalogRow['definition'],
    detected: 'off',
    enabled: false,
  };

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it.each([
    [true, 'success'],
    [false, 'info'],
  ])('a reply verified %s shows a %s toast for 4500 ms', async (verified, kind) => {
    const message = 'Disable Xbox Game Bar — detected on';
    const { context, store, calls } = harness(
      { ...scanReplies(), toggle_tweak_cmd: () => ({ enabled: true, verified, message }) },
      { report: report([]) },
    );
    await toggleTweak(context, row);
    expect(calls[0]).toEqual(['toggle_tweak_cmd', { tweakId: 'game_bar_off', enable: true, report: report([]) }]);
    expect(store.get().toast).toMatchObject({ kind, text: message });
    vi.advanceTimersByTime(toastMillis - 1);
    expect(store.get().toast).not.toBeNull();
    vi.advanceTimersByTime(1);
    expect(store.get().toast).toBeNull();
  });

  it('sends one toggle per row while its reply is outstanding, and shows an error as a toast', async () => {
    let answer: () => void = () => undefined;
    const { context, store, names } = harness(
      { toggle_tweak_cmd: () => new Promise((_, reject) => (answer = () => reject('Tweak not applicable on this hardware'))) },
      { report: report([]) },
    );
    const first = toggleTweak(context, row);
    const second = toggleTweak(context, row);
    expect(store.get().toggling).toEqual(['game_bar_off']);
    answer();
    await Promise.all([first, second]);
    expect(names()).toEqual(['toggle_tweak_cmd']);
    expect(store.get().toast).toMatchObject({
      kind: 'error',
      text: 'Disable Xbox Game Bar could not be applied: Tweak not applicable on this hardware',
    });
    expect(store.get().toggling).toEqual([]);
    // An error stays until it is dismissed.
    vi.advanceTimersByTime(toastMillis * 10);
    expect(store.get().toast?.kind).toBe('error');
  });
});

describe('CS2 benchmark run', () => {
  const entry = (source: string) => ({ source, cs2AvgFps: 298.2, cs2FpsP1: 241.5 });
  const result = (source: string) => ({
    entry: entry(source),
    history: { entries: [entry(source)] },
    summary: `${source} summary`,
  });

  it('sends an empty tweak list and BIOS summary when nothing is held', async () => {
    const { context, calls } = harness({
      run_cs2_competitive_benchmark: () => result('cs2_live'),
      safe_mode_evaluate_benchmark: () => null,
      safe_mode_status: () => null,
    });
    await runBenchmark(context, 'afterBios');
    expect(calls[0]).toEqual([
      'run_cs2_competitive_benchmark',
      { phase: 'afterBios', label: 'afterBios', activeTweakIds: [], biosSummary: '' },
    ]);
  });

  it.each([
    ['cs2_live', ['run_cs2_competitive_benchmark', 'safe_mode_evaluate_benchmark', 'safe_mode_status'], 'CS2 benchmark regression (avg 300→298, 1% 240→242) — revert recommended.'],
    ['cs2_microbench', ['run_cs2_competitive_benchmark', 'safe_mode_status'], 'cs2_microbench summary'],
  ])('a %s result calls %j and ends with "%s"', async (source, sent, status) => {
    const { context, store, calls, names, handlers } = harness(
      {
        run_cs2_competitive_benchmark: () => {
          handlers.get('benchmark-live-tick')?.({ elapsedMs: 5, instantFps: 300, frametimeMs: 3.33, isSpike: false });
          return result(source);
        },
        safe_mode_evaluate_benchmark: () =>
          'CS2 benchmark regression (avg 300→298, 1% 240→242) — revert recommended.',
        safe_mode_status: () => ({ confirmed: false }),
      },
      {
        catalog: [
          { ...{ definition: { id: 'a' }, enabled: true } } as CatalogRow,
          { ...{ definition: { id: 'b' }, enabled: false } } as CatalogRow,
        ],
        bios: guide,
      },
    );
    await runBenchmark(context, 'baseline');
    expect(names()).toEqual(sent);
    expect(calls[0][1]).toMatchObject({ activeTweakIds: ['a'], biosSummary: guide.motherboard });
    expect(store.get()).toMatchObject({
      status,
      busy: false,
      benchmarkRun: null,
      history: [entry(source)],
      lastResultTicks: [{ elapsedMs: 5 }],
      safeMode: { confirmed: false },
    });
    expect(handlers.size).toBe(0);
  });

  it('frames a failure and keeps what earlier steps set', async () => {
    const { context, store } = harness({
      run_cs2_competitive_benchmark: () => result('cs2_live'),
      safe_mode_evaluate_benchmark: () => {
        throw 'IO error: access denied';
      },
    });
    await runBenchmark(context, 'baseline');
    expect(store.get().status).toBe('CS2 benchmark failed: IO error: access denied');
    expect(store.get().lastResult).not.toBeNull();
  });

  it('leaves the page free and stops listening when the run itself fails', async () => {
    const { context, store, handlers } = harness({
      run_cs2_competitive_benchmark: () => {
        expect(store.get().busy).toBe(true);
        throw 'Micro-benchmark produced too few samples';
      },
    });
    await runBenchmark(context, 'baseline');
    expect(store.get()).toMatchObject({
      status: 'CS2 benchmark failed: Micro-benchmark produced too few samples',
      busy: false,
      benchmarkRun: null,
    });
    expect(handlers.size).toBe(0);
  });
});

describe('buttons that answer', () => {
  it('reverts the tweaks the safe-mode record lists, saying which could not go back and why', async () => {
    const catalog = [
      { definition: { id: 'a', name: 'Disable Xbox Game Bar' }, detected: 'on', enabled: true },
      { definition: { id: 'b', name: 'Disable HPET' }, detected: 'on', enabled: true },
    ] as CatalogRow[];
    const { context, store, calls } = harness(
      {
        ...scanReplies(),
        revert_tweak: ({ tweakId }) => {
          if (tweakId === 'b') throw 'Access is denied.';
          return null;
        },
      },
      {
        report: report([]),
        catalog,
        safeModeWarning: 'CS2 benchmark regression (avg 300→280, 1% 250→230) — revert recommended.',
        safeMode: {
          id: 's', baselineScore: 70, baselineAvgFps: 300, baselineP1Fps: 250, tweakIds: ['a', 'b'], confirmed: false,
        },
      },
    );
    await revertSafeModeTweaks(context);
    expect(calls.filter(([cmd]) => cmd === 'revert_tweak').map(([, args]) => args)).toEqual([
      { tweakId: 'a' },
      { tweakId: 'b' },
    ]);
    expect(store.get()).toMatchObject({
      busy: false,
      safeModeWarning: null,
      outcome: {
        kind: 'warning',
        title: 'Reverted 1 of 2 tweaks safe mode listed',
        items: ['Disable HPET: Windows refused it: administrator rights are needed'],
      },
    });
  });

  it.each([
    [() => true, { kind: 'info', text: 'Kelvra is starting again as administrator in a new window.' }],
    [
      () => {
        throw 'ShellExecute runas failed (code 5)';
      },
      {
        kind: 'error',
        text: 'Still a standard user: the administrator prompt was declined. Tweaks that need administrator rights stay unavailable.',
        details: 'ShellExecute runas failed (code 5)',
      },
    ],
  ])('"Run as administrator" answers %#', async (reply, toast) => {
    const { context, store } = harness({ request_elevation: reply });
    await requestElevation(context);
    expect(store.get().toast).toMatchObject(toast);
  });

  it.each([
    [() => null, { kind: 'info', title: 'Restart requested: Windows now restarts into firmware setup.' }],
    [
      () => {
        throw 'Boot to firmware UI is not supported by the firmware of this system. (1)\nshutdown /r /fw /t 0';
      },
      {
        kind: 'error',
        title: 'Restart into firmware failed: Boot to firmware UI is not supported by the firmware of this system.',
        details: 'Boot to firmware UI is not supported by the firmware of this system. (1)\nshutdown /r /fw /t 0',
      },
    ],
  ])('"Restart now" answers %#', async (reply, outcome) => {
    const { context, store } = harness({ reboot_to_bios: reply }, { report: report([]) });
    await rebootToFirmware(context);
    expect(store.get().outcome).toMatchObject(outcome);
  });
});
