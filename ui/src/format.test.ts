import { describe, expect, it } from 'vitest';
import {
  appendLive,
  barShares,
  categoryHeading,
  coreRanges,
  executableNames,
  fixed,
  groupCatalog,
  liveSeriesLength,
  noValue,
  plain,
  profileLabel,
  signed,
  timeLeft,
} from './format';
import type { CatalogRow } from './types';

describe('numbers', () => {
  it.each([
    [282.6, 1, '?', '282.6'],
    [282.649, 1, '?', '282.6'],
    [240, 1, '?', '240.0'],
    [0.8412, 2, '?', '0.84'],
    [299.5, 0, '?', '300'],
    [31.7, 0, '?', '32'],
    [null, 1, '?', '?'],
    [undefined, 0, '?', '?'],
    [Number.NaN, 1, '?', '?'],
    [null, 0, noValue, '—'],
  ])('fixed(%s, %i) with placeholder %s is %s', (value, decimals, missing, text) => {
    expect(fixed(value, decimals, missing)).toBe(text);
  });

  it.each([
    [1.5, '+1.5'],
    [0, '+0.0'],
    [-0, '+0.0'],
    [-1.5, '-1.5'],
    [-0.04, '-0.0'],
    [12.345, '+12.3'],
    [null, '?'],
  ])('signed(%s) is %s', (value, text) => {
    expect(signed(value, 1)).toBe(text);
  });

  it.each([
    [121.37, '121.37'],
    [61, '61'],
    ['2560x1440', '2560x1440'],
    [null, '?'],
  ])('plain(%s) is %s', (value, text) => {
    expect(plain(value)).toBe(text);
  });

  it.each([
    [24, 0, 'about 24 s left'],
    [24, 10.4, 'about 14 s left'],
    [216, 0, 'about 3 min 36 s left'],
    [120, 0, 'about 2 min left'],
    [8, 8, 'finishing…'],
    [8, 30, 'finishing…'],
    [8, -5, 'about 8 s left'],
  ])('an estimate of %is after %is reads "%s"', (eta, elapsed, text) => {
    expect(timeLeft(eta, elapsed)).toBe(text);
  });
});

describe('live FPS series', () => {
  it('keeps the newest 81 values, dropping the oldest first', () => {
    let series: number[] = [];
    for (let value = 1; value <= 100; value++) series = appendLive(series, value);
    expect(series).toHaveLength(liveSeriesLength);
    expect(series[0]).toBe(20);
    expect(series.at(-1)).toBe(100);
  });

  it.each([
    [[100, 50, 25], [1, 0.5, 0.25]],
    [[0.5, 0.25], [0.5, 0.25]],
    [[null, 200], [0, 1]],
    [[], []],
  ])('bars of %j stand at %j of the chart', (values, shares) => {
    expect(barShares(values)).toEqual(shares);
  });
});

describe('labels', () => {
  it.each([
    ['powerCpu', 'Power & CPU'],
    ['latencyTimers', 'Latency & Timers'],
    ['servicesBloat', 'Services & bloat'],
    ['gameSpecific', 'Game-specific'],
    ['somethingNew', 'somethingNew'],
  ])('category %s is headed "%s"', (category, heading) => {
    expect(categoryHeading(category)).toBe(heading);
  });

  it.each([
    ['competitive', 'Competitive'],
    ['restoreDefaults', 'Restore defaults'],
    ['my-own', 'my-own'],
  ])('profile %s is called "%s"', (profile, label) => {
    expect(profileLabel(profile)).toBe(label);
  });
});

function row(id: string, name: string, category: string): CatalogRow {
  return {
    definition: {
      id,
      name,
      category,
      description: '',
      expectedBenefit: '',
      impact: 'low',
      guidanceOnly: false,
    },
    detected: 'off',
    enabled: false,
  };
}

const catalog = [
  row('power_ultimate', 'Ultimate Performance power plan', 'powerCpu'),
  row('game_bar_off', 'Disable Xbox Game Bar', 'visuals'),
  row('mouse_accel_off', 'Disable mouse acceleration', 'input'),
  row('net_tcp_ecn_off', 'Disable TCP ECN', 'network'),
  row('intel_core_parking', 'Intel core parking (alias)', 'powerCpu'),
  row('disable_game_mode', 'Disable Windows Game Mode', 'visuals'),
];

describe('catalog search and grouping', () => {
  it.each([
    ['', [['Power & CPU', ['power_ultimate', 'intel_core_parking']], ['Visuals', ['game_bar_off', 'disable_game_mode']], ['Input', ['mouse_accel_off']], ['Network', ['net_tcp_ecn_off']]]],
    ['GAME', [['Visuals', ['game_bar_off', 'disable_game_mode']]]],
    ['tcp_ecn', [['Network', ['net_tcp_ecn_off']]]],
    ['disable', [['Visuals', ['game_bar_off', 'disable_game_mode']], ['Input', ['mouse_accel_off']], ['Network', ['net_tcp_ecn_off']]]],
    ['parking', [['Power & CPU', ['intel_core_parking']]]],
    ['nothing like this', []],
  ])('search %j groups as %j', (search, expected) => {
    const groups = groupCatalog(catalog, search).map((group) => [
      group.heading,
      group.rows.map((r) => r.definition.id),
    ]);
    expect(groups).toEqual(expected);
  });
});

describe('game watcher fields', () => {
  it.each([
    [[], 'none'],
    [[0, 1, 2, 3, 4, 5, 6, 7], '0–7'],
    [[8, 0, 1, 2, 3, 10], '0–3, 8, 10'],
    [[5], '5'],
  ])('cores %j read "%s"', (cores, text) => {
    expect(coreRanges(cores)).toBe(text);
  });

  it.each([
    ['cs2.exe', ['cs2.exe']],
    [' cs2.exe , VALORANT-Win64-Shipping.exe,', ['cs2.exe', 'VALORANT-Win64-Shipping.exe']],
    ['cs2', null],
    ['C:\\Games\\cs2.exe', null],
    ['..\\cs2.exe', null],
    ['', null],
  ])('%j gives %j', (text, names) => {
    expect(executableNames(text)).toEqual(names);
  });
});
