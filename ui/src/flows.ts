// Every action of the user is one command or a short fixed sequence of commands; these are the
// sequences. Each reads the page state as it starts and patches it as replies arrive.

import { appendLive, profileLabel, type ProfileId } from './format';
import { sessionEnded, summarizeError, tweakFailure } from './messages';
import type { Outcome, PageState, Store, ToastKind } from './state';
import type {
  AutoOptimizeProgress,
  AutoOptimizeReport,
  AutoOptimizeState,
  BenchmarkHistory,
  BenchmarkPhase,
  CatalogRow,
  CompetitiveRunResult,
  Cs2Plan,
  ElevationStatus,
  InstalledGame,
  InteractiveBiosGuide,
  LiveTick,
  OptimizeMode,
  ProfileResult,
  RevertSummary,
  SafeModeSession,
  SystemReport,
  ToggleResult,
} from './types';

export type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
export type Listen = (event: string, handler: (payload: unknown) => void) => () => void;

export interface AppContext {
  invoke: Invoke;
  listen: Listen;
  store: Store;
}

export const toastMillis = 4500;
// Live ticks arrive by the thousand; the page draws them at most this often.
const tickDrawMillis = 120;

// The text of a failed call: the native side's error text as it came.
export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function scanCompleteText(report: SystemReport): string {
  const warnings = report.scanWarnings?.length ?? 0;
  const done = `Scan complete (${report.scanMethod})`;
  return warnings > 0 ? `${done} · ${warnings} warning(s)` : done;
}

export function appliedText(reply: ProfileResult): string {
  const applied = `Applied ${reply.applied.length} tweaks`;
  return reply.skipped.length > 0 ? `${applied} · ${reply.skipped.length} skipped` : applied;
}

// The reads of a scan after the hardware, in order, each with what its progress line says.
export const scanSteps = [
  'Scanning hardware',
  'Detecting tweaks',
  'Loading benchmark history',
  'Finding games',
  'Planning CS2 settings',
  'Reading the BIOS guide',
  'Checking safe mode',
];

async function orElse<T>(call: Promise<T>, fallback: T): Promise<T> {
  try {
    return await call;
  } catch {
    return fallback;
  }
}

// The scan sequence: elevation and hardware together, then the reads that depend on the report.
// A failure of the first two or of the BIOS guide ends it with "Error: {error}" and keeps what
// was held before; the other reads fall back to empty values. A rescan that follows a profile or
// a revert leaves that flow's result on the status line until the scan's own ending replaces it
// (the scan's progress line shows that it runs): "Scanning hardware…" would hide the result at
// once.
export async function runScanSequence(
  { invoke, store }: AppContext,
  { keepStatus = false } = {},
): Promise<void> {
  const { update } = store;
  const step = (index: number) => update({ scanStep: scanSteps[index] });
  update(keepStatus ? { busy: true } : { busy: true, status: 'Scanning hardware…' });
  step(0);
  try {
    const [elevation, report] = await Promise.all([
      invoke<ElevationStatus>('get_elevation_status'),
      invoke<SystemReport>('scan_hardware'),
    ]);
    update({ elevation, report });
    step(1);
    update({ catalog: await orElse(invoke<CatalogRow[]>('get_tweak_catalog', { report }), []) });
    step(2);
    const history = await orElse(invoke<BenchmarkHistory>('fetch_benchmark_history'), null);
    update({ history: history?.entries ?? [] });
    step(3);
    update({ games: await orElse(invoke<InstalledGame[]>('list_games'), []) });
    step(4);
    update({ plan: await orElse(invoke<Cs2Plan>('get_cs2_plan', { report }), null) });
    step(5);
    update({ bios: await invoke<InteractiveBiosGuide>('get_interactive_bios', { report }) });
    step(6);
    update({ safeMode: await orElse(invoke<SafeModeSession | null>('safe_mode_status'), null) });
    update({ status: scanCompleteText(report) });
  } catch (error) {
    if (sessionEnded(error)) update({ sessionLost: errorText(error) });
    update({ status: `Error: ${errorText(error)}` });
  } finally {
    update({ busy: false, scanStep: null });
  }
}

export async function applyProfile(context: AppContext, profile: ProfileId): Promise<void> {
  const { invoke, store } = context;
  const { report } = store.get();
  if (!report) return;
  store.update({
    busy: true,
    outcome: null,
    status: `Applying ${profileLabel(profile)} profile…`,
  });
  try {
    const reply = await invoke<ProfileResult>('apply_optimization_profile', { profile, report });
    store.update({ status: appliedText(reply), outcome: profileOutcome(store.get(), reply) });
    await runScanSequence(context, { keepStatus: true });
  } catch (error) {
    store.update({ status: `Apply failed: ${errorText(error)}` });
    showOutcome(context, 'error', `Apply failed`, error);
  } finally {
    store.update({ busy: false });
  }
}

