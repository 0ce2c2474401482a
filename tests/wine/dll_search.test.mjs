// kelvra.exe runs elevated, often from a folder the user can write (a download): a DLL put beside
// it under the name of a system library must never be loaded. Its import table names KnownDLLs
// only (Windows always loads those from the system folder); the rest it loads after `main` has
// restricted the search to the system folder. scripts/suites/wine runs the self-test of a copy
// beside planted powrprof.dll and mswsock.dll (tests/wine/planted_dll.c).
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

const exe = process.env.KELVRA_WINE_EXE;
const portable = process.env.KELVRA_WINE_PORTABLE;

// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs of Windows 10 and 11.
const knownDlls = [
  'advapi32', 'clbcatq', 'combase', 'comdlg32', 'coml2', 'difxapi', 'gdi32', 'gdiplus',
  'imagehlp', 'imm32', 'kernel32', 'msctf', 'msvcrt', 'normaliz', 'nsi', 'ole32', 'oleaut32',
  'psapi', 'rpcrt4', 'sechost', 'setupapi', 'shcore', 'shell32', 'shlwapi', 'user32', 'wldap32',
  'ws2_32',
];

function importedDlls(file) {
  const dump = execFileSync('x86_64-w64-mingw32-objdump', ['-p', file], {
    encoding: 'utf8',
    maxBuffer: 256 * 1024 * 1024,
  });
  const imports = dump.slice(dump.indexOf('The Import Tables'));
  return [...imports.matchAll(/^\s*DLL Name: (\S+)$/gm)].map((m) => m[1]);
}

test('kelvra.exe imports only KnownDLLs when it starts', () => {
  const dlls = importedDlls(exe);
  assert.ok(dlls.length > 0, 'the import table was read');
  const searched = dlls.filter((dll) => !knownDlls.includes(dll.toLowerCase().replace(/\.dll$/, '')));
  assert.deepEqual(searched, []);
});

test('the portable kelvra.exe loaded no DLL planted beside it and read the power settings', () => {
  const planted = readdirSync(portable).filter((name) => name.endsWith('.dll'));
  assert.deepEqual(planted.sort(), ['mswsock.dll', 'powrprof.dll']);
  const markers = readdirSync(portable).filter((name) => name.endsWith('.loaded'));
  assert.deepEqual(markers, []);
  // The power rows passed: the system's (here the simulated PC's) powrprof.dll answered.
  // The copy sits in drive_c/users/Public/Downloads/Kelvra of its profile's prefix.
  const reportFile = join(portable, '../../../../..', 'report.json');
  assert.ok(existsSync(reportFile), 'the portable copy ran its self-test');
  const report = JSON.parse(readFileSync(reportFile, 'utf8'));
  const power = report.rows.filter((r) => r.id === 'power_min_processor_100');
  assert.deepEqual(power.map((r) => r.status), ['pass']);
});
