// A benchmark on a PC without Steam falls back to the timed micro-benchmark: the page shows its
// live bars and its summary, and keeps its figures away from safe mode.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { openKelvra, screenshot, showPage, startKelvra, timeout, waitForStatus } from './kelvra.mjs';

let kelvra;
let opened;
let page;

before(async () => {
  kelvra = await startKelvra({ profile: 'no-steam', env: { KELVRA_SIM_TIME_SCALE: '0.1' } });
  opened = await openKelvra(kelvra);
  page = opened.page;
  await waitForStatus(page, 'Scan complete (WMI)');
});

after(async () => {
  await kelvra?.stop();
});

test('a fallback run shows live bars, its note, and is not evaluated by safe mode', { timeout }, async () => {
  await showPage(page, 'Benchmark');
  await opened.clearStatuses();
  await page.getByRole('button', { name: 'After BIOS', exact: true }).click();
  await page.getByTestId('live-run').locator('.live-bar').first().waitFor({ timeout });
  await screenshot(page, 'benchmark-fallback-live');
  await page.getByTestId('last-result').waitFor({ timeout });
  const [summary] = await opened.statuses();
  assert.match(
    summary,
    /^Micro-benchmark fallback \(NOT in-game\) · \d+ samples · \d+\.\ds · CS2 PresentMon capture failed \(.+\)\. Timed on-CPU micro-benchmark only — not comparable to in-game FPS\.$/,
  );
  const calls = opened.commands.map((call) => call.cmd);
  const run = calls.indexOf('run_cs2_competitive_benchmark');
  assert.deepEqual(calls.slice(run), ['run_cs2_competitive_benchmark', 'safe_mode_status']);
  await page.getByTestId('frame-time-chart').waitFor();
  assert.ok((await page.getByTestId('history-chart').locator('.hollow').count()) > 0);
  await screenshot(page, 'benchmark-fallback');
});