// The status after "Revert all": the sessions, every change put back, and every change that could
// not be (it stays saved and is tried again by the next "Revert all").
// The status after "Revert all": the sessions and how many changes were put back and how many
// could not be (those stay saved and are tried again by the next "Revert all").
export function revertedText(sessions: number, summary: RevertSummary | null): string {
  let text = `Reverted ${sessions} backup session(s)`;
  if (!summary) return text;
  const { restored, failed } = summary;
  const changed = summary.changedSince ?? [];
  text += restored.length ? ` · restored ${restored.length} change(s)` : ' · no other change to restore';
  if (failed.length) text += ` · could not restore ${failed.length}`;
  if (changed.length) text += ` · left ${changed.length} changed since Kelvra set it`;
  return text;
}

const changedSinceText = 'changed since Kelvra set it';

// "Revert all" through `command`: revert_all_tweaks, or restore_changed_settings, which restores
// too what was changed since Kelvra set it.
async function revertThrough(context: AppContext, command: string): Promise<void> {
  const { invoke, store } = context;
  store.update({ busy: true, outcome: null });
  try {
    const sessions = await invoke<number>(command);
    const summary = await invoke<RevertSummary | null>('get_revert_summary');
    const status = revertedText(sessions, summary);
    const changed = summary?.changedSince ?? [];
    const kind = summary?.failed.length || changed.length ? 'warning' : 'success';
    // What could not be put back is listed with its reason, and what was left as the user changed
    // it with an offer to restore it anyway; what was put back is behind Details.
    const items = [
      ...(summary?.failed ?? []).map(({ what, error }) => `${what}: ${error}`),
      ...changed.map((what) => `${what}: ${changedSinceText}`),
    ];
    const details = summary?.restored.length ? summary.restored.join('\n') : undefined;
    const action = changed.length
      ? { label: 'Restore anyway', run: () => void restoreChangedSettings(context) }
      : undefined;
    store.update({ status, outcome: { kind, title: status, items, details, action } });
    await runScanSequence(context, { keepStatus: true });
  } catch (error) {
    store.update({ status: `Revert failed: ${errorText(error)}` });
    showOutcome(context, 'error', 'Revert failed', error);
  } finally {
    store.update({ busy: false });
  }
}

export function revertAll(context: AppContext): Promise<void> {
  return revertThrough(context, 'revert_all_tweaks');
}

export function restoreChangedSettings(context: AppContext): Promise<void> {
  return revertThrough(context, 'restore_changed_settings');
}

// An error's toast stays until it is dismissed: it may be read while the page goes on.
export function showToast(
  { store }: AppContext,
  kind: ToastKind,
  text: string,
  details?: string,
): void {
  const serial = (store.get().toast?.serial ?? 0) + 1;
  store.update({ toast: { kind, text, details, serial } });
  if (kind === 'error') return;
  setTimeout(() => {
    if (store.get().toast?.serial === serial) store.update({ toast: null });
  }, toastMillis);
}

export function dismissToast({ store }: AppContext): void {
  store.update({ toast: null });
}

// The names of tweaks by id, from the catalog the page holds.
function tweakName(state: PageState, id: string): string {
  return state.catalog.find((row) => row.definition.id === id)?.definition.name ?? id;
}

export function profileOutcome(state: PageState, reply: ProfileResult): Outcome {
  const reasons = reply.skippedReasons ?? [];
  const items = reply.skipped.map((id) => {
    const reason = reasons.find((skipped) => skipped.id === id)?.reason;
    return reason
      ? `${tweakName(state, id)}: ${summarizeError(reason).summary}`
      : `${tweakName(state, id)}: skipped`;
  });
  const details = reasons.map(({ id, reason }) => `${tweakName(state, id)}\n${reason}`).join('\n\n');
  return {
    kind: reply.skipped.length > 0 ? 'warning' : 'success',
    title: appliedText(reply),
    items,
    details: details || undefined,
  };
}

// A failed action's outcome: "{what}: {summary}", the tool's text behind "Details".
export function showOutcome(
  { store }: AppContext,
  kind: Outcome['kind'],
  what: string,
  error: unknown,
): void {
  const { summary, details } = summarizeError(errorText(error));
  store.update({ outcome: { kind, title: `${what}: ${summary}`, items: [], details } });
}

export function dismissOutcome({ store }: AppContext): void {
  store.update({ outcome: null });
}

