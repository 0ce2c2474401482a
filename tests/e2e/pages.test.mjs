// The header, the pages and the flows that need no benchmark, and the capture sheet, on one
// Kelvra and one fresh default simulated PC.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import {
  accessibilityViolations,
  interceptCommand,
  openKelvra,
  screenshot,
  servedAssets,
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
});

after(async () => {
  await kelvra?.stop();
});

const rail = () => page.getByRole('navigation', { name: 'Pages' });
const button = (name) => page.getByRole('button', { name, exact: true });

test('the scan sequence shows its steps, ends with "Scan complete (WMI)" and the demo notice', { timeout }, async () => {
  await waitForStatus(page, 'Scan complete (WMI)');
  const seconds = (performance.now() - kelvra.launchedAt) / 1000;
  console.log(`e2e: launch line to "Scan complete (WMI)": ${seconds.toFixed(2)} s`);
  assert.equal(await page.title(), 'Kelvra — Competitive PC Optimizer');
  assert.ok(!page.url().includes('#launch'), 'the launch code stays in the address bar');
  const header = page.locator('header');
  assert.equal(await header.locator('.brand-label').textContent(), 'Kelvra');
  assert.equal(await header.locator('h1').textContent(), 'Competitive PC optimizer');
  assert.equal(await header.locator('.badge').textContent(), 'Administrator');
  assert.equal(await header.getByRole('button', { name: 'Rescan' }).isEnabled(), true);
  assert.equal(await page.evaluate(() => window.kelvraStatuses[0]), 'Ready');
  assert.deepEqual(await opened.statuses(), ['Scanning hardware…', 'Scan complete (WMI)']);
  assert.equal(
    await page.getByTestId('demo-notice').textContent(),
    'Demo data — run Kelvra on Windows with admin rights for live WMI/registry tweaks.',
  );
  assert.equal(await page.getByTestId('scan-notes').count(), 0);
  assert.deepEqual(await rail().getByRole('button').allTextContents(), [
    'Dashboard',
    'System report',
    'Optimize',
    'Performance',
    'Games',
    'BIOS assistant',
    'Benchmark',
    'Diagnostics',
  ]);
  const scanOrder = opened.commands
    .map((call) => call.cmd)
    .filter((cmd) => cmd !== 'fetch_auto_optimize_report' && cmd !== 'get_auto_optimize_state');
  assert.deepEqual(scanOrder.slice(2), [
    'get_tweak_catalog',
    'fetch_benchmark_history',
    'list_games',
    'get_cs2_plan',
    'get_interactive_bios',
    'safe_mode_status',
  ]);
  assert.equal(await page.getByTestId('scan-step').count(), 0);
  await screenshot(page, 'dashboard');
});

test('the Dashboard shows its step cards, score ring, quick actions and five score factors', { timeout }, async () => {
  const main = page.locator('main');
  for (const text of ['Step 1', 'Scan your PC', 'Step 3', 'Measure FPS gains vs baseline.', 'Score']) {
    await main.getByText(text, { exact: true }).first().waitFor();
  }
  const score = Number(await page.locator('.score-value').textContent());
  assert.ok(score > 0 && score <= 100, `score ${score}`);
  assert.equal(await page.locator('.score-factors .tile').count(), 5);
  const factors = await page.locator('.score-factors').textContent();
  assert.match(factors, /CPU throughput22\/2516 logical CPUs/);
  // The 240 Hz monitor, the 32 GB installed and the NVMe disk score as what they are.
  assert.match(factors, /System RAM18\/2032 GB/);
  assert.match(factors, /Storage15\/15Samsung SSD 990 PRO 2TB/);
  assert.match(factors, /Display refresh15\/15240 Hz peak/);
  for (const name of ['Competitive', 'Balanced', 'Revert all']) {
    assert.equal(await button(name).isEnabled(), true);
  }
});

