import type {
  BenchmarkHistoryEntry,
  BenchmarkPhase,
  CatalogRow,
  CompetitiveRunResult,
  Cs2Plan,
  ElevationStatus,
  InstalledGame,
  InteractiveBiosGuide,
  LiveTick,
  SafeModeSession,
  SystemReport,
} from './types';

export type ToastKind = 'success' | 'error' | 'info';

export interface Toast {
  kind: ToastKind;
  text: string;
  // Tells two toasts with the same text apart, so each hides 4500 ms after it was shown.
  serial: number;
}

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
