import type { PageModule, PageProps } from './page';

function Games({ state }: PageProps) {
  const { games, plan } = state;
  return (
    <div class="page">
      <h2>Detected games</h2>
      <div class="card-grid">
        {games.map((game) => (
          <div class="glass tile" key={`${game.appId}-${game.installDir}`}>
            <strong>{game.name}</strong>
            <p class="muted">
              {game.platform} · App {game.appId}
            </p>
          </div>
        ))}
      </div>
      {plan && (
        <section class="glass tile" aria-labelledby="cs2-plan-heading">
          <h3 id="cs2-plan-heading">Counter-Strike 2</h3>
          <h4>Launch options</h4>
          <code class="code-block">{plan.launchOptions}</code>
          <h4>autoexec (kelvra_autoexec.cfg)</h4>
          <pre class="code-block">{plan.autoexec}</pre>
          <ul>
            {plan.notes.map((note, index) => (
              <li key={index}>{note}</li>
            ))}
          </ul>
        </section>
      )}
    </div>
  );
}

export const gamesPage: PageModule = {
  id: 'games',
  label: 'Games',
  available: () => true,
  View: Games,
};
