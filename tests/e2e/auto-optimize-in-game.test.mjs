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
// Game Bar gains 3 %, far above the noise: every run finds it. The minimum processor state gains
// 2 % (more beside a fine timer resolution) and is kept in nearly every run, but no run can be
// repeated: the screening's run order is drawn from the run's random id, and the simulated game
// drifts with the wall-clock time the run takes. A rare miss would fail the suite, so it is not
// asserted.
const answeredByTheGame = new Set([
  'power_min_processor_100',
  'power_ultimate',
  'game_bar_off',
  'cs2_preset',
  'defender_cs2_exclusion',
  'cs2_disable_fullscreen_opt',
  'timer_resolution',
]);

// The run screens every competitive tweak of the catalog at once, then confirms the gains.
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

test('an in-game run screens every tweak at once, confirms the gains together and reports in the test\'s terms', { timeout: runTimeout }, async () => {
  assert.ok(await panel().getByRole('radio', { name: 'CS2 in game (PresentMon)' }).isChecked());
  assert.match(
    await page.getByTestId('auto-estimate').textContent(),
    /^About \d+ min, at most \d+ min for \d+ tweaks: all are screened at once in \d+ runs and their mirror image/,
  );
  await recordProgressLines();
  await opened.clearStatuses();
  const catalogAfterTheRun = page.waitForResponse(
    (response) => response.request().postDataJSON()?.cmd === 'get_tweak_catalog',
    { timeout: runTimeout },
  );
  await panel().getByRole('button', { name: 'Auto Optimize' }).click();
  await progress()
    .getByText(/^Screening \d+ tweaks at once — replicate 1 of at most 6, run \d+ of \d+$/)
    .waitFor({ timeout });
  assert.match(await page.getByTestId('auto-counter').textContent(), /^Capture \d+ of at most \d+ · /);
  await screenshot(page, 'auto-optimize-in-game-running');

  const card = page.getByTestId('report-card');
  await card.waitFor({ timeout: runTimeout });
  const shown = await page.evaluate(() => window.kelvraProgressLines);
  assert.ok(shown.includes('Warming up: capture 1 of at most 6, until two in a row agree within 3 %'));
  // The confirmation looks after 10 pairs, where a clear gain stops, and after 20.
  const pairs = Number(
    (await card.locator('p').first().textContent()).match(/ against all off over (\d+) pairs /)?.[1],
  );
  assert.ok([10, 20].includes(pairs), String(pairs));
  const lastPair = new RegExp(`^Confirming .+ together — pair ${pairs} of at most 20, (with|without) (it|them)$`);
  assert.ok(shown.some((line) => lastPair.test(line)));
  assert.ok(shown.includes('Running estimate: after the second pair'));
  const estimate = new RegExp(`^Running estimate: ${signedFps} FPS avg, 95 % CI ${signedFps} to ${signedFps}$`);
  assert.ok(shown.some((line) => estimate.test(line)));

  assert.equal(await progress().count(), 0);
  const report = JSON.parse(readFileSync(join(kelvra.dataFolder, 'auto_optimize_last.json'), 'utf8'));
  const { trials } = report;
  assert.match(
    await card.locator('p').first().textContent(),
    new RegExp(
      `^Kept \\d+ tweaks?: ${signedFps} FPS \\(${signedFps} %, 95 % CI ${signedFps} to ${signedFps}\\) ` +
        'against all off over (10|20) pairs · kept \\d+ · reverted \\d+ · skipped \\d+$',
    ),
  );
  // The figures beside the headline come from the same confirmation pairs, not from the first and
  // last capture of the run.
  const tileLabels = await card.getByTestId('report-tiles').locator('.muted').allTextContents();
  assert.deepEqual(tileLabels, ['Every tweak off, in the confirmation pairs', 'Kept set on, in the same pairs']);
  assert.equal(
    await card.getByTestId('report-design').textContent(),
    `${report.design} ${report.captures} captures in all.`,
  );
  assert.ok(trials.length > 0);
  const measured = new RegExp(
    `^(Significant gain|Significant loss|No proven gain): ${signedFps} FPS \\(${signedFps} %, ` +
      `[\\d.]+ % CI ${signedFps} to ${signedFps}\\), 1% low ${signedFps} FPS \\([\\d.]+ % CI ${signedFps} to ` +
      `${signedFps}\\) in screening over (\\d+) replicates, tested at [\\d.]+ % for this ` +
      'tweak \\(5 % for the run\\) — (kept.*|reverted.*)$',
  );
  for (const trial of trials) {
    if (trial.verdict === 'skip') {
      assert.ok(
        ['needs a restart to measure', 'already on'].includes(trial.detail) || trial.detail.startsWith('Not screened: '),
        trial.detail,
      );
      continue;
    }
    const [, finding, replicates, outcome] = trial.detail.match(measured) ?? assert.fail(trial.detail);
    assert.ok([2, 4, 6].includes(Number(replicates)), trial.detail);
    // Every verdict follows from its interval at the level it was tested at.
    assert.equal(trial.gainAvgFpsCiLow > 0, finding === 'Significant gain', trial.detail);
    assert.equal(outcome.startsWith('kept'), trial.verdict === 'keep', trial.detail);
    if (trial.verdict === 'keep') assert.equal(finding, 'Significant gain', trial.detail);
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
  assert.ok(kept.includes('game_bar_off'), kept.join(', '));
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
