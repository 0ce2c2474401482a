// Starts the real Kelvra on a fresh simulated PC and drives its page in Debian's Chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const { chromium } = createRequire(join(root, 'ui/package.json'))('playwright-core');
const kelvraExecutable = process.env.KELVRA_EXE ?? join(root, 'build/debug/src/app/kelvra');
const timeout = 90_000;

let home;
let kelvra;
let launchUrl;
let context;

// Resolves with the launch URL printed on Kelvra's standard output.
function startKelvra() {
  kelvra = spawn(kelvraExecutable, [], {
    env: {
      ...process.env,
      KELVRA_SIM_HOME: join(home, 'sim'),
      XDG_DATA_HOME: join(home, 'data'),
      KELVRA_NO_WINDOW: '1',
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  return new Promise((resolve, reject) => {
    kelvra.once('exit', (code) => reject(new Error(`kelvra exited with ${code} before its URL`)));
    createInterface({ input: kelvra.stdout }).on('line', (line) => {
      const match = /^Kelvra: (http:\/\/127\.0\.0\.1:\d+\/#launch=[0-9a-f]{64})$/.exec(line);
      if (match) resolve(match[1]);
    });
  });
}

before(async () => {
  home = mkdtempSync(join(tmpdir(), 'kelvra-e2e-'));
  launchUrl = await startKelvra();
  context = await chromium.launchPersistentContext(join(home, 'browser'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
});

after(async () => {
  await context?.close();
  kelvra?.kill();
  if (home) rmSync(home, { recursive: true, force: true });
});

test('the page opens at the launch URL and shows the header, the badge and the finished scan', { timeout }, async () => {
  const page = await context.newPage();
  await page.goto(launchUrl);
  assert.equal(await page.title(), 'Kelvra — Competitive PC Optimizer');
  const header = page.locator('header');
  await header.getByText('Scan complete (WMI)').waitFor({ timeout });
  assert.equal(await header.locator('.brand-label').textContent(), 'Kelvra');
  assert.equal(await header.locator('h1').textContent(), 'Competitive PC optimizer');
  assert.equal(await header.locator('.badge').textContent(), 'Administrator');
  assert.equal(await header.getByRole('button', { name: 'Rescan' }).isEnabled(), true);
  assert.ok(!page.url().includes('#launch'), 'the launch code stays in the address bar');
});

test('the capture sheet shows its six sample panels', { timeout }, async () => {
  const page = await context.newPage();
  await page.goto(new URL('/capture.html', launchUrl).href);
  const ids = await page.locator('section.capture-panel').evaluateAll((panels) =>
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
  assert.equal(await page.locator('#shot-benchmark-live .live-bar').count(), 48);
});
