import { describe, expect, it } from 'vitest';
import { safeModeText } from './notices';
import type { SafeModeSession } from './types';

const lead =
  'Run a CS2 benchmark after tweaks — a regression vs baseline shows "revert recommended".';

describe('safe-mode notice', () => {
  it.each([
    [null, null, `${lead} Run a baseline benchmark first for the FPS comparison.`],
    [298.6, 241.4, `${lead} Baseline: 299 avg / 241 1% lows.`],
    [298.2, null, `${lead} Baseline: 298 avg / — 1% lows.`],
  ])('with baselines %s / %s reads "%s"', (baselineAvgFps, baselineP1Fps, text) => {
    const session: SafeModeSession = {
      id: 's',
      baselineScore: 80,
      baselineAvgFps,
      baselineP1Fps,
      confirmed: false,
    };
    expect(safeModeText(session)).toBe(text);
  });
});