test('the System report lists the simulated PC in seven cards', { timeout }, async () => {
  await showPage(page, 'System report');
  const cards = page.locator('main section');
  assert.deepEqual(await cards.locator('h3').allTextContents(), [
    'CPU',
    'GPU',
    'Memory',
    'Windows',
    'Motherboard',
    'Display',
    'Storage',
  ]);
  const text = await page.locator('main').textContent();
  for (const line of [
    'AMD Ryzen 7 7800X3D 8-Core Processor',
    'AuthenticAMD · Zen 4',
    '8c / 16t',
    '16.0 GB video memory',
    'Driver 32.0.15.6094',
    '32 GB installed · 31.9 GB usable',
    'Running 4800 MHz · Rated 6000 MHz (G.Skill part number F5-6000J3038F16G)',
    'Below rated speed — enable XMP/EXPO in BIOS',
    'Build 22631',
    'ASUSTeK COMPUTER INC. ROG STRIX B650E-F GAMING WIFI',
    'BIOS 2611',
    'VG27AQML1A · 2560x1440 @ 240 Hz',
    'NVMe: Samsung SSD 990 PRO 2TB (1863 GB)',
    'HDD: WDC WD20EZBX-00AYRA0 (1863 GB)',
  ]) {
    assert.ok(text.includes(line), `System report shows "${line}"`);
  }
  await screenshot(page, 'system-report');
});

test('the catalog groups by category in catalog order and the search narrows it', { timeout }, async () => {
  await showPage(page, 'Optimize');
  const headings = () => page.locator('.catalog-group h3').allTextContents();
  assert.deepEqual(await headings(), [
    'Power & CPU',
    'Visuals',
    'Input',
    'Game-specific',
    'Network',
    'GPU',
    'Latency & Timers',
    'Services & bloat',
    'Memory',
    'Storage',
  ]);
  assert.deepEqual(
    await page.getByRole('button', { name: /^Apply (competitive|balanced|restoreDefaults)$/ }).allTextContents(),
    ['Apply competitive', 'Apply balanced', 'Apply restoreDefaults'],
  );
  // A guidance entry has nothing to switch: it says so instead of offering a dead button.
  const guide = page.locator('[data-tweak="nvidia_guidance"]');
  assert.equal(await guide.getByRole('button').count(), 0);
  assert.equal(await guide.locator('.guide-badge').textContent(), 'Manual guidance');
  assert.equal(
    await page.locator('[data-tweak="power_min_processor_100"] .impact-meter').textContent(),
    'FPS high · Latency high',
  );
  await screenshot(page, 'optimize');

  const search = page.getByRole('searchbox', { name: 'Search tweaks' });
  assert.equal(await search.getAttribute('placeholder'), 'Search tweaks…');
  await search.fill('TCP');
  assert.deepEqual(await headings(), ['Network']);
  assert.deepEqual(await page.locator('.catalog-row strong').allTextContents(), [
    'TCP Initial RTO (300 ms)',
    'TCP autotuning normal',
    'Disable TCP ECN',
    'Enable TCP RSS',
    'Disable TCP timestamps',
  ]);
  await search.fill('game_');
  assert.deepEqual(await headings(), ['Visuals']);
  await search.fill('no such tweak');
  assert.deepEqual(await headings(), []);
  assert.equal(await page.getByTestId('no-match').textContent(), 'No tweak matches “no such tweak”.');
  await screenshot(page, 'optimize-no-match');
  await search.fill('');
  assert.equal(await page.getByTestId('no-match').count(), 0);
});

test('a row\'s Apply toggles its tweak, shows the toast and rescans to Revert', { timeout }, async () => {
  const row = page.locator('[data-tweak="game_bar_off"]');
  const rowButton = row.getByRole('button');
  assert.equal(await rowButton.textContent(), 'Apply');
  await opened.clearStatuses();
  await rowButton.click();
  const toast = page.getByRole('status').filter({ hasText: 'Disable Xbox Game Bar — detected on' });
  await toast.waitFor({ timeout });
  assert.match(await toast.getAttribute('class'), /toast-success/);
  await screenshot(page, 'optimize-toast');
  await opened.statusShown('Scan complete (WMI)');
  await row.getByRole('button', { name: 'Revert' }).waitFor({ timeout });
  assert.equal(await row.locator('.detected-badge').textContent(), 'on');
  const toggles = opened.commands.filter((call) => call.cmd === 'toggle_tweak_cmd');
  assert.deepEqual(
    toggles.map(({ args }) => [args.tweakId, args.enable]),
    [['game_bar_off', true]],
  );
});

