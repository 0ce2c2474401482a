// CS2 benchmark runs captured live from the simulated game, with safe mode around them, on one
// Kelvra and one fresh default simulated PC. The capture's 45 simulated seconds pass in 4.5.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openKelvra, screenshot, showPage, startKelvra, timeout, waitForStatus } from './kelvra.mjs';

let kelvra;
let opened;
let page;

before(async () => {
  kelvra = await startKelvra({ env: { KELVRA_SIM_TIME_SCALE: '0.1' } });
  opened = await openKelvra(kelvra);
  page = opened.page;
  await waitForStatus(page, 'Scan complete (WMI)');
});

after(async () => {
  await kelvra?.stop();
});

const button = (name) => page.getByRole('button', { name, exact: true });
const safeMode = () => page.getByTestId('safe-mode');
const sent = (cmd) => opened.commands.filter((call) => call.cmd === cmd);

test('a profile opens safe mode, which waits for a baseline benchmark', { timeout }, async () => {
  await opened.clearStatuses();
  await button('Competitive').click();
  await opened.statusShown('Scan complete (WMI)');
  await safeMode().waitFor({ timeout });
  assert.equal(await safeMode().locator('.notice-heading').textContent(), 'Safe mode active');
  assert.equal(
    await safeMode().locator('p').textContent(),
    'Run a CS2 benchmark after tweaks — a regression vs baseline shows "revert recommended". ' +
      'Run a baseline benchmark first for the FPS comparison.',
  );
});

test('a live run streams its bars while it runs, then shows its summary, charts and history', { timeout }, async () => {
  await showPage(page, 'Benchmark');
  await opened.clearStatuses();
  await button('Baseline').click();
  const live = page.getByTestId('live-run');
  await live.locator('.live-bar').first().waitFor({ timeout });
  assert.match(await live.getByTestId('live-figures').textContent(), /FPS · [\d.]+ ms · capture [\d.]+ s · \d+ frames/);
  await screenshot(page, 'benchmark-live');

  const result = page.getByTestId('last-result');
  await result.waitFor({ timeout });
  assert.equal(await live.count(), 0);
  const [summary] = await opened.statuses();
  assert.match(summary, /^CS2 live \(PresentMon\) · \d+ frametime samples · \d+\.\ds capture$/);
  assert.equal(await result.locator('p').first().textContent(), summary);
  assert.match(
    await result.locator('.tile-figure').textContent(),
    /^\d+\.\d avg · \d+\.\d 1% · jitter \d+\.\d\d ms$/,
  );
  const frames = result.getByTestId('frame-time-chart');
  assert.ok((await frames.locator('polyline').getAttribute('points')).split(' ').length > 50);
  assert.match(await frames.locator('.chart-low text').textContent(), /^1% low \d+\.\d FPS \(\d+\.\d\d ms\)$/);

  assert.deepEqual(sent('run_cs2_competitive_benchmark').map(({ args }) => [args.phase, args.label]), [
    ['baseline', 'baseline'],
  ]);
  assert.ok(sent('run_cs2_competitive_benchmark')[0].args.activeTweakIds.length > 0);
  assert.equal(sent('safe_mode_evaluate_benchmark').length, 1);
  assert.match(
    await safeMode().locator('p').textContent(),
    /"revert recommended"\. Baseline: \d+ avg \/ \d+ 1% lows\.$/,
  );
  const history = page.locator('.history-list li');
  assert.equal(await history.count(), 1);
  assert.match(
    await history.first().textContent(),
    /^baseline\d{4}-\d\d-\d\d \d\d:\d\d\d+ \/ \d+ 1%$/,
  );
  await page.getByTestId('history-chart').waitFor();
  await screenshot(page, 'benchmark');
});

test('a second run adds to the history chart; Keep tweaks clears safe mode', { timeout }, async () => {
  await button('After tweaks').click();
  await page.getByTestId('live-run').waitFor({ state: 'detached', timeout });
  await page.locator('.history-list li').nth(1).waitFor({ timeout });
  assert.deepEqual(
    await page.locator('.history-list li > span:first-child').allTextContents(),
    ['baseline', 'afterTweaks'],
  );
  assert.equal(await page.getByTestId('history-chart').locator('circle').count(), 4);

  await opened.clearStatuses();
  await safeMode().getByRole('button', { name: 'Keep tweaks' }).click();
  await opened.statusShown('Safe mode cleared — tweaks kept.');
  assert.equal(await safeMode().count(), 0);
  await screenshot(page, 'benchmark-history');
});
