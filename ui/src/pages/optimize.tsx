import { useState } from 'preact/hooks';
import { groupCatalog, impactClass, type ProfileId } from '../format';
import { applyProfile, toggleTweak } from '../flows';
import type { CatalogRow } from '../types';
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