test('a failed Apply shows one line, the tool\'s text behind Details, until dismissed', { timeout }, async () => {
  // The simulated PC clears the standby list, so the apply fails with what PowerShell prints on a
  // Windows without the command.
  const toolText =
    "Empty-StandbyList : The term 'Empty-StandbyList' is not recognized as the name of a cmdlet, " +
    'function, script file, or operable program.\n' +
    '    + CategoryInfo          : ObjectNotFound: (Empty-StandbyList:String) [], CommandNotFoundException';
  const failApply = (route) =>
    route.request().postDataJSON()?.cmd === 'toggle_tweak_cmd'
      ? route.fulfill({ json: { error: toolText } })
      : route.fallback();
  await page.route('**/api/invoke', failApply);
  const row = page.locator('[data-tweak="standby_list_clean"]');
  await row.getByRole('button', { name: 'Apply' }).click();
  const alert = page.locator('.toast[role="alert"]');
  await alert.waitFor({ timeout });
  assert.equal(
    await alert.locator('.toast-text').textContent(),
    'Clear standby list could not be applied: the command is not available on this Windows',
  );
  assert.match(await alert.getAttribute('class'), /toast-error/);
  assert.equal(await alert.locator('pre').isVisible(), false);
  await alert.getByText('Details').click();
  assert.match(await alert.locator('pre').textContent(), /The term 'Empty-StandbyList' is not recognized/);
  await screenshot(page, 'optimize-apply-failed');
  await alert.getByRole('button', { name: 'Dismiss' }).click();
  await alert.waitFor({ state: 'detached' });
  await page.unroute('**/api/invoke', failApply);
});

test('a profile shows its counts until its rescan ends, and its outcome with each skipped tweak stays', { timeout }, async () => {
  await showPage(page, 'Dashboard');
  await opened.clearStatuses();
  await button('Competitive').click();
  await opened.statusShown('Scan complete (WMI)');
  const [applying, applied, ...rest] = await opened.statuses();
  assert.equal(applying, 'Applying Competitive profile…');
  assert.match(applied, /^Applied \d+ tweaks( · \d+ skipped)?$/);
  assert.deepEqual(rest, ['Scan complete (WMI)']);

  const outcome = page.getByTestId('outcome');
  assert.equal(await outcome.getByTestId('outcome-title').textContent(), applied);
  const skipped = Number(/· (\d+) skipped/.exec(applied)?.[1] ?? 0);
  const items = await outcome.locator('li').allTextContents();
  assert.equal(items.length, skipped);
  for (const item of items) assert.match(item, /^.+: .+$/);
  await screenshot(page, 'profile-outcome');
  await showPage(page, 'Optimize');
  assert.equal(await outcome.getByTestId('outcome-title').textContent(), applied);
  await showPage(page, 'Dashboard');
});

test('Revert all restores the backup sessions and rescans', { timeout }, async () => {
  await opened.clearStatuses();
  await button('Revert all').click();
  await opened.statusShown('Scan complete (WMI)');
  const [reverted, ...scan] = await opened.statuses();
  assert.match(reverted, /^Reverted [1-9]\d* backup session\(s\) · restored [1-9]\d* change\(s\)$/);
  assert.deepEqual(scan, ['Scan complete (WMI)']);
});

test('Games lists CS2 and its settings plan', { timeout }, async () => {
  await showPage(page, 'Games');
  await page.getByRole('heading', { name: 'Detected games' }).waitFor();
  const text = await page.locator('main').textContent();
  assert.match(text, /Counter-Strike 2Steam · App 730/);
  assert.ok(!text.includes('Steamworks Shared'), 'Steam redistributables are no game');
  assert.equal(
    await page.locator('code.code-block').textContent(),
    '-high -novid -nojoy +fps_max 240 +exec kelvra_autoexec.cfg',
  );
  await page.getByText('autoexec (kelvra_autoexec.cfg)').waitFor();
  await screenshot(page, 'games');
});

test('Performance reads the timer resolution and a telemetry sample when shown', { timeout }, async () => {
  await showPage(page, 'Performance');
  await page.getByTestId('timer-resolution').filter({ hasText: /µs$/ }).waitFor({ timeout });
  await page.getByTestId('gpu-telemetry').filter({ hasNotText: '—' }).waitFor({ timeout });
  assert.equal(await button('Start 0.5 ms timer service').isEnabled(), true);
  await page.getByText('Requires NVIDIA driver + nvidia-smi on Windows.').waitFor();
  // The game watcher says its state once.
  const watcher = page.getByTestId('game-watcher');
  await watcher.locator('.tile-figure').filter({ hasText: 'Stopped' }).waitFor({ timeout });
  const watcherText = await watcher.innerText();
  assert.equal(watcherText.match(/\bstopped\b/gi)?.length, 1, watcherText);
  await screenshot(page, 'performance');
  await button('Start 0.5 ms timer service').click();
  const answer = page.getByTestId('timer-message');
  await answer.waitFor({ timeout });
  assert.equal(
    await answer.textContent(),
    'Timer service started: Kelvra holds the 0.5 ms timer while it runs.',
  );
  assert.equal(
    opened.commands.filter((call) => call.cmd === 'start_timer_service_cmd').length,
    1,
  );
});

