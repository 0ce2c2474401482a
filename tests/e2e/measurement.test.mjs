// Auto Optimize measuring with the real optimizer benchmark: the page keeps the run across
// pages and a reload, benchmarks wait for it (on the page and in Kelvra), and Cancel ends it
// with its card. On one Kelvra and one fresh default simulated PC.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  accessibilityViolations,
  invokeAsPage,
  openKelvra,
  screenshot,
  showPage,
  startKelvra,
  timeout,
  waitForStatus,
} from './kelvra.mjs';

let kelvra;
let opened;
let page;

before(async () => {
  kelvra = await startKelvra();
  opened = await openKelvra(kelvra);
  page = opened.page;
  await waitForStatus(page, 'Scan complete (WMI)');
});

after(async () => {
  await kelvra?.stop();
});

const panel = () => page.getByTestId('auto-optimize');
const progress = () => page.getByTestId('auto-progress');
const button = (name) => page.getByRole('button', { name, exact: true });
const busyText =
  'Auto Optimize is measuring: a benchmark beside it would spoil both results. Wait for it to finish or cancel it.';

test('a run survives leaving the Dashboard and a reload, with its progress, mode and Cancel', { timeout }, async () => {
  // The simulated PC has CS2, so the in-game mode is offered first; this run uses the benchmark.
  const quick = () => panel().getByRole('radio', { name: 'Quick benchmark (no game)' });
  await quick().check();
  await panel().getByRole('button', { name: 'Auto Optimize' }).click();
  await progress().waitFor({ timeout });
  await showPage(page, 'System report');
  await showPage(page, 'Dashboard');
  assert.equal(await progress().count(), 1);
  assert.equal(await panel().getByRole('button', { name: 'Running…' }).isDisabled(), true);
  assert.equal(await panel().getByRole('button', { name: 'Cancel' }).isEnabled(), true);
  assert.match(
    await page.getByTestId('auto-stage').textContent(),
    /^(Running baseline benchmarks…|Testing: .+)$/,
  );
  assert.match(
    await page.getByTestId('auto-counter').textContent(),
    /(about \d+ (s|min)( \d+ s)? left|finishing…)$/,
  );

  await page.reload();
  await waitForStatus(page, 'Scan complete (WMI)');
  await panel().getByRole('button', { name: 'Cancel' }).waitFor({ timeout });
  await progress().waitFor({ timeout });
  assert.match(await page.getByTestId('auto-stage').textContent(), /\S/);
  assert.ok(await quick().isChecked());
  await screenshot(page, 'auto-optimize-after-reload');
});

test('benchmarks wait while the run measures: disabled with the reason, refused by Kelvra', { timeout }, async () => {
  await showPage(page, 'Benchmark');
  for (const name of ['Baseline', 'After tweaks', 'After BIOS', 'Run quick benchmark']) {
    assert.equal(await button(name).isDisabled(), true, name);
  }
  assert.equal(
    await page.getByTestId('benchmark-blocked').textContent(),
    'Auto Optimize is measuring: benchmarks wait until it finishes or is cancelled, so that neither spoils the other.',
  );
  const competitive = await invokeAsPage(page, 'run_cs2_competitive_benchmark', {
    phase: 'baseline',
    label: 'baseline',
    activeTweakIds: [],
    biosSummary: '',
  });
  assert.equal(competitive.error, busyText);
  assert.equal((await invokeAsPage(page, 'run_benchmark')).error, busyText);
  await screenshot(page, 'benchmark-while-optimizing');
  assert.deepEqual(await accessibilityViolations(page), []);
});

test('Cancel puts the tweaks back and ends with a "Cancelled" card; benchmarks run again', { timeout }, async () => {
  await showPage(page, 'Dashboard');
  await opened.clearStatuses();
  await panel().getByRole('button', { name: 'Cancel' }).click();
  const cancelled = panel().getByRole('heading', { name: 'Cancelled' });
  await cancelled.waitFor({ timeout });
  assert.equal(await progress().count(), 0);
  assert.match(
    await panel().locator('.report-card p').first().textContent(),
    /^(The run was cancelled and put back: .+\.|The run was cancelled before it changed anything\.|.+: no tweak had been applied, so nothing was put back\.)$/,
  );
  await opened.statusShown('Scan complete (WMI)');
  await screenshot(page, 'auto-optimize-cancelled');

  await showPage(page, 'Benchmark');
  assert.equal(await page.getByTestId('benchmark-blocked').count(), 0);
  await button('Run quick benchmark').click();
  assert.match(
    await page.getByTestId('quick-result').textContent({ timeout }),
    /^Timer \d+\.\d µs · storage \d+\/100 · synthetic \d+\/100$/,
  );
  await screenshot(page, 'benchmark-quick');
});
