// A standard user's Kelvra: declining the administrator prompt answers on the page, and a page
// whose session has ended (a reused launch address, a bare address) says what to do. On one
// Kelvra and one fresh simulated PC whose user declines the consent prompt.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { accessibilityViolations, openKelvra, screenshot, startKelvra, timeout } from './kelvra.mjs';

let kelvra;
let opened;
let page;

before(async () => {
  kelvra = await startKelvra({ profile: 'standard-user' });
  opened = await openKelvra(kelvra);
  page = opened.page;
});

after(async () => {
  await kelvra?.stop();
});

test('a declined administrator prompt says so in an alert that stays until dismissed', { timeout }, async () => {
  const header = page.locator('header');
  await header.getByText('Standard user').waitFor({ timeout });
  await header.getByRole('button', { name: 'Run as administrator' }).click();
  const alert = page.locator('.toast[role="alert"]');
  await alert.waitFor({ timeout });
  assert.equal(
    await alert.locator('.toast-text').textContent(),
    'Still a standard user: the administrator prompt was declined. Tweaks that need administrator rights stay unavailable.',
  );
  await alert.getByText('Details').click();
  assert.equal(await alert.locator('pre').textContent(), 'ShellExecute runas failed (code 5)');
  await screenshot(page, 'elevation-declined');
  await alert.getByRole('button', { name: 'Dismiss' }).click();
  await alert.waitFor({ state: 'detached' });
  assert.equal(await page.locator('.toast').textContent(), '');
});

test('a reused launch address and a bare address show the full-page explanation', { timeout }, async () => {
  for (const [name, address] of [
    ['session-reused', kelvra.url],
    ['session-bare', new URL('/', kelvra.url).href],
  ]) {
    const other = await kelvra.context.newPage();
    await other.goto(address);
    const ended = other.getByTestId('session-ended');
    await ended.waitFor({ timeout });
    assert.equal(
      await ended.getByRole('heading', { level: 1 }).textContent(),
      'This Kelvra page is no longer connected',
    );
    assert.deepEqual(await ended.locator('li').allTextContents(), [
      'Close this browser tab.',
      'If a Kelvra window is still open, carry on there.',
      'Otherwise start Kelvra again: it opens a fresh window of its own.',
    ]);
    assert.match(await ended.locator('p.muted').textContent(), /^Reason: (Session refused|No session)/);
    assert.equal(await other.locator('header').count(), 0, name);
    await screenshot(other, name);
    assert.deepEqual(await accessibilityViolations(other), [], name);
    await other.close();
  }
});
