// Auto Optimize with the deterministic mock benchmark, through to its report card, and a second
// run cancelled, on one Kelvra and one fresh default simulated PC.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openKelvra, screenshot, startKelvra, timeout, waitForStatus } from './kelvra.mjs';

let kelvra;
let opened;
let page;

before(async () => {
  kelvra = await startKelvra({ env: { KELVRA_MOCK_BENCH: '1' } });
  opened = await openKelvra(kelvra);
  page = opened.page;
  await waitForStatus(page, 'Scan complete (WMI)');
});

after(async () => {
  await kelvra?.stop();
});

const panel = () => page.getByTestId('auto-optimize');
const progress = () => page.getByTestId('auto-progress');
// The simulated PC has CS2, so the panel offers the in-game mode first; these runs use the mock.
const chooseQuick = () => panel().getByRole('radio', { name: 'Quick benchmark (no game)' }).check();

test('a run shows its progress and live bars, then the report card and a rescan', { timeout }, async () => {
  assert.equal(await page.getByTestId('report-card').count(), 0);
  assert.ok(await panel().getByRole('radio', { name: 'CS2 in game (PresentMon)' }).isChecked());
  assert.match(await page.getByTestId('auto-estimate').textContent(), /^About \d+ min, at most \d+ min for \d+ tweaks: all are screened at once/);
  await chooseQuick();
  await opened.clearStatuses();
  await panel().getByRole('button', { name: 'Auto Optimize' }).click();
  await panel().getByRole('button', { name: 'Running…' }).waitFor();
  await progress().locator('.live-bar').first().waitFor({ timeout });
  assert.match(
    await page.getByTestId('auto-counter').textContent(),
    /^(Tweak \d+ of \d+ · )?(about \d+ (s|min)( \d+ s)? left|finishing…)$/,
  );
  assert.match(await progress().textContent(), /Live: \d+\.\d FPS · jitter \d+\.\d\d ms$/);
  await screenshot(page, 'auto-optimize-running');

  const card = page.getByTestId('report-card');
  await card.waitFor({ timeout });
  assert.equal(await progress().count(), 0);
  assert.equal(await card.locator('h3').textContent(), 'Last report card');
  assert.match(
    await card.locator('p').first().textContent(),
    /^Baseline \d+\.\d avg \/ \d+\.\d 1% → Final \d+\.\d avg \/ \d+\.\d 1% · kept \d+ · reverted \d+ · skipped \d+$/,
  );
  for (const tile of await card.locator('.tile-figure').allTextContents()) {
    assert.match(tile, /^\d+\.\d avg · \d+\.\d 1%$/);
  }
  const trials = await card.locator('li .trial-verdict').allTextContents();
  assert.ok(trials.length > 0 && trials.length <= 12);
  assert.equal(await card.locator('li').count(), trials.length);
  for (const trial of trials) assert.match(trial, /^.+ — ((keep|revert) \([+-]\d+\.\d avg\)|skip)$/);
  const details = await card.locator('li .trial-detail').allTextContents();
  assert.equal(details.length, trials.length);
  for (const detail of details) {
    assert.match(
      detail,
      /^((FPS regression avg|Measured gain avg|Neutral FPS, lower jitter|Higher frametime variance|Within noise — keeping \(avg) [+-]\d|already on$)/,
    );
  }
  await opened.statusShown('Scan complete (WMI)');
  await screenshot(page, 'auto-optimize-report');
});

test('Cancel stops a run, clears its progress and rescans', { timeout }, async () => {
  await chooseQuick();
  await opened.clearStatuses();
  await panel().getByRole('button', { name: 'Auto Optimize' }).click();
  await panel().getByRole('button', { name: 'Cancel' }).click();
  await panel().getByRole('button', { name: 'Auto Optimize' }).waitFor({ timeout });
  assert.equal(await progress().count(), 0);
  assert.equal(await panel().getByRole('button', { name: 'Cancel' }).count(), 0);
  await opened.statusShown('Scan complete (WMI)');
  assert.ok(opened.commands.some((call) => call.cmd === 'cancel_auto_optimize_cmd'));
});
