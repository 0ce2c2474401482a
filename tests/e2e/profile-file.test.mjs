// A custom profile's Export and Import as a file on the Optimize page: the exported file is the one
// the command line reads, and a file that breaks a rule is refused with its line and field and
// saves nothing. On one Kelvra and one fresh default simulated PC.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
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

const lanNight = {
  id: '5f0c3c52-8d2f-4a43-9d8e-2f7a1c0b9e11',
  name: 'LAN night',
  tweakIds: ['mouse_accel_off', 'game_bar_off'],
  createdAt: '2026-01-02T10:00:00+00:00',
  updatedAt: '2026-01-02T10:00:00+00:00',
};

let kelvra;
let page;

before(async () => {
  kelvra = await startKelvra({
    documents: { 'custom_profiles.json': { profiles: [lanNight] } },
  });
  ({ page } = await openKelvra(kelvra));
  await waitForStatus(page, 'Scan complete');
  await showPage(page, 'Optimize');
});

after(async () => {
  await kelvra?.stop();
});

const profiles = () => page.getByRole('region', { name: 'Custom profiles' });
const storedProfiles = () =>
  JSON.parse(readFileSync(join(kelvra.dataFolder, 'custom_profiles.json'), 'utf8')).profiles;

// Picks `path` in the file chooser that the Import button opens.
async function importFile(path) {
  const chooser = page.waitForEvent('filechooser', { timeout });
  await profiles().getByRole('button', { name: 'Import', exact: true }).click();
  await (await chooser).setFiles(path);
}

test('Export downloads the profile file, a broken file is refused, and Import brings it back', { timeout }, async () => {
  const row = profiles().locator('[data-profile="LAN night"]');
  await row.waitFor({ timeout });
  assert.equal(await row.textContent(), 'LAN night 2 tweaksExport');
  assert.deepEqual(await accessibilityViolations(page), []);

  const download = page.waitForEvent('download', { timeout });
  await row.getByRole('button', { name: 'Export', exact: true }).click();
  const exported = await download;
  assert.equal(exported.suggestedFilename(), 'LAN night.json');
  const text = readFileSync(await exported.path(), 'utf8');
  // The format --export-profile writes: the record alone, pretty-printed, one line break at the end.
  assert.equal(text, `${JSON.stringify(lanNight, null, 2)}\n`);

  const broken = join(kelvra.dataFolder, '..', 'broken.json');
  writeFileSync(broken, text.replace('"game_bar_off"', '"no_such_tweak"'));
  const before = readFileSync(join(kelvra.dataFolder, 'custom_profiles.json'), 'utf8');
  await importFile(broken);
  const outcome = page.getByTestId('outcome-title');
  await outcome.filter({ hasText: 'broken.json was not imported' }).waitFor({ timeout });
  assert.equal(
    await outcome.textContent(),
    'broken.json was not imported: Profile file refused: line 6: unknown tweak id "no_such_tweak" at `tweakIds[1]`',
  );
  assert.equal(readFileSync(join(kelvra.dataFolder, 'custom_profiles.json'), 'utf8'), before);
  await screenshot(page, 'profile-import-refused');

  assert.deepEqual(await invokeAsPage(page, 'delete_custom_profile', { profileId: lanNight.id }), {
    ok: null,
  });
  const file = join(kelvra.dataFolder, '..', 'LAN night.json');
  writeFileSync(file, text);
  await importFile(file);
  await outcome.filter({ hasText: 'Imported profile “LAN night” with 2 tweaks' }).waitFor({ timeout });
  const [imported] = storedProfiles();
  assert.equal(storedProfiles().length, 1);
  assert.equal(imported.name, lanNight.name);
  assert.deepEqual(imported.tweakIds, lanNight.tweakIds);
  await row.waitFor({ timeout });
  assert.equal(await row.textContent(), 'LAN night 2 tweaksExport');
  await screenshot(page, 'profile-imported');
});
