// "Revert all" across restarts: the real Kelvra changes a fresh simulated PC through its bridge,
// is restarted (or killed in the middle of a profile apply), and the next Kelvra's "Revert all"
// leaves no difference from the machine as it was, as `kelvra-sim diff` reads it.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { request } from 'node:http';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { freshMachine, kelvraExecutable, timeout } from '../e2e/kelvra.mjs';

const profiles = ['amd-nvidia', 'intel-nvidia', 'amd-radeon', 'no-steam', 'server-hyperv', 'standard-user'];
const killTrials = 20;
const seed = 25;

// A small seeded generator (mulberry32), so a failing trial can be run again as it was.
function seededRandom(start) {
  let state = start >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// A simulated PC and a data directory of their own, and the environment that points at them.
function machine(profile) {
  const pc = freshMachine(profile, 'kelvra-revert-');
  return { ...pc, dataFolder: join(pc.home, 'data', 'Kelvra') };
}

function post(port, path, body, key) {
  const text = JSON.stringify(body);
  const headers = {
    Host: `127.0.0.1:${port}`,
    Origin: `http://127.0.0.1:${port}`,
    'Content-Type': 'application/json',
    'Content-Length': Buffer.byteLength(text),
    ...(key ? { Authorization: `Bearer ${key}` } : {}),
  };
  return new Promise((resolve, reject) => {
    const sent = request({ host: '127.0.0.1', port, path, method: 'POST', headers }, (response) => {
      let reply = '';
      response.setEncoding('utf8');
      response.on('data', (chunk) => (reply += chunk));
      response.on('end', () => resolve(JSON.parse(reply)));
    });
    sent.on('error', reject);
    sent.end(text);
  });
}

// Starts Kelvra in a process group of its own (the tools it runs belong to it) and answers its
// bridge: invoke(cmd, args) resolves with the reply's value and rejects with its error.
async function startKelvra(env) {
  const kelvra = spawn(kelvraExecutable, [], { env, detached: true, stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = once(kelvra, 'exit');
  const url = await new Promise((resolve, reject) => {
    kelvra.once('exit', (code) => reject(new Error(`kelvra exited with ${code} before its URL`)));
    createInterface({ input: kelvra.stdout }).on('line', (line) => {
      const match = /^Kelvra: http:\/\/127\.0\.0\.1:(\d+)\/#launch=([0-9a-f]{64})$/.exec(line);
      if (match) resolve({ port: Number(match[1]), launch: match[2] });
    });
  });
  const { session } = await post(url.port, '/api/session', { launch: url.launch });
  return {
    async invoke(cmd, args = {}) {
      const reply = await post(url.port, '/api/invoke', { cmd, args }, session);
      if ('error' in reply) throw new Error(`${cmd}: ${reply.error}`);
      return reply.ok;
    },
    // A crash: Kelvra and every tool it started end at once.
    async kill() {
      if (kelvra.exitCode === null && kelvra.signalCode === null) process.kill(-kelvra.pid, 'SIGKILL');
      await exited;
    },
    async stop() {
      if (kelvra.exitCode === null && kelvra.signalCode === null) kelvra.kill();
      await exited;
    },
  };
}

// Every document in the data directory reads as whole JSON.
function assertDocumentsWhole(dataFolder) {
  for (const name of ['undo_journal.json', 'backups.json']) {
    const path = join(dataFolder, name);
    if (existsSync(path)) assert.doesNotThrow(() => JSON.parse(readFileSync(path, 'utf8')), name);
  }
}

async function revertAllAndCompare(pc) {
  const kelvra = await startKelvra(pc.env);
  try {
    await kelvra.invoke('revert_all_tweaks');
    const summary = await kelvra.invoke('get_revert_summary');
    const diff = pc.diff();
    assert.equal(diff.status, 0, `differences after Revert all:\n${diff.stdout}${diff.stderr}`);
    return summary;
  } finally {
    await kelvra.stop();
  }
}

let applyMillis = 2000;
let killReport = null;

for (const profile of profiles) {
  test(`Revert all after a restart puts back everything Kelvra changed on ${profile}`, { timeout }, async () => {
    const pc = machine(profile);
    try {
      const kelvra = await startKelvra(pc.env);
      try {
        const report = await kelvra.invoke('scan_hardware');
        if (profile === 'amd-nvidia') killReport = report;
        const started = performance.now();
        await kelvra.invoke('apply_optimization_profile', { profile: 'competitive', report });
        if (profile === 'amd-nvidia') applyMillis = performance.now() - started;
        for (const other of ['balanced', 'restoreDefaults']) {
          await kelvra.invoke('apply_optimization_profile', { profile: other, report });
        }
        for (const row of await kelvra.invoke('get_tweak_catalog', { report })) {
          if (row.definition.guidanceOnly || row.enabled) continue;
          await kelvra.invoke('toggle_tweak_cmd', { tweakId: row.definition.id, enable: true, report }).catch(() => {});
        }
        await kelvra.invoke('apply_gpu_boost', { watts: 1000 }).catch(() => {});
        // A standard user may not write the executable's priority key: that refusal changes nothing.
        await kelvra
          .invoke('configure_game_watcher', {
            config: { enabled: true, processNames: ['cs2.exe'], usePerformanceCoresOnly: true, priorityClass: 'high' },
          })
          .catch((error) => assert.equal(profile, 'standard-user', String(error)));
        assert.equal(pc.diff().status, 1, 'Kelvra changed nothing');
      } finally {
        await kelvra.stop();
      }
      const summary = await revertAllAndCompare(pc);
      assert.ok(summary.restored.length > 0);
    } finally {
      pc.remove();
    }
  });
}

test(`Revert all after Kelvra was killed in the middle of a profile apply (${killTrials} trials, seed ${seed})`, { timeout: timeout * 4 }, async () => {
  assert.ok(killReport, 'the amd-nvidia scan ran first');
  const random = seededRandom(seed);
  const pc = machine('amd-nvidia');
  try {
    for (let trial = 0; trial < killTrials; ++trial) {
      const delay = Math.floor(random() * applyMillis);
      const kelvra = await startKelvra(pc.env);
      const applying = kelvra
        .invoke('apply_optimization_profile', { profile: 'competitive', report: killReport })
        .catch(() => {});
      await new Promise((resolve) => setTimeout(resolve, delay));
      await kelvra.kill();
      await applying;
      assertDocumentsWhole(pc.dataFolder);
      const summary = await revertAllAndCompare(pc);
      assert.deepEqual(summary.failed, [], `trial ${trial}, killed after ${delay} ms`);
    }
  } finally {
    pc.remove();
  }
});

// `kelvra --revert-all`, as the uninstaller runs it, on the simulated PC of `pc`.
function revertAllProcess(pc) {
  return new Promise((resolve, reject) => {
    const child = spawn(kelvraExecutable, ['--revert-all'], { env: pc.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (chunk) => (stdout += chunk));
    child.stderr.on('data', (chunk) => (stderr += chunk));
    child.on('error', reject);
    child.on('exit', (status) => resolve({ status, stdout, stderr }));
  });
}

function setElevated(pc, elevated) {
  const file = join(pc.env.KELVRA_SIM_HOME, 'machine.json');
  const state = JSON.parse(readFileSync(file, 'utf8'));
  state.elevated = elevated;
  writeFileSync(file, JSON.stringify(state));
}

test('--revert-all exits non-zero and names what it could not restore; a later run finishes', { timeout }, async () => {
  const pc = machine('amd-nvidia');
  try {
    const kelvra = await startKelvra(pc.env);
    try {
      const report = await kelvra.invoke('scan_hardware');
      for (const tweakId of ['net_dns_cloudflare', 'game_bar_off']) {
        await kelvra.invoke('toggle_tweak_cmd', { tweakId, enable: true, report });
      }
    } finally {
      await kelvra.stop();
    }
    setElevated(pc, false);
    const refused = await revertAllProcess(pc);
    assert.equal(refused.status, 1, refused.stdout + refused.stderr);
    assert.match(refused.stderr, /^ {2}the DNS servers of adapter \d+: .+$/m);
    assert.doesNotMatch(refused.stderr, /GameBarEnabled/);
    setElevated(pc, true);
    const finished = await revertAllProcess(pc);
    assert.equal(finished.status, 0, finished.stdout + finished.stderr);
    const diff = pc.diff();
    assert.equal(diff.status, 0, diff.stdout);
  } finally {
    pc.remove();
  }
});

test('a second window-mode Kelvra says the first is running and starts no bridge', { timeout }, async () => {
  const pc = machine('amd-nvidia');
  try {
    const first = await startKelvra(pc.env);
    try {
      const second = spawnSync(kelvraExecutable, [], { env: pc.env, encoding: 'utf8', timeout });
      assert.equal(second.status, 1, second.stdout + second.stderr);
      assert.doesNotMatch(second.stdout, /#launch=/);
      assert.match(second.stderr, /Kelvra is already running/);
      assert.ok(await first.invoke('get_revert_summary') !== undefined);
    } finally {
      await first.stop();
    }
  } finally {
    pc.remove();
  }
});

// The uninstaller's Revert all beside a running Kelvra that keeps turning two TCP settings off:
// one Kelvra changes the machine at a time, so no record is lost between the two (a change left
// without one, or saved with Kelvra's own value as the state before) and a last Revert all leaves
// nothing changed.
test('Revert all in another process beside a running Kelvra loses no record', { timeout: timeout * 2 }, async () => {
  const pc = machine('amd-nvidia');
  try {
    const kelvra = await startKelvra(pc.env);
    try {
      const report = await kelvra.invoke('scan_hardware');
      let toggling = true;
      const toggles = (async () => {
        while (toggling) {
          for (const tweakId of ['net_tcp_ecn_off', 'net_tcp_timestamps_off']) {
            await kelvra.invoke('toggle_tweak_cmd', { tweakId, enable: true, report });
          }
        }
      })();
      try {
        for (let run = 0; run < 6; ++run) {
          const reverted = await revertAllProcess(pc);
          assert.equal(reverted.status, 0, reverted.stdout + reverted.stderr);
        }
      } finally {
        toggling = false;
        await toggles;
      }
    } finally {
      await kelvra.stop();
    }
    const last = await revertAllProcess(pc);
    assert.equal(last.status, 0, last.stdout + last.stderr);
    const diff = pc.diff();
    assert.equal(diff.status, 0, `differences after Revert all:\n${diff.stdout}${diff.stderr}`);
  } finally {
    pc.remove();
  }
});