test('the GPU power boost raises the limit within the card\'s range and puts it back', { timeout }, async () => {
  const boost = page.getByTestId('gpu-boost');
  const limit = boost.locator('.tile-figure');
  await limit.waitFor({ timeout });
  assert.equal(await limit.textContent(), '285 W of 100–320 W · default 285 W');
  assert.equal(await boost.getByTestId('boost-range').textContent(), 'The card takes 100–320 W.');
  await boost.getByLabel('Target (W)').fill('500');
  assert.equal(
    await boost.getByTestId('boost-range').textContent(),
    'Outside the card\'s 100–320 W: Apply sets 320 W.',
  );
  await boost.getByRole('button', { name: 'Apply boost' }).click();
  await boost.getByText('500 W is above the card\'s maximum: power limit set to 320 W').waitFor({ timeout });
  assert.equal(await boost.getByLabel('Target (W)').inputValue(), '320');
  await screenshot(page, 'gpu-boost-clamped');
  await limit.filter({ hasText: /^320 W/ }).waitFor({ timeout });
  await boost.getByRole('button', { name: 'Revert to default' }).click();
  await boost.getByText('Power limit back to the card default').waitFor({ timeout });
  await limit.filter({ hasText: /^285 W/ }).waitFor({ timeout });
  assert.deepEqual(
    opened.commands.filter((call) => call.cmd === 'apply_gpu_boost').map((call) => call.args),
    [{ watts: 500 }],
  );
});

test('Diagnostics waits for a scan; a scan with warnings counts and lists them', { timeout }, async () => {
  const warnings = ['Monitor query failed', 'BIOS date unreadable'];
  const scan = await interceptCommand(page, 'scan_hardware', (report) => ({
    ...report,
    scanWarnings: warnings,
  }));
  await page.reload();
  await showPage(page, 'Diagnostics');
  await page.getByText('Run a hardware scan to load diagnostics.').waitFor();
  await screenshot(page, 'diagnostics-before-scan');
  scan.release();
  await page.getByTestId('diagnostics-running').waitFor({ timeout });
  await page.getByRole('heading', { name: 'Tweak diagnostics' }).waitFor({ timeout });
  assert.match(
    await page.locator('main > .page > p').first().textContent(),
    /^\d+ tweaks detected ON · \d+ OFF · \d+ total applicable$/,
  );
  assert.deepEqual(await page.locator('thead th').allTextContents(), ['Tweak', 'Detected', 'Note']);
  assert.equal(await page.locator('tbody tr').count(), 34);
  // The summary's counts are the table's: each state as many times as its rows show it.
  const states = await page.locator('tbody .detected-badge').allTextContents();
  const count = (state) => states.filter((detected) => detected === state).length;
  const [, on, off] = /^(\d+) tweaks detected ON · (\d+) OFF/.exec(
    await page.locator('main > .page > p').first().textContent(),
  );
  assert.deepEqual([Number(on), Number(off)], [count('on'), count('off')]);
  const counts = await page.getByTestId('diagnostics-counts').textContent();
  assert.ok(counts.startsWith('34 rows: '), counts);
  for (const part of counts.slice('34 rows: '.length).split(' · ')) {
    const [number, state] = part.split(' ');
    assert.equal(Number(number), count(state), part);
  }
  // A guidance entry with a reading of its own reads the same here as on the Optimize page.
  const hpet = await page
    .locator('tbody tr', { hasText: 'HPET platform tick (bcdedit)' })
    .locator('.detected-badge')
    .textContent();
  assert.notEqual(hpet, 'notApplicable');
  await showPage(page, 'Optimize');
  assert.equal(
    await page.locator('[data-tweak="hpet_bcdedit"] .detected-badge').textContent(),
    hpet,
  );
  await showPage(page, 'Diagnostics');
  await page.getByRole('heading', { name: 'Tweak diagnostics' }).waitFor({ timeout });

  await waitForStatus(page, 'Scan complete (WMI) · 2 warning(s)');
  const notes = page.getByTestId('scan-notes');
  assert.equal(await notes.locator('.notice-heading').textContent(), 'Scan notes (WMI)');
  assert.deepEqual(await notes.locator('li').allTextContents(), warnings);
  await screenshot(page, 'diagnostics');
  await scan.stop();
});

