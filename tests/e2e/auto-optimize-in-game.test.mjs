// Auto Optimize measuring the running game, from the page as a user runs it, on one Kelvra and one
// fresh default simulated PC (CS2 installed) with the real benchmark: every 15-second capture
// passes in 0.15 s.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { openKelvra, screenshot, startKelvra, timeout, waitForStatus } from './kelvra.mjs';

// The tweaks whose settings the simulated game's frame rate follows (src/sim/tools/frame_model.cpp):
// the minimum processor state (set directly or by the Ultimate Performance scheme), Game Bar (also
// in the CS2 preset), the Defender exclusion, cs2.exe's fullscreen layer and the timer resolution.
const answeredByTheGame = new Set([
  'power_min_processor_100',
  'power_ultimate',
  'game_bar_off',
  'cs2_preset',
  'defender_cs2_exclusion',
  'cs2_disable_fullscreen_opt',
  'timer_resolution',
]);

// The run trials every competitive tweak of the catalog in at least 4 pairs of captures.
const runTimeout = 300_000;

let kelvra;
let opened;
let page;

before(async () => {
  kelvra = await startKelvra({ env: { KELVRA_SIM_TIME_SCALE: '0.01' } });
  opened = await openKelvra(kelvra);
  page = opened.page;
  await waitForStatus(page, 'Scan complete (WMI)');
});

after(async () => {
  await kelvra?.stop();
});

const panel = () => page.getByTestId('auto-optimize');
const progress = () => page.getByTestId('auto-progress');
const signedFps = String.raw`[+-]\d+\.\d`;

// Every line the progress card showed, in order, kept as the card changes.
const recordProgressLines = () =>
  page.evaluate(() => {
    window.kelvraProgressLines = [];
    new MutationObserver(() => {
      for (const line of document.querySelectorAll('[data-testid="auto-progress"] p')) {
        if (!window.kelvraProgressLines.includes(line.textContent)) {
          window.kelvraProgressLines.push(line.textContent);
        }
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });

test('an in-game run shows pairs, captures and the running estimate, then says how sure each verdict is', { timeout: runTimeout }, async () => {
  assert.ok(await panel().getByRole('radio', { name: 'CS2 in game (PresentMon)' }).isChecked());
  assert.match(
    await page.getByTestId('auto-estimate').textContent(),
    /^About \d+ to \d+ min for \d+ tweaks: each is measured in 4 to 10 pairs of 15-second captures/,
  );
  await recordProgressLines();
  await opened.clearStatuses();
  const catalogAfterTheRun = page.waitForResponse(
    (response) => response.request().postDataJSON()?.cmd === 'get_tweak_catalog',
    { timeout: runTimeout },
  );
  await panel().getByRole('button', { name: 'Auto Optimize' }).click();
  await progress()
    .getByText(/^Testing: .+ — pair \d+, capture \d+ of at most \d+, (with|without) the tweak$/)
    .waitFor({ timeout });
  await screenshot(page, 'auto-optimize-in-game-running');

  const card = page.getByTestId('report-card');
  await card.waitFor({ timeout: runTimeout });
  const shown = await page.evaluate(() => window.kelvraProgressLines);
  assert.ok(shown.includes('Measuring the game before any change (capture 1 of 3)'));
  assert.ok(shown.includes('Final verification in game (capture 3 of 3)'));
  assert.ok(shown.some((line) => /^Testing: .+ — pair 4, capture 8 of at most \d+, without the tweak$/.test(line)));
  assert.ok(shown.includes('Running estimate: after the second pair'));
  const estimate = new RegExp(`^Running estimate: ${signedFps} FPS avg, 95 % CI ${signedFps} to ${signedFps}$`);
  assert.ok(shown.some((line) => estimate.test(line)));

  assert.equal(await progress().count(), 0);
  assert.match(
    await card.locator('p').first().textContent(),
    /^Baseline \d+\.\d avg \/ \d+\.\d 1% → Final \d+\.\d avg \/ \d+\.\d 1% · kept \d+ · reverted \d+ · skipped \d+$/,
  );
  const { trials } = JSON.parse(readFileSync(join(kelvra.dataFolder, 'auto_optimize_last.json'), 'utf8'));
  assert.ok(trials.length > 0);
  const measured = new RegExp(
    `^(Significant gain|Significant loss|No proven gain): avg ${signedFps} FPS \\(${signedFps} %, ` +
      `95 % CI ${signedFps} to ${signedFps}\\), 1% low ${signedFps} FPS \\(95 % CI ${signedFps} to ` +
      `${signedFps}\\) over (\\d+) pairs of 15-second in-game captures, tested at [\\d.]+ % for this ` +
      'tweak \\(5 % for the run\\) — (kept|reverted.*)$',
  );
  for (const trial of trials) {
    if (trial.verdict === 'skip') {
      assert.ok(['needs a restart to measure', 'already on'].includes(trial.detail), trial.detail);
      continue;
    }
    const [, finding, pairs, outcome] = trial.detail.match(measured) ?? assert.fail(trial.detail);
    assert.ok(Number(pairs) >= 4 && Number(pairs) <= 10 && Number(pairs) === trial.pairs, trial.detail);
    assert.equal(trial.verdict === 'keep', finding === 'Significant gain', trial.detail);
    assert.equal(outcome === 'kept', trial.verdict === 'keep', trial.detail);
    assert.ok(trial.gainAvgFpsCiLow <= trial.gainAvgFps && trial.gainAvgFps <= trial.gainAvgFpsCiHigh);
  }
  // The card lists the first 12 trials, each with its verdict and under it its detail.
  const items = card.locator('li');
  assert.equal(await items.count(), Math.min(trials.length, 12));
  for (const [index, trial] of trials.slice(0, 12).entries()) {
    const gain = trial.deltaAvgFps;
    const figure = trial.verdict === 'skip' ? '' : ` (${gain >= 0 ? '+' : ''}${gain.toFixed(1)} avg)`;
    assert.equal(
      await items.nth(index).locator('.trial-verdict').textContent(),
      `${trial.tweakName} — ${trial.verdict}${figure}`,
    );
    assert.equal(await items.nth(index).locator('.trial-detail').textContent(), trial.detail);
  }
  const kept = trials.filter((trial) => trial.verdict === 'keep').map((trial) => trial.tweakId);
  assert.deepEqual(kept.filter((id) => !answeredByTheGame.has(id)), []);
  await opened.statusShown('Scan complete (WMI)');
  const catalog = await (await catalogAfterTheRun).json();
  const needsRestart = new Set(
    catalog.ok.filter((row) => row.definition.requiresReboot).map((row) => row.definition.id),
  );
  for (const trial of trials) {
    assert.equal(
      trial.verdict === 'skip' && trial.detail === 'needs a restart to measure',
      needsRestart.has(trial.tweakId),
      trial.tweakId,
    );
  }
  await screenshot(page, 'auto-optimize-in-game-report');
});