// A row's Apply or Revert. The row stays disabled until its reply is in: a second click would
// send the same direction again.
export async function toggleTweak(context: AppContext, row: CatalogRow): Promise<void> {
  const { invoke, store } = context;
  const { report, toggling } = store.get();
  const tweakId = row.definition.id;
  if (!report || toggling.includes(tweakId)) return;
  store.update({ toggling: [...toggling, tweakId], outcome: null });
  try {
    const reply = await invoke<ToggleResult>('toggle_tweak_cmd', {
      tweakId,
      enable: !row.enabled,
      report,
    });
    showToast(context, reply.verified ? 'success' : 'info', reply.message);
    void runScanSequence(context);
  } catch (error) {
    const { summary, details } = tweakFailure(row.definition.name, !row.enabled, errorText(error));
    showToast(context, 'error', summary, details);
  } finally {
    store.update({ toggling: store.get().toggling.filter((id) => id !== tweakId) });
  }
}

// What a benchmark run sends besides its phase: the enabled catalog rows in catalog order and
// the board the BIOS guide is for.
export function benchmarkArgs(state: PageState, phase: BenchmarkPhase) {
  return {
    phase,
    label: phase,
    activeTweakIds: state.catalog.filter((row) => row.enabled).map((row) => row.definition.id),
    biosSummary: state.bios?.motherboard ?? '',
  };
}

// Only a capture of the game itself measures in-game FPS; a fallback's figures would become (or
// break) the safe-mode baseline.
export function measuresGame(source: string): boolean {
  return source === 'cs2_live';
}

export async function runBenchmark(context: AppContext, phase: BenchmarkPhase): Promise<void> {
  const { invoke, listen, store } = context;
  const state = store.get();
  const startedAt = Date.now();
  const ticks: LiveTick[] = [];
  let drawPending: ReturnType<typeof setTimeout> | null = null;
  const draw = () => {
    drawPending = null;
    store.update({ benchmarkRun: { phase, startedAt, ticks: ticks.slice() } });
  };
  const stopListening = listen('benchmark-live-tick', (payload) => {
    ticks.push(payload as LiveTick);
    drawPending ??= setTimeout(draw, tickDrawMillis);
  });
  store.update({
    busy: true,
    outcome: null,
    safeModeWarning: null,
    benchmarkRun: { phase, startedAt, ticks: [] },
  });
  try {
    const result = await invoke<CompetitiveRunResult>(
      'run_cs2_competitive_benchmark',
      benchmarkArgs(state, phase),
    );
    stopListening();
    if (drawPending) clearTimeout(drawPending);
    store.update({
      benchmarkRun: null,
      lastResult: result,
      lastResultTicks: ticks,
      history: result.history.entries,
      status: result.summary,
    });
    const { entry } = result;
    if (measuresGame(entry.source)) {
      const warning = await invoke<string | null>('safe_mode_evaluate_benchmark', {
        avgFps: entry.cs2AvgFps,
        p1Fps: entry.cs2FpsP1,
      });
      if (warning) store.update({ status: warning, safeModeWarning: warning });
    }
    store.update({ safeMode: await invoke<SafeModeSession | null>('safe_mode_status') });
  } catch (error) {
    store.update({ status: `CS2 benchmark failed: ${errorText(error)}` });
    showOutcome(context, 'error', 'CS2 benchmark failed', error);
  } finally {
    stopListening();
    if (drawPending) clearTimeout(drawPending);
    store.update({ busy: false, benchmarkRun: null });
  }
}

export async function keepTweaks(context: AppContext): Promise<void> {
  const { invoke, store } = context;
  try {
    await invoke('safe_mode_confirm');
    store.update({
      safeMode: null,
      safeModeWarning: null,
      status: 'Safe mode cleared — tweaks kept.',
    });
  } catch (error) {
    // The notice stays; the user can try again.
    showOutcome(context, 'error', 'Safe mode could not be cleared', error);
  }
}

// Puts back the tweaks the safe-mode record lists, one by one, then rescans.
export async function revertSafeModeTweaks(context: AppContext): Promise<void> {
  const { invoke, store } = context;
  const ids = store.get().safeMode?.tweakIds ?? [];
  store.update({ busy: true, outcome: null });
  const failed: string[] = [];
  let reverted = 0;
  for (const tweakId of ids) {
    try {
      await invoke('revert_tweak', { tweakId });
      reverted += 1;
    } catch (error) {
      failed.push(`${tweakName(store.get(), tweakId)}: ${summarizeError(errorText(error)).summary}`);
    }
  }
  const title = `Reverted ${reverted} of ${ids.length} tweaks safe mode listed`;
  store.update({
    safeModeWarning: null,
    status: title,
    outcome: { kind: failed.length > 0 ? 'warning' : 'success', title, items: failed },
  });
  await runScanSequence(context, { keepStatus: true });
  store.update({ busy: false });
}

