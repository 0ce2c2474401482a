import type {
  AutoOptimizeProgress,
  AutoOptimizeReport,
  BenchmarkHistoryEntry,
  BenchmarkPhase,
  CatalogRow,
  CompetitiveRunResult,
  Cs2Plan,
  ElevationStatus,
  InstalledGame,
  InteractiveBiosGuide,
  LiveTick,
  OptimizeMode,
  SafeModeSession,
  SystemReport,
} from './types';

export type ToastKind = 'success' | 'error' | 'info';

export interface Toast {
  kind: ToastKind;
  text: string;
  // The tool's full text behind a summarised error.
  details?: string;
  // Tells two toasts with the same text apart, so each hides 4500 ms after it was shown; an
  // error's stays until it is dismissed.
  serial: number;
}

export type OutcomeKind = 'success' | 'info' | 'warning' | 'error';

// What the last action came to, kept on the page until the next action: its line, one entry
// per tweak it skipped or failed with the reason, and the tools' full texts.
export interface Outcome {
  kind: OutcomeKind;
  title: string;
  items: string[];
  details?: string;
  // A follow-up the outcome offers, shown as a button.
  action?: { label: string; run: () => void };
}

// The Auto Optimize run as the page follows it, whichever page is shown.
export interface AutoRun {
  running: boolean;
  // How the running run measures, while it runs.
  mode: OptimizeMode | null;
  // Cancel was answered; the run is taking back what it applied.
  cancelling: boolean;
  // The latest progress, and the latest of the run's stage (baseline, a trial, final) with the
  // time it arrived, for the time left.
  progress: AutoOptimizeProgress | null;
  stage: AutoOptimizeProgress | null;
  stageAt: number;
  series: (number | null)[];
  error: string | null;
  // A run cancelled before it measured its baseline ends without a report: why it ended.
  cancelledEarly: string | null;
  report: AutoOptimizeReport | null;
}

export const idleAutoRun: AutoRun = {
  running: false,
  mode: null,
  cancelling: false,
  progress: null,
  stage: null,
  stageAt: 0,
  series: [],
  error: null,
  cancelledEarly: null,
  report: null,
};

// A CS2 benchmark while it runs: the ticks of its capture as they arrive.
export interface BenchmarkRun {
  phase: BenchmarkPhase;
  startedAt: number;
  ticks: LiveTick[];
}

// The page's state, held in memory only: a reload starts from scratch.
export interface PageState {
  status: string;
  busy: boolean;
  // What the running scan sequence is doing, for the scan's progress line.
  scanStep: string | null;
  elevation: ElevationStatus | null;
  report: SystemReport | null;
  catalog: CatalogRow[];
  history: BenchmarkHistoryEntry[];
  lastResult: CompetitiveRunResult | null;
  // The ticks received during the run that produced the last result.
  lastResultTicks: LiveTick[];
  benchmarkRun: BenchmarkRun | null;
  games: InstalledGame[];
  plan: Cs2Plan | null;
  bios: InteractiveBiosGuide | null;
  safeMode: SafeModeSession | null;
  toast: Toast | null;
  // Tweaks whose toggle has been sent and not answered yet.
  toggling: string[];
  outcome: Outcome | null;
  autoRun: AutoRun;
  // The warning of the last benchmark judged against the safe-mode baseline.
  safeModeWarning: string | null;
  // Why the page can no longer reach Kelvra; the page then shows only that.
  sessionLost: string | null;
}

export const initialPageState: PageState = {
  status: 'Ready',
  busy: false,
  scanStep: null,
  elevation: null,
  report: null,
  catalog: [],
  history: [],
  lastResult: null,
  lastResultTicks: [],
  benchmarkRun: null,
  games: [],
  plan: null,
  bios: null,
  safeMode: null,
  toast: null,
  toggling: [],
  outcome: null,
  autoRun: idleAutoRun,
  safeModeWarning: null,
  sessionLost: null,
};

export type PageUpdate = (patch: Partial<PageState>) => void;

// The one owner of the page state: flows read it when they start and patch it as they go, and
// the view re-renders on every patch.
export interface Store {
  get(): PageState;
  update: PageUpdate;
  subscribe(listener: () => void): () => void;
}

export function createStore(start: PageState = initialPageState): Store {
  let state = start;
  const listeners = new Set<() => void>();
  return {
    get: () => state,
    update(patch) {
      state = { ...state, ...patch };
      listeners.forEach((listener) => listener());
    },
    subscribe(listener) {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
  };
}
