// The page on the Windows kelvra.exe under Wine: one flow per kind of page work (the scan, a tweak
// toggled, a profile applied and everything reverted, a CS2 benchmark captured by PresentMon, Auto
// Optimize with the mock benchmark), so the Win32 side of every command they send runs at least
// once. scripts/suites/wine prepares the prefix: the simulated tools where Windows keeps the real
// ones, CS2 on D:. The capture's simulated seconds pass ten times faster.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openKelvra, screenshot, showPage, startKelvra, timeout, waitForStatus } from '../e2e/kelvra.mjs';

const prefix = process.env.KELVRA_WINE_PAGES_PREFIX;
const exe = process.env.KELVRA_WINE_EXE;

let kelvra;
let opened;
let page;

before(async () => {
  assert.ok(prefix && exe, 'KELVRA_WINE_PAGES_PREFIX and KELVRA_WINE_EXE name the prepared prefix');
  kelvra = await startKelvra({
    wine: { prefix, exe },
    env: { KELVRA_SIM_TIME_SCALE: '0.1', KELVRA_MOCK_BENCH: '1' },
  });
  opened = await openKelvra(kelvra);
  page = opened.page;
});

after(async () => {
  await kelvra?.stop();
});

const button = (name) => page.getByRole('button', { name, exact: true });

test('the scan reads the Wine PC through the Win32 seam and lists the catalog', { timeout }, async () => {
  await waitForStatus(page, 'Scan complete (WMI)');
  assert.equal(await page.locator('header .badge').textContent(), 'Administrator');
  await showPage(page, 'System report');
  await page.getByText('AMD Ryzen 7 7800X3D', { exact: false }).first().waitFor({ timeout });
  await showPage(page, 'Optimize');
  assert.ok((await page.locator('[data-tweak]').count()) >= 30);
  await screenshot(page, 'wine-optimize');
});

test('a row\'s Apply writes the registry and the rescan reads it back', { timeout }, async () => {
  const row = page.locator('[data-tweak="game_bar_off"]');
  assert.equal(await row.getByRole('button').textContent(), 'Apply');
  await opened.clearStatuses();
  await row.getByRole('button').click();
  await page
    .getByRole('status')
    .filter({ hasText: 'Disable Xbox Game Bar — detected on' })
    .waitFor({ timeout });
  await opened.statusShown('Scan complete (WMI)');
  await row.getByRole('button', { name: 'Revert' }).waitFor({ timeout });
  assert.equal(await row.locator('.detected-badge').textContent(), 'on');
});

test('a profile applies, and Revert all puts every change back', { timeout }, async () => {
  await showPage(page, 'Dashboard');
  await opened.clearStatuses();
  await button('Competitive').click();
  await opened.statusShown('Scan complete (WMI)');
  const [applying, applied] = await opened.statuses();
  assert.equal(applying, 'Applying Competitive profile…');
  assert.match(applied, /^Applied [1-9]\d* tweaks( · \d+ skipped)?$/);

  await opened.clearStatuses();
  await button('Revert all').click();
  await opened.statusShown('Scan complete (WMI)');
  const [reverted] = await opened.statuses();
  assert.match(reverted, /^Reverted [1-9]\d* backup session\(s\) · restored [1-9]\d* change\(s\)$/);
  assert.equal(await page.getByTestId('outcome').locator('li').count(), 0, 'nothing failed to revert');
  await showPage(page, 'Optimize');
  const row = page.locator('[data-tweak="game_bar_off"]');
  await row.getByRole('button', { name: 'Apply' }).waitFor({ timeout });
});

test('a CS2 benchmark starts the game through Steam and captures it with PresentMon', { timeout }, async () => {
  await showPage(page, 'Benchmark');
  await opened.clearStatuses();
  await button('Baseline').click();
  const result = page.getByTestId('last-result');
  await result.waitFor({ timeout });
  const [summary] = await opened.statuses();
  assert.match(summary, /^CS2 live \(PresentMon\) · \d+ frametime samples · \d+\.\ds capture$/);
  assert.match(
    await result.locator('.tile-figure').textContent(),
    /^\d+\.\d avg · \d+\.\d 1% · jitter \d+\.\d\d ms$/,
  );
  assert.equal(await page.locator('.history-list li').count(), 1);
  await screenshot(page, 'wine-benchmark');
});

test('Auto Optimize with the mock benchmark ends with its report card', { timeout }, async () => {
  await showPage(page, 'Dashboard');
  const panel = page.getByTestId('auto-optimize');
  await panel.getByRole('radio', { name: 'Quick benchmark (no game)' }).check();
  await panel.getByRole('button', { name: 'Auto Optimize' }).click();
  const card = page.getByTestId('report-card');
  await card.waitFor({ timeout });
  assert.match(
    await card.locator('p').first().textContent(),
    /^Baseline \d+\.\d avg \/ \d+\.\d 1% → Final \d+\.\d avg \/ \d+\.\d 1% · kept \d+ · reverted \d+ · skipped \d+$/,
  );
  assert.ok((await card.locator('li .trial-verdict').count()) > 0);
  await screenshot(page, 'wine-auto-optimize');
});
