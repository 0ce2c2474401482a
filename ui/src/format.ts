// How the pages write numbers and group the catalog. A value the native side could not give
// (null, absent or not finite) is written as the caller's placeholder: "?" in lines that list
// several values, "—" where a single value stands alone.

import type { CatalogRow } from './types';

export const unknownValue = '?';
export const noValue = '—';

export function fixed(
  value: number | null | undefined,
  decimals: number,
  missing: string = unknownValue,
): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return missing;
  return value.toFixed(decimals);
}

// A number the page shows as the native side wrote it.
export function plain(value: number | string | null | undefined, missing: string = unknownValue) {
  if (value === null || value === undefined) return missing;
  return typeof value === 'number' && !Number.isFinite(value) ? missing : String(value);
}

// A difference: "+" in front of zero and gains, the number's own minus in front of losses.
export function signed(value: number | null | undefined, decimals: number): string {
  const text = fixed(value, decimals);
  return value !== null && value !== undefined && value >= 0 ? `+${text}` : text;
}

// The time an estimate of `etaSecs` leaves once `elapsedSecs` have passed since it came: it
// counts down and stops at "finishing…" rather than going below zero.
export function timeLeft(etaSecs: number, elapsedSecs: number): string {
  const left = Math.round(etaSecs - Math.max(0, elapsedSecs));
  if (left <= 0) return 'finishing…';
  if (left < 60) return `about ${left} s left`;
  const seconds = left % 60;
  return `about ${Math.floor(left / 60)} min${seconds ? ` ${seconds} s` : ''} left`;
}

export function capitalized(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export const liveSeriesLength = 81;

// The live FPS series keeps the newest values; the oldest goes first.
export function appendLive<T>(series: T[], value: T): T[] {
  return [...series.slice(-(liveSeriesLength - 1)), value];
}

// Bar heights as shares (0 to 1) of the chart: each value over the largest one, or over 1 when
// every value is smaller.
export function barShares(series: (number | null)[]): number[] {
  const values = series.map((value) => (value !== null && Number.isFinite(value) ? value : 0));
  const top = Math.max(1, ...values);
  return values.map((value) => Math.max(0, value) / top);
}

const categoryHeadings: Record<string, string> = {
  powerCpu: 'Power & CPU',
  gpu: 'GPU',
  latencyTimers: 'Latency & Timers',
  network: 'Network',
  input: 'Input',
  servicesBloat: 'Services & bloat',
  memory: 'Memory',
  storage: 'Storage',
  visuals: 'Visuals',
  gameSpecific: 'Game-specific',
};

export function categoryHeading(category: string): string {
  return categoryHeadings[category] ?? category;
}

export type ProfileId = 'competitive' | 'balanced' | 'restoreDefaults';

const profileLabels: Record<string, string> = {
  competitive: 'Competitive',
  balanced: 'Balanced',
  restoreDefaults: 'Restore defaults',
};

export function profileLabel(profile: string): string {
  return profileLabels[profile] ?? profile;
}

export function impactClass(impact: string): string {
  if (impact === 'high') return 'impact-pill-high';
  if (impact === 'medium') return 'impact-pill-med';
  return 'impact-pill-low';
}

export interface CatalogGroup {
  category: string;
  heading: string;
  rows: CatalogRow[];
}

// Rows whose name or id holds the search text (both in lower case), grouped by category in the
// order the categories first occur; rows keep catalog order inside a group.
export function groupCatalog(rows: CatalogRow[], search: string): CatalogGroup[] {
  const needle = search.toLowerCase();
  const groups = new Map<string, CatalogGroup>();
  for (const row of rows) {
    const { id, name, category } = row.definition;
    if (needle && !name.toLowerCase().includes(needle) && !id.toLowerCase().includes(needle)) {
      continue;
    }
    let group = groups.get(category);
    if (!group) {
      group = { category, heading: categoryHeading(category), rows: [] };
      groups.set(category, group);
    }
    group.rows.push(row);
  }
  return [...groups.values()];
}

// Processor numbers as runs: [0, 1, 2, 3, 8] is "0–3, 8"; none is "none".
export function coreRanges(cores: number[]): string {
  if (cores.length === 0) return 'none';
  const sorted = [...cores].sort((a, b) => a - b);
  const runs: string[] = [];
  let first = sorted[0];
  let last = first;
  for (const core of [...sorted.slice(1), Number.NaN]) {
    if (core === last + 1) {
      last = core;
      continue;
    }
    runs.push(first === last ? `${first}` : `${first}–${last}`);
    first = last = core;
  }
  return runs.join(', ');
}

// Executable names typed as a comma-separated list; null when one of them is not a bare file
// name ending in .exe.
export function executableNames(text: string): string[] | null {
  const names = text
    .split(',')
    .map((name) => name.trim())
    .filter((name) => name !== '');
  const bare = /^[^\\/:*?"<>|]+\.exe$/i;
  return names.length > 0 && names.every((name) => bare.test(name)) ? names : null;
}

// "2026-12-14 05:20" in the PC's own time zone; the text as it came when it is not a date.
export function dateTime(iso: string): string {
  const date = new Date(iso);
  if (Number.isNaN(date.getTime())) return iso;
  const two = (value: number) => String(value).padStart(2, '0');
  return (
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}`
  );
}