test('Reboot to firmware asks first, and the guide after the restart verifies the memory', { timeout }, async () => {
  await showPage(page, 'BIOS assistant');
  await page.getByRole('heading', { name: 'ASUS BIOS assistant' }).waitFor();
  assert.equal(
    await page.getByText(/— Kelvra never writes firmware/).textContent(),
    'ASUSTeK COMPUTER INC. ROG STRIX B650E-F GAMING WIFI — Kelvra never writes firmware; follow these steps manually.',
  );
  await screenshot(page, 'bios');
  const reboot = button('Reboot to firmware (shutdown /r /fw /t 0)');
  await reboot.click();
  const question = page.getByRole('alertdialog');
  await question.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(opened.commands.some((call) => call.cmd === 'reboot_to_bios'), false);

  await reboot.click();
  await screenshot(page, 'bios-confirm');
  await question.getByRole('button', { name: 'Restart now' }).click();
  await question.waitFor({ state: 'detached' });
  const restart = page.getByTestId('outcome');
  await restart.getByText('Restart requested: Windows now restarts into firmware setup.').waitFor({ timeout });
  await screenshot(page, 'bios-restart-requested');
  await opened.clearStatuses();
  await page.getByRole('button', { name: 'Rescan' }).click();
  await opened.statusShown('Scan complete (WMI)');
  assert.equal(opened.commands.filter((call) => call.cmd === 'reboot_to_bios').length, 1);
  const memory = page.getByRole('region', { name: 'Enable EXPO memory profile' });
  await memory.getByText('Verified after reboot').waitFor({ timeout });
  assert.match(await memory.textContent(), /Post-reboot: running 6000 MHz \(rated 6000 MHz \(G\.Skill part number F5-6000J3038F16G\)\)/);
  assert.equal(await page.getByText(/Post-reboot verification pending/).count(), 0);
  await screenshot(page, 'bios-after-reboot');
});

test('every page passes axe-core without serious or critical violations', { timeout }, async () => {
  await page.setViewportSize({ width: 1920, height: 1080 });
  const labels = await rail().getByRole('button').allTextContents();
  for (const label of labels) {
    await showPage(page, label);
    await page.locator(`main[data-page]`).waitFor();
    assert.deepEqual(await accessibilityViolations(page), [], label);
  }
  await showPage(page, 'Dashboard');
  await screenshot(page, 'dashboard-1920');
  await page.setViewportSize({ width: 1280, height: 860 });
});

test('the embedded front end goes out Brotli-compressed in under 60 KiB', { timeout }, async () => {
  const assets = await servedAssets(kelvra.url);
  assert.ok(assets.some(([path]) => path === '/index.html'));
  for (const [path, , encoding] of assets) assert.equal(encoding, 'br', path);
  const kib = assets.reduce((sum, [, bytes]) => sum + bytes, 0) / 1024;
  console.log(`e2e: embedded front end: ${assets.length} files, ${kib.toFixed(1)} KiB with Brotli`);
  assert.ok(kib < 60, `${kib.toFixed(1)} KiB`);
});

test('the capture sheet shows its six sample panels', { timeout }, async () => {
  const sheet = await kelvra.context.newPage();
  await sheet.goto(new URL('/capture.html', kelvra.url).href);
  assert.equal(await sheet.title(), 'Kelvra screenshot capture (dev)');
  const ids = await sheet.locator('section.capture-panel').evaluateAll((panels) =>
    panels.map((panel) => panel.id),
  );
  assert.deepEqual(ids, [
    'shot-dashboard',
    'shot-optimize',
    'shot-benchmark-live',
    'shot-benchmark',
    'shot-performance',
    'shot-diagnostics',
  ]);
  assert.equal(await sheet.locator('#shot-benchmark-live .live-bar').count(), 48);
  await screenshot(sheet, 'capture');
  await sheet.close();
});
