import { useEffect, useRef, useState } from 'preact/hooks';
import { rebootToFirmware } from '../flows';
import type { PageModule, PageProps } from './page';

// The restart happens at once, so the button only opens this question.
function ConfirmReboot({ command, onConfirm, onCancel }: {
  command: string;
  onConfirm: () => void;
  onCancel: () => void;
}) {
  const cancelButton = useRef<HTMLButtonElement>(null);
  useEffect(() => cancelButton.current?.focus(), []);
  return (
    <div
      class="confirm glass"
      role="alertdialog"
      aria-labelledby="reboot-question"
      aria-describedby="reboot-detail"
      onKeyDown={(event) => event.key === 'Escape' && onCancel()}
    >
      <strong id="reboot-question">Restart into firmware setup now?</strong>
      <p id="reboot-detail" class="muted">
        Kelvra runs {command}: the PC restarts at once, without waiting for open programs. Save
        your work first.
      </p>
      <div class="row">
        <button type="button" class="btn-revert" onClick={onConfirm}>
          Restart now
        </button>
        <button type="button" ref={cancelButton} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </div>
  );
}

function BiosAssistant({ state, context }: PageProps) {
  const [confirming, setConfirming] = useState(false);
  const rebootButton = useRef<HTMLButtonElement>(null);
  const closeQuestion = () => {
    setConfirming(false);
    // Disabled buttons cannot take focus: wait for the render that enables it again.
    setTimeout(() => rebootButton.current?.focus());
  };
  const { bios, busy, report } = state;
  if (!bios) return null;
  return (
    <div class="page">
      <section class="glass tile" aria-labelledby="bios-heading">
        <h2 id="bios-heading">{bios.vendor} BIOS assistant</h2>
        <p>{bios.motherboard} — Kelvra never writes firmware; follow these steps manually.</p>
        {bios.postRebootVerificationPending && (
          <p class="text-warn" role="note">
            Post-reboot verification pending — rescan after changing XMP/EXPO in firmware.
          </p>
        )}
        <button
          type="button"
          ref={rebootButton}
          disabled={busy || !report || confirming}
          onClick={() => setConfirming(true)}
        >
          Reboot to firmware ({bios.rebootToFirmwareCommand})
        </button>
        {confirming && (
          <ConfirmReboot
            command={bios.rebootToFirmwareCommand}
            onConfirm={() => {
              closeQuestion();
              void rebootToFirmware(context);
            }}
            onCancel={closeQuestion}
          />
        )}
      </section>
      {bios.settings.map((setting) => (
        <section class="glass tile" key={setting.id} aria-label={setting.title}>
          <h3>{setting.title}</h3>
          <div class="row wrap">
            <span class={`badge risk-${setting.risk}`}>{setting.risk} risk</span>
            <span class={`badge status-${setting.detectedStatus}`}>{setting.detectedStatus}</span>
            {setting.verifiedAfterReboot && (
              <span class="badge badge-admin">Verified after reboot</span>
            )}
          </div>
          <p>{setting.competitiveFpsNote}</p>
          <p class="muted">{setting.explanation}</p>
          <p>Set: {setting.recommendedValue}</p>
          <p>Menu: {setting.menuPath}</p>
          <p class="muted">{setting.detectedDetail}</p>
        </section>
      ))}
    </div>
  );
}

export const biosPage: PageModule = {
  id: 'bios',
  label: 'BIOS assistant',
  available: (state) => state.bios !== null,
  View: BiosAssistant,
};
