import { useEffect, useRef, useState } from 'preact/hooks';
import { groupCatalog, impactClass, type ProfileId } from '../format';
import {
  applyProfile,
  exportCustomProfile,
  importCustomProfile,
  loadCustomProfiles,
  profileFileName,
  toggleTweak,
  type AppContext,
} from '../flows';
import type { CatalogRow, CustomProfile } from '../types';
import type { PageModule, PageProps } from './page';

const profiles: ProfileId[] = ['competitive', 'balanced', 'restoreDefaults'];

function RowButton({ row, disabled, onToggle }: {
  row: CatalogRow;
  disabled: boolean;
  onToggle: () => void;
}) {
  // Nothing to switch: the description above is the guidance to follow by hand.
  if (row.definition.guidanceOnly) {
    return <span class="badge guide-badge">Manual guidance</span>;
  }
  return (
    <button
      type="button"
      class={row.enabled ? 'btn-revert' : 'btn-apply'}
      disabled={disabled}
      onClick={onToggle}
      aria-describedby={`tweak-${row.definition.id}`}
    >
      {row.enabled ? 'Revert' : 'Apply'}
    </button>
  );
}

// Saves `text` as a download named `fileName`.
function downloadText(fileName: string, text: string) {
  const url = URL.createObjectURL(new Blob([text], { type: 'application/json' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  link.click();
  // The download has taken the text once the click's task has run.
  setTimeout(() => URL.revokeObjectURL(url));
}

async function exportToFile(context: AppContext, profile: CustomProfile) {
  const text = await exportCustomProfile(context, profile);
  if (text !== null) downloadText(profileFileName(profile), text);
}

// The custom profiles kept on this PC, each exportable as a profile file, and the import of
// such a file: the file that --apply-profile and --check-profile read on the other PCs.
function CustomProfiles({ state, context }: PageProps) {
  const picker = useRef<HTMLInputElement>(null);
  const { customProfiles, busy } = state;
  useEffect(() => void loadCustomProfiles(context), [context]);
  return (
    <section class="glass tile custom-profiles" aria-label="Custom profiles">
      <div class="row spread">
        <h3>Custom profiles</h3>
        <button type="button" disabled={busy} onClick={() => picker.current?.click()}>
          Import
        </button>
        <input
          ref={picker}
          type="file"
          accept=".json,application/json"
          hidden
          data-testid="profile-file"
          onChange={(event) => {
            const file = event.currentTarget.files?.[0];
            event.currentTarget.value = '';
            if (file) void importCustomProfile(context, file);
          }}
        />
      </div>
      {customProfiles.length === 0 ? (
        <p class="muted">No custom profile on this PC. Import a profile file to add one.</p>
      ) : (
        <ul class="custom-profile-list">
          {customProfiles.map((profile) => (
            <li class="row spread" key={profile.id} data-profile={profile.name}>
              <span id={`profile-${profile.id}`}>
                <strong>{profile.name}</strong>{' '}
                <span class="muted">{profile.tweakIds.length} tweaks</span>
              </span>
              <button
                type="button"
                disabled={busy}
                aria-describedby={`profile-${profile.id}`}
                onClick={() => void exportToFile(context, profile)}
              >
                Export
              </button>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function Optimize({ state, context }: PageProps) {
  const [search, setSearch] = useState('');
  const { report, busy, toggling } = state;
  const groups = groupCatalog(state.catalog, search);
  return (
    <div class="page">
      <div class="row spread">
        <h2>Tweak catalog</h2>
        <input
          type="search"
          class="search-box"
          placeholder="Search tweaks…"
          aria-label="Search tweaks"
          value={search}
          onInput={(event) => setSearch(event.currentTarget.value)}
        />
      </div>
      <div class="row">
        {profiles.map((profile) => (
          <button
            type="button"
            key={profile}
            disabled={busy || !report}
            onClick={() => void applyProfile(context, profile)}
          >
            Apply {profile}
          </button>
        ))}
      </div>
      <CustomProfiles state={state} context={context} />
      {groups.length === 0 && search.trim() !== '' && (
        <p class="muted" role="status" data-testid="no-match">
          No tweak matches “{search.trim()}”.
        </p>
      )}
      {groups.map((group) => (
        <section key={group.category} class="catalog-group" aria-label={group.heading}>
          <h3>{group.heading}</h3>
          {group.rows.map((row) => {
            const { definition } = row;
            const inFlight = toggling.includes(definition.id);
            return (
              <div
                class="glass tile catalog-row"
                key={definition.id}
                data-tweak={definition.id}
                aria-busy={inFlight}
              >
                <div class="grow">
                  <div class="row wrap">
                    <strong id={`tweak-${definition.id}`}>{definition.name}</strong>
                    <span class={`impact-meter ${impactClass(definition.impact)}`}>
                      FPS {definition.impact} · Latency {definition.impact}
                    </span>
                    <span class="detected-badge">{row.detected}</span>
                  </div>
                  <p class="muted">{definition.description}</p>
                  <p class="benefit">{definition.expectedBenefit}</p>
                </div>
                {inFlight && <span class="spinner" aria-hidden="true" />}
                <RowButton
                  row={row}
                  disabled={busy || !report || inFlight}
                  onToggle={() => void toggleTweak(context, row)}
                />
              </div>
            );
          })}
        </section>
      ))}
    </div>
  );
}

export const optimizePage: PageModule = {
  id: 'optimize',
  label: 'Optimize',
  available: () => true,
  View: Optimize,
};
