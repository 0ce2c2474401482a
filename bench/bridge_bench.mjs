// Measures one bridge round trip (get_elevation_status over one kept-alive loopback connection:
// median and 99th percentile) and the idle resident memory of the running program, and prints
// both. Usage: node bench/bridge_bench.mjs [kelvra executable] [calls]
// (default: the release build, 2000 calls).
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { setTimeout as delay } from 'node:timers/promises';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const executable = process.argv[2] ?? join(root, 'build/release/src/app/kelvra');
const calls = Number(process.argv[3] ?? 2000);
const warmup = 100;

const home = mkdtempSync(join(tmpdir(), 'kelvra-bench-'));
const kelvra = spawn(executable, [], {
  env: {
    ...process.env,
    KELVRA_SIM_HOME: join(home, 'sim'),
    XDG_DATA_HOME: join(home, 'data'),
    KELVRA_NO_WINDOW: '1',
  },
  stdio: ['ignore', 'pipe', 'inherit'],
});

try {
  const launchUrl = await new Promise((resolve, reject) => {
    kelvra.once('exit', (code) => reject(new Error(`kelvra exited with ${code}`)));
    createInterface({ input: kelvra.stdout }).on('line', (line) => {
      const match = /^Kelvra: (\S+)$/.exec(line);
      if (match) resolve(match[1]);
    });
  });
  const url = new URL(launchUrl);
  const code = url.hash.slice('#launch='.length);
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

  const post = (path, body, key) =>
    new Promise((resolve, reject) => {
      const payload = JSON.stringify(body);
      const request = http.request(
        {
          agent,
          host: url.hostname,
          port: url.port,
          path,
          method: 'POST',
          headers: {
            Host: url.host,
            Origin: url.origin,
            'Content-Type': 'application/json',
            'Content-Length': Buffer.byteLength(payload),
            ...(key ? { Authorization: `Bearer ${key}` } : {}),
          },
        },
        (response) => {
          let text = '';
          response.setEncoding('utf8');
          response.on('data', (chunk) => (text += chunk));
          response.on('end', () =>
            response.statusCode === 200
              ? resolve(JSON.parse(text))
              : reject(new Error(`HTTP ${response.statusCode}`)),
          );
        },
      );
      request.on('error', reject);
      request.end(payload);
    });

  const { session } = await post('/api/session', { launch: code });
  const call = { cmd: 'get_elevation_status', args: {} };
  for (let i = 0; i < warmup; i++) await post('/api/invoke', call, session);
  const times = [];
  for (let i = 0; i < calls; i++) {
    const start = process.hrtime.bigint();
    await post('/api/invoke', call, session);
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  times.sort((a, b) => a - b);
  const percentile = (p) => times[Math.min(times.length - 1, Math.floor((p / 100) * times.length))];

  agent.destroy();
  await delay(2000);
  const status = readFileSync(`/proc/${kelvra.pid}/status`, 'utf8');
  const rssKiB = Number(/VmRSS:\s+(\d+) kB/.exec(status)[1]);

  console.log(`bridge round trip (get_elevation_status, ${calls} calls, kept-alive connection)`);
  console.log(`  median ${percentile(50).toFixed(3)} ms   p99 ${percentile(99).toFixed(3)} ms`);
  console.log(`idle resident memory ${(rssKiB / 1024).toFixed(1)} MiB`);
} finally {
  kelvra.kill();
  rmSync(home, { recursive: true, force: true });
}
