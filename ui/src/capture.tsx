import { render, type ComponentChildren } from 'preact';
import './styles.css';

// Fixed sample panels for screenshots during development; this page calls no command.

const catalogSamples = [
  ['Minimum processor state 100%', 'Power & CPU', 'High FPS · High latency', 'high'],
  ['Disable Xbox Game Bar', 'Visuals', 'Medium FPS · Medium latency', 'med'],
  ['TCP Initial RTO (300 ms)', 'Network', 'Medium FPS · Medium latency', 'med'],
];

const diagnosticsSamples = [
  ['Game Bar off', 'on'],
  ['Processor min 100%', 'off'],
  ['TCP autotuning normal', 'on'],
];

function Panel({ id, children }: { id: string; children: ComponentChildren }) {
  return (
    <section id={id} class="capture-panel">
      {children}
    </section>
  );
}

function CaptureSheet() {
  return (
    <div class="capture-sheet">
      <Panel id="shot-dashboard">
        <header class="app-header glass">
          <div>
            <div class="brand-label">Kelvra</div>
            <h1 class="app-title">Competitive PC optimizer</h1>
          </div>
        </header>
        <div class="hero-auto">
          <h2>Auto Optimize</h2>
          <p>Baseline → A/B tweak tests → keep winners → report card</p>
          <button type="button" class="btn-hero">
            Auto Optimize
          </button>
        </div>
        <div class="row">
          <div class="score-ring" style={{ '--score': 78 }}>
            <div class="score-ring-inner">
              <div class="score-value">78</div>
              <div class="muted">Score</div>
            </div>
          </div>
          <div class="glass tile">
            <h3>Quick actions</h3>
            <div class="row">
              <button type="button">Competitive</button>
              <button type="button">Balanced</button>
            </div>
          </div>
        </div>
      </Panel>

      <Panel id="shot-optimize">
        <h2>Tweak catalog</h2>
        {catalogSamples.map(([name, category, impact, level]) => (
          <div class="glass tile row" key={name}>
            <div style={{ flex: 1 }}>
              <div>{name}</div>
              <div class="muted">{category}</div>
            </div>
            <span class={`impact-meter impact-pill-${level}`}>{impact}</span>
            <button type="button" class="btn-apply">
              Apply
            </button>
          </div>
        ))}
      </Panel>

      <Panel id="shot-benchmark-live">
        <h2>Live CS2 benchmark</h2>
        <div class="glass tile">
          <div class="live-bars">
            {Array.from({ length: 48 }, (_, i) => (
              <div class="live-bar" key={i} style={{ height: `${40 + 8 * (i % 7)}%` }} />
            ))}
          </div>
          <p class="muted">312.4 FPS avg · jitter 0.84 ms · PresentMon</p>
        </div>
      </Panel>

      <Panel id="shot-benchmark">
        <h2>CS2 competitive benchmark</h2>
        <div class="row">
          <div class="glass tile">
            <h3>Baseline</h3>
            <div>298.2 avg</div>
            <div class="muted">241.5 1% low</div>
          </div>
          <div class="glass tile">
            <h3>After tweaks</h3>
            <div>312.8 avg</div>
            <div class="muted">256.1 1% low</div>
          </div>
        </div>
        <p>+14.6 avg FPS vs baseline · 3-run aggregate</p>
      </Panel>

      <Panel id="shot-performance">
        <h2>Performance</h2>
        <div class="row">
          <div class="glass tile">
            <h3>Timer resolution</h3>
            <div class="score-value">0.5 µs</div>
          </div>
          <div class="glass tile">
            <h3>GPU telemetry</h3>
            <div>215 W · 62 °C</div>
            <p class="muted">NVIDIA power boost guard</p>
          </div>
        </div>
      </Panel>

      <Panel id="shot-diagnostics">
        <h2>Tweak diagnostics</h2>
        <table class="data-table glass">
          <thead>
            <tr>
              <th>Tweak</th>
              <th>Detected</th>
            </tr>
          </thead>
          <tbody>
            {diagnosticsSamples.map(([tweak, detected]) => (
              <tr key={tweak}>
                <td>{tweak}</td>
                <td>{detected}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </Panel>
    </div>
  );
}

render(<CaptureSheet />, document.getElementById('root')!);
