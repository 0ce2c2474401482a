// Starts the real Kelvra on a fresh simulated PC and opens its page in Debian's Chromium; the
// browser tests share these steps.
import { spawn, spawnSync } from 'node:child_process';
import { once } from 'node:events';
import { mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { get } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join, relative, sep } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export const root = fileURLToPath(new URL('../..', import.meta.url));
const uiRequire = createRequire(join(root, 'ui/package.json'));
const { chromium } = uiRequire('playwright-core');
const axeScript = uiRequire.resolve('axe-core/axe.min.js');
export const kelvraExecutable =
  process.env.KELVRA_EXE ?? join(root, 'build/debug/src/app/kelvra');
export const screenshotFolder =
  process.env.KELVRA_SCREENSHOTS ?? join(dirname(kelvraExecutable), '../../e2e-screenshots');
// A scan of the simulated PC runs dozens of tool processes; on a loaded machine it takes a minute.
export const timeout = 180_000;
const simExecutable = join(dirname(kelvraExecutable), '../sim/kelvra-sim');

// A fresh simulated PC of `profile` and a data directory of its own under a new temporary folder
// named from `prefix`, its settings saved first: `env` points Kelvra and kelvra-sim at them,
// `sim` runs kelvra-sim there and `diff` lists what differs from the saved settings.
export function freshMachine(profile, prefix) {
  const home = mkdtempSync(join(tmpdir(), prefix));
  const { KELVRA_PORT: _inheritedPort, ...inherited } = process.env;
  const env = {
    ...inherited,
    KELVRA_SIM_PROFILE: profile,
    KELVRA_SIM_HOME: join(home, 'sim'),
    XDG_DATA_HOME: join(home, 'data'),
    KELVRA_NO_WINDOW: '1',
  };
  const sim = (...args) => spawnSync(simExecutable, args, { env, encoding: 'utf8' });
  const snapshot = join(home, 'before.json');
  for (const args of [['reset', '--profile', profile], ['snapshot', snapshot]]) {
    const run = sim(...args);
    if (run.status !== 0) throw new Error(`kelvra-sim ${args.join(' ')}: ${run.stderr}`);
  }
  return {
    home,
    env,
    sim,
    diff: () => sim('diff', snapshot),
    remove: () => rmSync(home, { recursive: true, force: true }),
  };
}

