// The whole page when it can no longer reach Kelvra: its address was used already, or it was
// opened without the launch code Kelvra gives when it starts.
export function SessionEnded({ reason }: { reason: string }) {
  return (
    <main class="session-ended glass" data-testid="session-ended">
      <div class="brand-label">Kelvra</div>
      <h1>This Kelvra page is no longer connected</h1>
      <p>
        Kelvra's page works only in the window Kelvra opens when it starts. This address has been
        used already, or was opened without its launch code, so this page cannot reach Kelvra and
        shows nothing of your PC.
      </p>
      <h2>What to do</h2>
      <ol>
        <li>Close this browser tab.</li>
        <li>If a Kelvra window is still open, carry on there.</li>
        <li>Otherwise start Kelvra again: it opens a fresh window of its own.</li>
      </ol>
      <p class="muted">Reason: {reason}</p>
    </main>
  );
}
