// The real program's self-test on a fresh simulated PC of every shipped profile in English, and of
// two profiles in every other display language the simulated PC speaks, with the mock benchmark;
// each run has its own simulated PC and data directory.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('../..', import.meta.url));
const kelvra = process.env.KELVRA_EXE ?? join(root, 'build/debug/src/app/kelvra');
const profiles = readdirSync(join(root, 'src/sim/profiles'))
  .filter((name) => name.endsWith('.json'))
  .map((name) => name.slice(0, -'.json'.length))
  .sort();

const otherLanguages = ['de-DE', 'fr-FR', 'ru-RU', 'zh-CN'];
const runs = [
  ...profiles.map((profile) => ({ profile, language: 'en-US' })),
  ...['amd-nvidia', 'intel-nvidia'].flatMap((profile) =>
    otherLanguages.map((language) => ({ profile, language })),
  ),
];

function runSelftest(home, profile, language) {
  return new Promise((resolve, reject) => {
    const child = spawn(kelvra, ['--selftest', '--report', join(home, 'out', 'selftest.md')], {
      env: {
        ...process.env,
        KELVRA_MOCK_BENCH: '1',
        KELVRA_SIM_PROFILE: profile,
        KELVRA_SIM_LANGUAGE: language,
        KELVRA_SIM_HOME: join(home, 'sim'),
        XDG_DATA_HOME: join(home, 'data'),
      },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    let stderr = '';
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('exit', (code) => resolve({ code, stderr }));
  });
}

const row = (report, id) => report.rows.find((r) => r.id === id);

// What each machine allows beyond "nothing fails".
const expectations = {
  'standard-user': (report) => {
    assert.equal(report.elevated, false);
    assert.equal(report.pass, 0);
    assert.ok(report.rows.some((r) => r.detail === 'not elevated'));
  },
  'server-hyperv': (report) => {
    assert.equal(
      row(report, 'power_ultimate').detail,
      'Ultimate Performance plan not exposed on Windows Server CI hosts',
    );
    assert.equal(row(report, 'timer_resolution').detail, '1 ms timer not reliable on Hyper-V guests');
    assert.equal(
      row(report, 'power_min_processor_100').detail,
      'active power scheme lacks minimum processor state (common on Server/Hyper-V)',
    );
  },
};
const elevatedExpectation = (report) => {
  assert.equal(report.elevated, true);
  assert.ok(report.pass > 0);
};

// Each profile's rows in English, which every other language must give alike.
const englishRows = new Map();
const rowsOf = (report) => report.rows.map((r) => `${r.id}: ${r.status}`);

test('the self-test on every shipped simulated PC', { concurrency: 2, timeout: 1_800_000 }, async (t) => {
  // English first: the other languages compare their rows with it.
  const waves = [
    runs.filter((run) => run.language === 'en-US'),
    runs.filter((run) => run.language !== 'en-US'),
  ];
  for (const wave of waves) {
    await Promise.all(
      wave.map(({ profile, language }) =>
        t.test(`${profile} ${language}`, async () => {
          const home = mkdtempSync(join(tmpdir(), 'kelvra-selftest-'));
          try {
            const { code, stderr } = await runSelftest(home, profile, language);
            const report = JSON.parse(readFileSync(join(home, 'out', 'selftest.json'), 'utf8'));
            const markdown = readFileSync(join(home, 'out', 'selftest.md'), 'utf8');
            const failed = report.rows.filter((r) => r.status === 'fail');
            assert.deepEqual(failed.map((r) => `${r.id}: ${r.detail}`), []);
            assert.equal(code, 0, stderr);
            assert.equal(report.fail + report.priorityFail, 0);
            assert.match(markdown, /^# Kelvra self-test report \(v0\.5\.0\)\n/);
            // The mock switch is set, so the pipeline was checked and the report says so.
            assert.match(markdown, /\n- \*\*Mock benchmark pipeline:\*\* PASS \(multi-run mock aggregation\)\n/);
            (expectations[profile] ?? elevatedExpectation)(report);
            if (language === 'en-US') {
              englishRows.set(profile, rowsOf(report));
            } else {
              assert.deepEqual(rowsOf(report), englishRows.get(profile));
            }
          } finally {
            rmSync(home, { recursive: true, force: true });
          }
        }),
      ),
    );
  }
});