// Resolves with the launch URL printed on Kelvra's standard output; rejects when Kelvra ends or
// has not printed it within `timeout`.
function launchUrl(kelvra) {
  return new Promise((resolve, reject) => {
    const deadline = setTimeout(
      () => reject(new Error(`kelvra printed no launch URL within ${timeout} ms`)),
      timeout,
    );
    kelvra.once('exit', (code) => {
      clearTimeout(deadline);
      reject(new Error(`kelvra exited with ${code} before its URL`));
    });
    createInterface({ input: kelvra.stdout }).on('line', (line) => {
      const match = /^Kelvra: (http:\/\/127\.0\.0\.1:\d+\/#launch=[0-9a-f]{64})$/.exec(line);
      if (match) {
        clearTimeout(deadline);
        resolve(match[1]);
      }
    });
  });
}

// Ends Kelvra and waits until it has exited, so that nothing of it still writes to its folder.
async function endKelvra(kelvra) {
  if (kelvra.pid === undefined || kelvra.exitCode !== null || kelvra.signalCode !== null) return;
  const exited = once(kelvra, 'exit');
  kelvra.kill();
  await exited;
}

// A Kelvra of its own: a fresh simulated PC made from `profile`, an empty data directory (with
// `documents` written into it first) and the extra environment `env`. With `wine` ({ prefix,
// exe }), the Windows kelvra.exe runs under Wine in that prefix instead, on the simulated PC and
// with the data folder the prefix holds (scripts/suites/wine prepares it).
export async function startKelvra({ profile, env = {}, documents = {}, wine } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'kelvra-e2e-'));
  const dataFolder = join(home, 'data', 'Kelvra');
  mkdirSync(dataFolder, { recursive: true });
  for (const [name, document] of Object.entries(documents)) {
    writeFileSync(join(dataFolder, name), JSON.stringify(document, null, 2));
  }
  // A port fixed in the calling shell would make every Kelvra of the run ask for the same one.
  const { KELVRA_PORT: _inheritedPort, ...inherited } = process.env;
  const machine = wine
    ? { WINEPREFIX: wine.prefix, KELVRA_SIM_HOME: 'C:\\KelvraSim' }
    : { KELVRA_SIM_HOME: join(home, 'sim'), XDG_DATA_HOME: join(home, 'data') };
  const [program, ...args] = wine ? ['wine', wine.exe] : [kelvraExecutable];
  const kelvra = spawn(program, args, {
    env: {
      ...inherited,
      ...(profile ? { KELVRA_SIM_PROFILE: profile } : {}),
      ...env,
      ...machine,
      KELVRA_NO_WINDOW: '1',
    },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  let url;
  try {
    url = await launchUrl(kelvra);
  } catch (error) {
    await endKelvra(kelvra);
    rmSync(home, { recursive: true, force: true });
    throw error;
  }
  const launchedAt = performance.now();
  const context = await chromium.launchPersistentContext(join(home, 'browser'), {
    executablePath: '/usr/bin/chromium',
    headless: true,
    chromiumSandbox: false,
    viewport: { width: 1280, height: 860 },
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  return {
    url,
    launchedAt,
    context,
    dataFolder,
    async stop() {
      await context.close();
      await endKelvra(kelvra);
      rmSync(home, { recursive: true, force: true });
    },
  };
}

// Opens the page at the launch URL with a record of every status line it shows and of every
// command it sends.
export async function openKelvra(kelvra) {
  const page = await kelvra.context.newPage();
  const commands = [];
  page.on('request', (request) => {
    if (request.url().endsWith('/api/invoke')) commands.push(request.postDataJSON());
  });
  await page.addInitScript(() => {
    window.kelvraStatuses = [];
    new MutationObserver(() => {
      const text = document.querySelector('[data-testid="status"]')?.textContent;
      if (text && window.kelvraStatuses.at(-1) !== text) window.kelvraStatuses.push(text);
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
  await page.goto(kelvra.url);
  return {
    page,
    commands,
    // The status lines shown since the last clearStatuses(); the line showing then comes first
    // in the record, so that only a change counts.
    statuses: () => page.evaluate(() => window.kelvraStatuses.slice(1)),
    clearStatuses: () =>
      page.evaluate(() => {
        window.kelvraStatuses = [document.querySelector('[data-testid="status"]').textContent];
      }),
    statusShown: (text) =>
      page.waitForFunction((expected) => window.kelvraStatuses.slice(1).includes(expected), text, {
        timeout,
      }),
  };
}

export async function showPage(page, label) {
  await page.getByRole('navigation', { name: 'Pages' }).getByRole('button', { name: label }).click();
}

// The whole page: the main area scrolls inside the window, so it is let out to its full height
// while the picture is taken.
export async function screenshot(page, name) {
  mkdirSync(screenshotFolder, { recursive: true });
  const unfold = (height, overflow) =>
    page.evaluate(
      ([appHeight, mainOverflow]) => {
        const app = document.querySelector('.app');
        const main = document.querySelector('.main-area');
        if (app) app.style.height = appHeight;
        if (main) main.style.overflow = mainOverflow;
      },
      [height, overflow],
    );
  await unfold('auto', 'visible');
  await page.screenshot({ path: join(screenshotFolder, `${name}.png`), fullPage: true });
  await unfold('', '');
}

export async function waitForStatus(page, text) {
  await page.getByTestId('status').filter({ hasText: text }).waitFor({ timeout });
}

// Holds back the replies to one command until release() is called and lets `change` rewrite
// them (it is given the reply's value and returns the one the page gets).
export async function interceptCommand(page, name, change = (value) => value) {
  let release;
  const released = new Promise((resolve) => (release = resolve));
  const route = async (intercepted) => {
    if (intercepted.request().postDataJSON()?.cmd !== name) return intercepted.fallback();
    const response = await intercepted.fetch();
    const reply = await response.json();
    await released;
    await intercepted.fulfill({ response, json: 'ok' in reply ? { ok: change(reply.ok) } : reply });
  };
  await page.route('**/api/invoke', route);
  return {
    release,
    // Replies still held when the interception stops go through unchanged.
    stop: () => page.unroute('**/api/invoke', route, { behavior: 'wait' }),
  };
}

// Every file of the embedded front end as Kelvra serves it to a browser that accepts Brotli:
// [path, bytes on the wire, Content-Encoding].
export async function servedAssets(url) {
  const distFolder = join(dirname(kelvraExecutable), 'ui-dist');
  const paths = readdirSync(distFolder, { recursive: true, withFileTypes: true })
    .filter((entry) => entry.isFile())
    .map((entry) => '/' + relative(distFolder, join(entry.parentPath, entry.name)).split(sep).join('/'));
  return Promise.all(
    paths.map(
      (path) =>
        new Promise((resolve, reject) => {
          get(new URL(path, url), { headers: { 'Accept-Encoding': 'br' } }, (response) => {
            let bytes = 0;
            response.on('data', (chunk) => (bytes += chunk.length));
            response.on('end', () => resolve([path, bytes, response.headers['content-encoding']]));
          }).on('error', reject);
        }),
    ),
  );
}

// The serious and critical accessibility violations axe-core finds on the page as it is shown,
// one line each: "{rule}: {help} ({elements})".
export async function accessibilityViolations(page) {
  // Evaluated rather than added as a script tag: Kelvra's content security policy allows no
  // inline script.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(readFileSync(axeScript, 'utf8'));
  const violations = await page.evaluate(async () => (await window.axe.run(document)).violations);
  return violations
    .filter((violation) => violation.impact === 'serious' || violation.impact === 'critical')
    .map(
      (violation) =>
        `${violation.id}: ${violation.help} (${violation.nodes.map((node) => node.target.join(' ')).join(', ')})`,
    );
}

// Sends a command the way the page does, with the page's own session key, and returns the
// reply ({ ok } or { error }).
export function invokeAsPage(page, cmd, args = {}) {
  return page.evaluate(
    async ([name, values]) => {
      const key = sessionStorage.getItem('kelvra.session');
      const response = await fetch('/api/invoke', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${key}` },
        body: JSON.stringify({ cmd: name, args: values }),
      });
      return response.json();
    },
    [cmd, args],
  );
}
