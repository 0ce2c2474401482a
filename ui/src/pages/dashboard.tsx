import { applyProfile, revertAll } from '../flows';
import { AutoOptimizePanel } from './auto-optimize';
import type { PageModule, PageProps } from './page';

const steps = [
  ['Scan your PC', 'Hardware score and CS2-ready report.'],
  ['Optimize', 'One-click Competitive preset or pick toggles.'],
  ['Benchmark CS2', 'Measure FPS gains vs baseline.'],
];

function Dashboard({ state, context }: PageProps) {
  const { report, busy } = state;
  if (!report) return null;
  return (
    <div class="page">
      <AutoOptimizePanel state={state} context={context} />
      <div class="step-cards">
        {steps.map(([title, line], index) => (
          <div class="glass tile" key={title}>
            <div class="step-label">Step {index + 1}</div>
            <h3>{title}</h3>
            <p class="muted">{line}</p>
          </div>
        ))}
      </div>
      <div class="row dashboard-middle">
        <div class="score-ring" style={{ '--score': report.performanceScore }}>
          <div class="score-ring-inner">
            <div class="score-value">{report.performanceScore}</div>
            <div class="muted">Score</div>
          </div>
        </div>
        <section class="glass tile" aria-labelledby="quick-actions-heading">
          <h3 id="quick-actions-heading">Quick actions</h3>
          <p class="muted">
            Creates a System Restore point and backs up registry values before each profile run.
          </p>
          <div class="row">
            <button
              type="button"
              disabled={busy}
              onClick={() => void applyProfile(context, 'competitive')}
            >
              Competitive
            </button>
            <button
              type="button"
              disabled={busy}
              onClick={() => void applyProfile(context, 'balanced')}
            >
              Balanced
            </button>
            <button type="button" disabled={busy} onClick={() => void revertAll(context)}>
              Revert all
            </button>
          </div>
        </section>
      </div>
      <div class="score-factors">
        {report.scoreBreakdown.map((factor) => (
          <div class="glass tile" key={factor.label}>
            <div class="muted">{factor.label}</div>
            <div class="tile-figure">
              {factor.points}/{factor.maxPoints}
            </div>
            <p class="factor-note">{factor.note}</p>
          </div>
        ))}
      </div>
    </div>
  );
}

export const dashboardPage: PageModule = {
  id: 'dashboard',
  label: 'Dashboard',
  available: (state) => state.report !== null,
  View: Dashboard,
};