export async function rebootToFirmware(context: AppContext): Promise<void> {
  const { invoke, store } = context;
  const { report } = store.get();
  if (!report) return;
  store.update({ outcome: null });
  try {
    await invoke('reboot_to_bios', { report });
    store.update({
      outcome: {
        kind: 'info',
        title: 'Restart requested: Windows now restarts into firmware setup.',
        items: [],
      },
    });
  } catch (error) {
    store.update({ status: errorText(error) });
    showOutcome(context, 'error', 'Restart into firmware failed', error);
  }
}

export async function requestElevation(context: AppContext): Promise<void> {
  try {
    const started = await context.invoke<boolean>('request_elevation');
    if (started) {
      showToast(context, 'info', 'Kelvra is starting again as administrator in a new window.');
    }
  } catch (error) {
    const { summary, details } = summarizeError(errorText(error));
    showToast(
      context,
      'error',
      `Still a standard user: ${summary}. Tweaks that need administrator rights stay unavailable.`,
      details,
    );
  }
}

// The run's progress: the stage's own events say where the run is, a single benchmark run's
// say which run of how many.
function withProgress(state: PageState, progress: AutoOptimizeProgress): Partial<PageState> {
  const run = state.autoRun;
  const stage = progress.phase === benchmarkRunPhase ? run.stage : progress;
  return {
    autoRun: {
      ...run,
      running: true,
      progress,
      stage,
      stageAt: stage === run.stage ? run.stageAt : Date.now(),
      series: appendLive(run.series, progress.liveFps),
    },
  };
}

const benchmarkRunPhase = 'benchmark';

// Follows the Auto Optimize run for the page's life: the stored report, a run already going
// (the page came back while it runs), and the run's events.
export function followAutoOptimize(context: AppContext): () => void {
  const { invoke, listen, store } = context;
  const patchRun = (patch: Partial<PageState['autoRun']>) =>
    store.update({ autoRun: { ...store.get().autoRun, ...patch } });
  let following = true;
  void (async () => {
    const report = await invoke<AutoOptimizeReport | null>('fetch_auto_optimize_report').catch(
      () => null,
    );
    if (following && report) patchRun({ report });
    const now = await invoke<AutoOptimizeState>('get_auto_optimize_state').catch(() => null);
    if (!following || !now?.running) return;
    patchRun({ running: true, mode: now.mode ?? null });
    if (now.stage) store.update(withProgress(store.get(), now.stage));
    if (now.progress && now.progress !== now.stage) {
      store.update(withProgress(store.get(), now.progress));
    }
  })();
  const subscriptions = [
    listen('auto-optimize-progress', (payload) => {
      store.update(withProgress(store.get(), payload as AutoOptimizeProgress));
    }),
    listen('auto-optimize-complete', (payload) => {
      patchRun({
        running: false,
        cancelling: false,
        progress: null,
        stage: null,
        report: payload as AutoOptimizeReport,
      });
      void runScanSequence(context);
    }),
    listen('auto-optimize-error', (payload) => {
      const ended = store.get().autoRun.cancelling
        ? { cancelledEarly: String(payload) }
        : { error: String(payload) };
      patchRun({ running: false, cancelling: false, ...ended });
      void runScanSequence(context);
    }),
  ];
  return () => {
    following = false;
    subscriptions.forEach((unsubscribe) => unsubscribe());
  };
}

export async function startAutoOptimize(
  context: AppContext,
  mode: OptimizeMode = 'quick',
): Promise<void> {
  const { invoke, store } = context;
  const { report, autoRun } = store.get();
  if (!report || autoRun.running) return;
  store.update({
    outcome: null,
    autoRun: {
      ...autoRun,
      running: true,
      mode,
      error: null,
      cancelledEarly: null,
      series: [],
      progress: null,
      stage: null,
    },
  });
  try {
    await invoke('start_auto_optimize', { report, mode });
  } catch (failure) {
    store.update({ autoRun: { ...store.get().autoRun, running: false, error: errorText(failure) } });
  }
}

// The run stops at its next step and takes back what it applied; its report card follows.
export async function cancelAutoOptimize(context: AppContext): Promise<void> {
  const { invoke, store } = context;
  try {
    await invoke('cancel_auto_optimize_cmd');
    store.update({ autoRun: { ...store.get().autoRun, cancelling: true } });
  } catch (failure) {
    showOutcome(context, 'error', 'Cancel failed', failure);
  }
}
