// The command line of the real Kelvra on a fresh simulated PC of every profile: the exit codes a
// fleet tool reads through a whole apply, check and revert, a profile file that fails its check,
// and two runs at once.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { freshMachine, kelvraExecutable } from '../e2e/kelvra.mjs';

const profiles = ['amd-nvidia', 'intel-nvidia', 'amd-radeon', 'no-steam', 'server-hyperv', 'standard-user'];
// Every run scans the simulated PC, dozens of tool processes; generous for a loaded machine.
const timeout = 600_000;

// A fresh simulated PC and data directory, and runs of Kelvra and kelvra-sim against them.
function machine(profile) {
  const pc = freshMachine(profile, 'kelvra-cli-');
  const { home, env } = pc;
  return {
    ...pc,
    kelvra: (...args) => spawnSync(kelvraExecutable, args, { env, encoding: 'utf8', timeout }),
    start: (...args) => {
      const child = spawn(kelvraExecutable, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
      let out = '';
      child.stdout.setEncoding('utf8').on('data', (chunk) => (out += chunk));
      return once(child, 'exit').then(([status]) => ({ status, stdout: out }));
    },
    sessions: () => {
      try {
        return JSON.parse(readFileSync(join(home, 'data', 'Kelvra', 'backups.json'), 'utf8')).sessions;
      } catch {
        return [];
      }
    },
  };
}

const done = (status) => status === 0 || status === 3010;

for (const profile of profiles) {
  test(`apply, check and revert the competitive profile on ${profile}`, { timeout }, () => {
    const pc = machine(profile);
    try {
      assert.equal(pc.kelvra('--check-profile', 'competitive').status, 1);
      const applied = pc.kelvra('--apply-profile', 'competitive');
      if (profile === 'standard-user') {
        assert.equal(applied.status, 2, applied.stdout);
        assert.match(applied.stderr, /Administrator rights are needed/);
        assert.equal(pc.diff().status, 0, 'nothing changed without the rights');
        return;
      }
      if (profile === 'server-hyperv') {
        // The virtual machine's power schemes lack the settings of the power tweaks: those fail
        // as on the page, the rest applies, and the check names exactly what did not take.
        assert.equal(applied.status, 1, applied.stdout);
        const failed = [...applied.stdout.matchAll(/^(\w+): failed, (.*)$/gm)];
        assert.ok(failed.length > 0);
        for (const [, , reason] of failed) assert.match(reason, /^Power\w+ failed: /);
        const check = pc.kelvra('--check-profile', 'competitive', '--json');
        assert.equal(check.status, 1);
        const failedIds = failed.map(([, id]) => id);
        for (const id of JSON.parse(check.stdout).drifted) assert.ok(failedIds.includes(id), id);
        assert.equal(pc.kelvra('--revert-all').status, 0);
        return;
      }
      assert.ok(done(applied.status), `${applied.status}: ${applied.stdout}${applied.stderr}`);
      assert.match(applied.stdout, /^competitive: \d+ applied, 0 failed/m);

      const check = pc.kelvra('--check-profile', 'competitive', '--json');
      assert.equal(check.status, 0, check.stdout);
      assert.deepEqual(JSON.parse(check.stdout).drifted, []);

      const again = pc.kelvra('--apply-profile', 'competitive');
      assert.equal(again.status, 0, again.stdout);
      assert.match(again.stdout, /^competitive: nothing changed/m);
      assert.equal(pc.sessions().length, 1);

      assert.equal(pc.kelvra('--revert-all').status, 0);
      assert.equal(pc.kelvra('--check-profile', 'competitive').status, 1);
    } finally {
      pc.remove();
    }
  });
}

// Run as LocalSystem, as Intune and Configuration Manager run a script: the system account's HKCU
// is no user's, so the per-user tweaks go to each user profile (Player signed in, Coach not, his
// hive loaded from his NTUSER.DAT) and to the default profile, and never to SYSTEM's own hive.
const userHives = {
  Player: 'hkcu',
  Coach: 'file\\c:\\users\\coach\\ntuser.dat',
  Default: 'file\\c:\\users\\default\\ntuser.dat',
};
const systemHive = 'hku\\s-1-5-18';
const fseValue = 'system\\gameconfigstore\\gamedvr_fsebehaviormode';

function asSystem(pc) {
  const env = { ...pc.env, KELVRA_SIM_ACCOUNT: 'SYSTEM' };
  return (...args) => spawnSync(kelvraExecutable, args, { env, encoding: 'utf8', timeout });
}

function registryNow(pc) {
  const file = join(pc.home, 'now.json');
  assert.equal(pc.sim('snapshot', file).status, 0);
  return JSON.parse(readFileSync(file, 'utf8')).registry;
}

function machineState(pc) {
  return JSON.parse(readFileSync(join(pc.home, 'sim', 'machine.json'), 'utf8'));
}

test('run as SYSTEM, per-user tweaks reach every user profile and the default one', { timeout }, () => {
  const pc = machine('amd-nvidia');
  const kelvra = asSystem(pc);
  try {
    const fresh = kelvra('--check-profile', 'competitive');
    assert.equal(fresh.status, 1, fresh.stdout);
    for (const user of Object.keys(userHives)) {
      assert.match(fresh.stdout, new RegExp(`^game_bar_off \\(${user}\\): drifted$`, 'm'));
    }

    const applied = kelvra('--apply-profile', 'competitive');
    assert.ok(done(applied.status), `${applied.status}: ${applied.stdout}${applied.stderr}`);
    const registry = registryNow(pc);
    for (const [user, hive] of Object.entries(userHives)) {
      assert.equal(registry[`${hive}\\${fseValue}`].hex, '02000000', user);
    }
    assert.equal(registry[`${systemHive}\\${fseValue}`].hex, '00000000', "SYSTEM's own hive");
    assert.deepEqual(machineState(pc).hiveMounts ?? {}, {}, 'every hive loaded is unloaded');

    const journal = JSON.parse(readFileSync(join(pc.home, 'data', 'Kelvra', 'undo_journal.json'), 'utf8'));
    const hives = new Set(journal.records.filter((r) => r.kind === 'registry').map((r) => r.before.hive));
    assert.ok(hives.has('HKU\\S-1-5-21-3623811015-3361044348-30300820-1002'), [...hives].join());
    assert.ok(hives.has('HKU\\Default'), [...hives].join());

    const check = kelvra('--check-profile', 'competitive', '--json');
    assert.equal(check.status, 0, check.stdout);
    const readings = JSON.parse(check.stdout).users.filter((u) => u.tweakId === 'game_bar_off');
    assert.deepEqual(readings.map((u) => [u.user, u.detected]), [
      ['Player', 'on'], ['Coach', 'on'], ['Default', 'on'],
    ]);
    assert.equal(pc.kelvra('--check-profile', 'competitive').status, 0, "the signed-in user's run agrees");

    assert.equal(kelvra('--revert-all').status, 0);
    const diff = pc.diff();
    assert.equal(diff.status, 0, diff.stdout);
  } finally {
    pc.remove();
  }
});

test('run as SYSTEM, a user profile that cannot be reached is named and nothing goes to SYSTEM', { timeout }, () => {
  const pc = machine('amd-nvidia');
  const kelvra = asSystem(pc);
  try {
    const file = join(pc.home, 'sim', 'machine.json');
    const state = machineState(pc);
    delete state.registry['FILE\\C:\\USERS\\COACH\\NTUSER.DAT'];
    writeFileSync(file, JSON.stringify(state));

    const applied = kelvra('--apply-profile', 'competitive');
    assert.equal(applied.status, 1, applied.stdout);
    assert.match(
      applied.stdout,
      /^game_bar_off: failed, Not every user profile was changed: Coach: The hive C:\\Users\\Coach\\NTUSER\.DAT could not be loaded: The system cannot find the file specified\.$/m,
    );
    const registry = registryNow(pc);
    assert.equal(registry[`${userHives.Player}\\${fseValue}`].hex, '02000000');
    assert.equal(registry[`${userHives.Default}\\${fseValue}`].hex, '02000000');
    assert.equal(registry[`${systemHive}\\${fseValue}`].hex, '00000000');

    const check = kelvra('--check-profile', 'competitive');
    assert.match(check.stdout, /^game_bar_off \(Coach\): state unknown, The hive C:\\Users\\Coach\\NTUSER\.DAT could not be loaded/m);
    assert.match(check.stdout, /^game_bar_off \(Player\): in effect$/m);
  } finally {
    pc.remove();
  }
});

test('a malformed profile file changes nothing and names its fault', { timeout }, () => {
  const pc = machine('amd-nvidia');
  try {
    const file = join(pc.home, 'lan.json');
    writeFileSync(
      file,
      '{\n  "id": "x",\n  "name": "lan",\n  "tweakIds": ["game_bar_off", "game_bar_off"],\n' +
        '  "createdAt": "",\n  "updatedAt": ""\n}\n',
    );
    const applied = pc.kelvra('--apply-profile', file);
    assert.equal(applied.status, 2);
    assert.match(applied.stderr, /line 4: tweak id "game_bar_off" listed twice at `tweakIds\[1\]`/);
    assert.equal(pc.diff().status, 0, pc.diff().stdout);
    assert.equal(pc.sessions().length, 0);
  } finally {
    pc.remove();
  }
});

test('two runs at once do not interleave: the second finds the work done', { timeout }, async () => {
  const pc = machine('amd-nvidia');
  try {
    const runs = await Promise.all([
      pc.start('--apply-profile', 'competitive', '--json'),
      pc.start('--apply-profile', 'competitive', '--json'),
    ]);
    for (const run of runs) assert.ok(done(run.status), run.stdout);
    const changed = runs.map((run) => JSON.parse(run.stdout).changed).sort();
    assert.deepEqual(changed, [false, true]);
    assert.equal(pc.sessions().length, 1);
  } finally {
    pc.remove();
  }
});

test('the status document carries the scan and every catalog row', { timeout }, () => {
  const pc = machine('amd-nvidia');
  try {
    const status = pc.kelvra('--status', '--json');
    assert.equal(status.status, 0, status.stderr);
    const document = JSON.parse(status.stdout);
    assert.ok(document.report.performanceScore > 0);
    assert.ok(document.tweaks.length > 0);
    for (const row of document.tweaks) {
      assert.deepEqual(Object.keys(row), ['definition', 'state', 'detected', 'enabled']);
    }
  } finally {
    pc.remove();
  }
});

test('an unknown switch is an error with the usage line', () => {
  const run = spawnSync(kelvraExecutable, ['--aply-profile', 'competitive'], { encoding: 'utf8' });
  assert.equal(run.status, 2);
  assert.match(run.stderr, /unknown argument "--aply-profile"\nUsage: kelvra /);
  assert.equal(run.stdout, '');
});
