import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './app';
import { showToast, toastMillis, type AppContext, type Invoke } from './flows';
import { createStore } from './state';
import type { SystemReport } from './types';

const report = {
  scanMethod: 'WMI',
  scanWarnings: [],
  isDemoData: true,
  performanceScore: 70,
  scoreBreakdown: [],
} as unknown as SystemReport;

// The native side's answers; a command missing here fails as an unknown command does.
const replies: Record<string, () => unknown> = {
  get_elevation_status: () => ({ isWindows: true, isElevated: true, message: '' }),
  scan_hardware: () => report,
  get_tweak_catalog: () => [],
  fetch_benchmark_history: () => ({ entries: [] }),
  list_games: () => [],
  get_cs2_plan: () => null,
  get_interactive_bios: () => null,
  safe_mode_status: () => null,
  revert_all_tweaks: () => 1,
  get_revert_summary: () => ({
    revertedAt: '2026-01-01T00:00:00+00:00',
    restored: ['the active power scheme'],
    failed: [],
  }),
};

const invoke: Invoke = async <T,>(cmd: string) => {
  if (!(cmd in replies)) throw `Command ${cmd} not found`;
  return replies[cmd]() as T;
};

// Lets `millis` pass on the fake clock, with the replies and renders that fall due meanwhile.
const pass = (millis: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(millis);
  });

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  render(null, document.body);
  document.body.innerHTML = '';
  vi.useRealTimers();
});

describe('the page', () => {
  it("keeps an action's outcome long past the time a toast is shown", async () => {
    const context: AppContext = { invoke, listen: () => () => undefined, store: createStore() };
    await act(() =>
      render(<App invoke={context.invoke} listen={context.listen} store={context.store} />, document.body),
    );
    await pass(0);
    const revert = [...document.querySelectorAll('button')].find(
      (button) => button.textContent === 'Revert all',
    );
    await act(() => revert!.click());
    await pass(0);
    const title = () => document.querySelector('[data-testid="outcome-title"]')?.textContent;
    expect(title()).toBe('Reverted 1 backup session(s) · restored 1 change(s)');

    await act(() => showToast(context, 'success', 'Disable Xbox Game Bar — detected on'));
    await pass(toastMillis * 10);
    expect(document.querySelector('.toast-text')).toBeNull();
    expect(title()).toBe('Reverted 1 backup session(s) · restored 1 change(s)');
  });
});
