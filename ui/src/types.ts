// The records the pages read, as the native side sends them (camelCase keys, absent optionals as
// null). Only the fields a page shows or sends back are typed; a report goes back unchanged.

export interface ElevationStatus {
  isWindows: boolean;
  isElevated: boolean;
  message: string;
}

export interface ScoreFactor {
  label: string;
  points: number;
  maxPoints: number;
  note: string;
}

export interface SystemReport {
  cpu: {
    vendor: string;
    model: string;
    cores: number;
    logicalProcessors: number;
    generationHint: string;
  };
  gpu: {
    vendor: string;
    model: string;
    vramMb?: number | null;
    driverVersion: string | null;
    // The adapter that drives the display, when it is not the one above.
    displayAdapter?: string | null;
  };
  ram: {
    totalGb: number;
    speedMhz: number | null;
    ratedSpeedMhz: number | null;
    runningBelowRated: boolean;
    installedGb?: number | null;
    // Where the rating came from ("Kingston FURY part number KF560C36-32"), or "unknown".
    ratedSpeedSource?: string;
    // Soldered memory (laptop LPDDR) has no XMP/EXPO profile.
    memoryOnBoard?: boolean;
  };
  storage: { model: string; kind: string; sizeGb: number }[];
  motherboard: { manufacturer: string; model: string; biosVersion: string | null };
  monitors: { name: string; refreshHz: number | null; resolution: string | null }[];
  windows: { version: string; build: string };
  performanceScore: number;
  scoreBreakdown: ScoreFactor[];
  isDemoData: boolean;
  scanMethod: string;
  scanWarnings: string[];
}

export type DetectedState = 'on' | 'off' | 'unknown' | 'notApplicable';

export interface TweakDefinition {
  id: string;
  name: string;
  description: string;
  expectedBenefit: string;
  category: string;
  impact: string;
  guidanceOnly: boolean;
  requiresReboot?: boolean;
  profiles?: string[];
}

export interface CatalogRow {
  definition: TweakDefinition;
  detected: DetectedState;
  enabled: boolean;
}

export interface ToggleResult {
  enabled: boolean;
  verified: boolean;
  message: string;
}

// What the last "Revert all" put back, and what it could not with the reason.
export interface RevertSummary {
  revertedAt: string;
  restored: string[];
  failed: { what: string; error: string }[];
  // Left as they are: they no longer hold what Kelvra set (absent from an earlier Kelvra's summary).
  changedSince?: string[] | null;
}

export interface ProfileResult {
  sessionId: string;
  applied: string[];
  skipped: string[];
  guidance: string[];
  skippedReasons: { id: string; reason: string }[];
}

export interface DiagnosticsRow {
  id: string;
  name: string;
  detected: DetectedState;
  applicable: boolean;
  note: string;
}

export interface DiagnosticsReport {
  generatedAt: string;
  rows: DiagnosticsRow[];
  summary: string;
}

export interface InstalledGame {
  appId: string;
  name: string;
  installDir: string;
  platform: string;
}

export interface Cs2Plan {
  launchOptions: string;
  autoexec: string;
  notes: string[];
}

export interface BiosSetting {
  id: string;
  title: string;
  explanation: string;
  competitiveFpsNote: string;
  detectedStatus: string;
  detectedDetail: string;
  recommendedValue: string;
  menuPath: string;
  risk: string;
  verifiedAfterReboot: boolean;
}

export interface InteractiveBiosGuide {
  vendor: string;
  motherboard: string;
  settings: BiosSetting[];
  rebootToFirmwareCommand: string;
  postRebootVerificationPending: boolean;
}

export type BenchmarkPhase = 'baseline' | 'afterTweaks' | 'afterBios' | 'custom';

export interface BenchmarkHistoryEntry {
  id: string;
  capturedAt: string;
  phase: BenchmarkPhase;
  label: string;
  source: string;
  cs2AvgFps: number | null;
  cs2FpsP1: number | null;
  frametimeJitterMs: number | null;
  frameSampleCount: number;
  captureDurationSecs: number | null;
}

export interface BenchmarkHistory {
  entries: BenchmarkHistoryEntry[];
}

export interface CompetitiveRunResult {
  entry: BenchmarkHistoryEntry;
  history: BenchmarkHistory;
  summary: string;
}

