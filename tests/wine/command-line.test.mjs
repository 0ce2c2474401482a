// The command line of the installed kelvra.exe under Wine, as a fleet tool runs it on a fresh PC
// (scripts/suites/wine runs the steps on the Intel profile, each one's standard output through a
// pipe): the exit codes of an apply, check and revert of the competitive profile, and the text
// reaching the pipe in UTF-8.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

const prefix = process.env.KELVRA_WINE_INSTALLED;
const folder = prefix && join(prefix, 'command-line');

// A step's exit code as Windows reported it and the bytes it wrote to the pipe.
function step(name) {
  return {
    status: Number(readFileSync(join(folder, `${name}.status`), 'utf8').trim()),
    bytes: readFileSync(join(folder, `${name}.out`)),
    get text() {
      return new TextDecoder('utf-8', { fatal: true }).decode(this.bytes).replaceAll('\r\n', '\n');
    },
  };
}

test('apply, check and revert the competitive profile with the installed kelvra.exe', () => {
  const fresh = step('check-fresh');
  assert.equal(fresh.status, 1, fresh.text);
  assert.match(fresh.text, /^\w+: drifted$/m);

  const applied = step('apply');
  assert.ok([0, 3010].includes(applied.status), `${applied.status}: ${applied.text}`);
  assert.match(applied.text, /^competitive: [1-9]\d* applied, 0 failed, \d+ tweaks in all/m);
  assert.equal(applied.status === 3010, applied.text.includes('; restart to finish'));

  const inEffect = step('check-applied');
  assert.equal(inEffect.status, 0, inEffect.text);
  assert.match(inEffect.text, /^competitive: (\d+) of \1 tweaks in effect, 0 drifted/m);

  const again = step('apply-again');
  assert.equal(again.status, 0, again.text);
  assert.match(again.text, /^competitive: nothing changed, no tweak was off$/m);

  const reverted = step('revert-all');
  assert.equal(reverted.status, 0, reverted.text);
  assert.match(reverted.text, /^Reverted \d+ backup sessions$/m);

  const drifted = step('check-reverted');
  assert.equal(drifted.status, 1, drifted.text);
  assert.deepEqual(drifted.text.match(/^\w+: drifted$/gm), fresh.text.match(/^\w+: drifted$/gm));
});

test('the text kelvra.exe writes reaches the pipe it was started with, in UTF-8', () => {
  // The profile file names its profile "Турнир — LAN ✓"; the check's summary line starts with it.
  const check = step('check-file');
  assert.equal(check.status, 1, check.text);
  assert.ok(check.bytes.includes(Buffer.from('Турнир — LAN ✓: 0 of 1 tweaks in effect', 'utf8')));
  assert.match(check.text, /^game_bar_off: drifted\nТурнир — LAN ✓: 0 of 1 tweaks in effect/m);
  const json = step('status-json');
  assert.equal(json.status, 0);
  const status = JSON.parse(json.text);
  assert.ok(status.tweaks.length > 0);
  assert.match(status.report.cpu.model, /Intel/);
});
