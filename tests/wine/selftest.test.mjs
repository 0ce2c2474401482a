// The Windows kelvra.exe's self-test under Wine, on the simulated tools put where Windows keeps
// the real ones (scripts/suites/wine prepares a prefix per profile and runs it). No row fails, and
// every row the Wine PC can test passes.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

const machineIndependentSkips = [
  'guidance-only',
  'not applicable on this hardware',
  'profile bundle',
  'ephemeral',
  'DNS change',
];

const runs = (process.env.KELVRA_WINE_SELFTESTS ?? '')
  .split(' ')
  .filter(Boolean)
  .map((entry) => entry.split('='));

test('the suite ran the self-test on the AMD + NVIDIA and the Intel profiles', () => {
  assert.deepEqual(runs.map(([profile]) => profile).sort(), ['amd-nvidia', 'intel-nvidia']);
});

for (const [profile, prefix] of runs) {
  test(`every self-test row passes under Wine on ${profile}`, () => {
    const reportFile = join(prefix, 'report.json');
    assert.ok(existsSync(reportFile), `no report from ${profile}`);
    const report = JSON.parse(readFileSync(reportFile, 'utf8'));
    const failed = report.rows.filter((r) => r.status === 'fail');
    assert.deepEqual(failed.map((r) => `${r.id}: ${r.detail}`), []);
    // A row is skipped only for what the entry is, never for what the Wine PC lacks (rights, CS2,
    // a power setting).
    const skippedForThePc = report.rows.filter(
      (r) => r.status === 'skip' && !machineIndependentSkips.some((reason) => r.detail.startsWith(reason)),
    );
    assert.deepEqual(skippedForThePc.map((r) => `${r.id}: ${r.detail}`), []);
    assert.equal(report.elevated, true);
    assert.ok(report.pass > 0);
    assert.equal(report.fail + report.priorityFail, 0);
    assert.match(readFileSync(join(prefix, 'report.md'), 'utf8'), /^# Kelvra self-test report \(v/);
    assert.equal(readFileSync(join(prefix, 'selftest.status'), 'utf8').trim(), '0');
  });
}
