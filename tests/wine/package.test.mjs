// What the installer put on the Wine PC and what the uninstaller left there, and the resources
// the Windows kelvra.exe carries (scripts/suites/wine installs, runs and uninstalls it).
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

const prefix = process.env.KELVRA_WINE_INSTALLED;
const exe = process.env.KELVRA_WINE_EXE;
const version = readFileSync(new URL('../../CMakeLists.txt', import.meta.url), 'utf8').match(
  /project\(kelvra VERSION ([0-9.]+)/,
)[1];
const driveC = prefix && join(prefix, 'drive_c');

test('the installer put the program, its uninstaller and an Installed apps entry in place', () => {
  assert.deepEqual(
    readFileSync(join(prefix, 'installed-files.txt'), 'utf8').trim().split('\n').sort(),
    ['kelvra.exe', 'uninstall.exe'],
  );
  const entry = readFileSync(join(prefix, 'installed-entry.txt'), 'utf8');
  assert.match(entry, /^"DisplayName"="Kelvra"$/m);
  assert.match(entry, new RegExp(`^"DisplayVersion"="${version.replaceAll('.', '\\.')}"$`, 'm'));
  assert.match(entry, /^"Publisher"="Kelvra"$/m);
  assert.ok(
    entry.includes(String.raw`"UninstallString"="\"C:\\Program Files\\Kelvra\\uninstall.exe\""`),
    entry,
  );
});

test('the installed program ran its self-test and every row passed', () => {
  const report = JSON.parse(readFileSync(join(prefix, 'report.json'), 'utf8'));
  assert.deepEqual(report.rows.filter((r) => r.status === 'fail').map((r) => r.id), []);
  assert.equal(report.version, version);
});

test('the uninstaller removed the program, its shortcut and entry, and kept the user data', () => {
  assert.equal(existsSync(join(driveC, 'Program Files', 'Kelvra')), false);
  const startMenu = join(driveC, 'ProgramData', 'Microsoft', 'Windows', 'Start Menu', 'Programs');
  assert.equal(existsSync(join(startMenu, 'Kelvra.lnk')), false);
  assert.doesNotMatch(
    readFileSync(join(prefix, 'system.reg'), 'utf8'),
    /\\\\Uninstall\\\\Kelvra\]/,
  );
  const dataFolders = readdirSync(join(driveC, 'users'))
    .map((user) => join(driveC, 'users', user, 'AppData', 'Local', 'Kelvra'))
    .filter((folder) => existsSync(folder));
  assert.equal(dataFolders.length, 1, 'the data folder is kept');
});

test('kelvra.exe carries its version, icon and manifest', () => {
  const bytes = readFileSync(exe);
  const utf16 = (text) => Buffer.from(`${text}\0`, 'utf16le');
  assert.ok(bytes.includes(utf16('ProductVersion')), 'a version resource');
  assert.ok(bytes.includes(utf16(version)), 'the project version');
  const text = bytes.toString('latin1');
  assert.match(text, /requestedExecutionLevel level="requireAdministrator"/);
  assert.match(text, /supportedOS Id="\{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a\}"/);
  assert.match(text, /<dpiAwareness[^>]*>PerMonitorV2</);
  // The icon's images are PNGs inside the resource section.
  assert.ok(bytes.includes(Buffer.from('\x89PNG\r\n\x1a\n', 'latin1')), 'an icon');
});