// One frame of a running capture ("benchmark-live-tick").
export interface LiveTick {
  elapsedMs: number;
  instantFps: number | null;
  frametimeMs: number | null;
  isSpike: boolean;
  cpuUsagePct: number | null;
  gpuUsagePct: number | null;
  gpuTempC: number | null;
}

export interface SafeModeSession {
  id: string;
  baselineScore: number;
  baselineAvgFps: number | null;
  baselineP1Fps: number | null;
  tweakIds?: string[];
  confirmed: boolean;
}

export interface GpuTelemetrySample {
  usagePct: number | null;
  tempC: number | null;
  powerWatts: number | null;
}

export interface BenchStats {
  avgFps: number | null;
  p1Fps: number | null;
  jitterMs: number | null;
  source: string;
}

export interface TweakTrialResult {
  tweakId: string;
  tweakName: string;
  verdict: string;
  deltaAvgFps: number | null;
  // What was measured and how sure it is, or why the tweak was skipped.
  detail?: string;
  // In-game trials only: the pairs of captures, the mean gain with its 95 % confidence interval.
  pairs?: number | null;
  gainAvgFps?: number | null;
  gainAvgFpsCiLow?: number | null;
  gainAvgFpsCiHigh?: number | null;
  gainAvgPercent?: number | null;
  gainP1Fps?: number | null;
  gainP1FpsCiLow?: number | null;
  gainP1FpsCiHigh?: number | null;
  alpha?: number | null;
}

export interface AutoOptimizeReport {
  id: string;
  cancelled: boolean;
  baseline: BenchStats;
  finalStats: BenchStats;
  trials: TweakTrialResult[];
  summary: string;
  // A cancelled run: the tweaks it had applied and took back, and those whose revert failed.
  putBackTweakIds?: string[] | null;
  stillAppliedTweakIds?: string[] | null;
  // An in-game run: its design in words and the captures it took.
  design?: string | null;
  captures?: number | null;
}

// The reply of "get_auto_optimize_state".
export interface AutoOptimizeState {
  running: boolean;
  // The running run's mode; absent from an older Kelvra.
  mode?: OptimizeMode | null;
  progress: AutoOptimizeProgress | null;
  stage: AutoOptimizeProgress | null;
}

// The reply of "run_benchmark", the quick benchmark.
export interface BenchmarkSnapshot {
  id: string;
  capturedAt: string;
  timerResolutionUs: number;
  storageSeqScore: number;
  syntheticScore: number;
  notes: string;
}

// Payload of "auto-optimize-progress".
// How Auto Optimize measures: the quick benchmark, or the running CS2 with PresentMon.
export type OptimizeMode = 'quick' | 'inGame';

export interface AutoOptimizeProgress {
  phase: string;
  message: string;
  current: number;
  total: number;
  etaSecs: number;
  liveFps: number | null;
  liveJitterMs: number | null;
  // In-game trials only: the tweak on trial, the pair and capture out of the most it may take,
  // and the running estimate of its gain in average FPS (from the second pair on).
  tweakId?: string | null;
  pair?: number | null;
  maxPairs?: number | null;
  capture?: number | null;
  maxCaptures?: number | null;
  gainAvgFps?: number | null;
  gainAvgFpsCiLow?: number | null;
  gainAvgFpsCiHigh?: number | null;
}

// A limit nvidia-smi does not state is null; a card without a stated range is not settable.
export interface GpuPowerLimits {
  minWatts: number | null;
  maxWatts: number | null;
  defaultWatts: number | null;
  currentWatts: number | null;
  vendor: string;
  settable: boolean;
  notSettableReason: string | null;
}

export interface GpuBoostResult {
  targetWatts: number;
  startedAt: string;
}

export interface GameWatcherConfig {
  enabled: boolean;
  processNames: string[];
  usePerformanceCoresOnly: boolean;
  priorityClass: string;
}

export interface GameWatcherStatus {
  enabled: boolean;
  processNames: string[];
  note: string;
  usePerformanceCoresOnly: boolean;
  priorityClass: string;
}

export interface CoreTopology {
  performanceCores: number[];
  efficientCores: number[];
  note: string;
}
