// The Windows kelvra.exe's self-test under Wine, on the simulated tools put where Windows keeps
// the real ones (scripts/suites/wine prepares a prefix per profile and runs it). Every row passes.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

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
    const notPassed = report.rows.filter((r) => r.status !== 'pass');
    assert.deepEqual(notPassed.map((r) => `${r.id}: ${r.status}: ${r.detail}`), []);
    assert.equal(report.elevated, true);
    assert.ok(report.pass > 0);
    assert.equal(report.fail + report.priorityFail, 0);
    assert.match(readFileSync(join(prefix, 'report.md'), 'utf8'), /^# Kelvra self-test report \(v/);
    assert.equal(readFileSync(join(prefix, 'selftest.status'), 'utf8').trim(), '0');
  });
}
