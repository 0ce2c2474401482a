import { useEffect, useState } from 'preact/hooks';
import { plain } from '../format';
import { errorText, type AppContext } from '../flows';
import { summarizeError } from '../messages';
import type { GpuBoostResult, GpuPowerLimits } from '../types';

// The NVIDIA board power limit: read when shown, raised or put back to the card's default.
export function GpuBoostPanel({ context }: { context: AppContext }) {
  const { invoke } = context;
  const [limits, setLimits] = useState<GpuPowerLimits | null>(null);
  const [watts, setWatts] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const [failed, setFailed] = useState(false);
  const [pending, setPending] = useState(true);

  const read = async () => {
    try {
      const current = await invoke<GpuPowerLimits>('get_gpu_power_limits');
      setLimits(current);
      if (current.maxWatts !== null) {
        const highest = current.maxWatts;
        setWatts((typed) => typed || String(highest));
      }
    } catch (error) {
      setFailed(true);
      setMessage(summarizeError(errorText(error)).summary);
    }
  };

  useEffect(() => {
    void read().finally(() => setPending(false));
  }, [context]);

  const act = async (change: () => Promise<string>) => {
    setPending(true);
    try {
      const text = await change();
      setFailed(false);
      setMessage(text);
      await read();
    } catch (error) {
      setFailed(true);
      setMessage(summarizeError(errorText(error)).summary);
    } finally {
      setPending(false);
    }
  };

  // The card takes only its own range: a target outside it is clamped, and the field and the
  // message say so.
  const boost = () =>
    act(async () => {
      const asked = Number(watts);
      const result = await invoke<GpuBoostResult>('apply_gpu_boost', { watts: asked });
      setWatts(String(result.targetWatts));
      if (result.targetWatts === asked) return `Power limit set to ${result.targetWatts} W`;
      const side = asked > result.targetWatts ? 'above the card\'s maximum' : 'below the card\'s minimum';
      return `${asked} W is ${side}: power limit set to ${result.targetWatts} W`;
    });
  const revert = () =>
    act(async () => {
      await invoke('revert_gpu_boost_cmd');
      return 'Power limit back to the card default';
    });
  const valid = /^\d{1,4}$/.test(watts);
  // Only a card that states its range offers anything to apply.
  const range = limits && limits.settable && limits.minWatts !== null && limits.maxWatts !== null
    ? { min: limits.minWatts, max: limits.maxWatts }
    : null;
  const outside = valid && range && (Number(watts) > range.max || Number(watts) < range.min);

  return (
    <section class="glass tile" aria-labelledby="boost-heading" data-testid="gpu-boost">
      <h3 id="boost-heading">GPU power boost</h3>
      {limits && range && (
        <p class="tile-figure">
          {plain(limits.currentWatts)} W{' '}
          <span class="muted">
            of {range.min}–{range.max} W · default {plain(limits.defaultWatts)} W
          </span>
        </p>
      )}
      {limits && !range && (
        <p class="muted" data-testid="boost-not-settable">
          This graphics card does not let its power limit be set
          {limits.notSettableReason ? `: ${limits.notSettableReason}.` : '.'}
          {limits.currentWatts !== null ? ` It runs at ${limits.currentWatts} W.` : ''}
        </p>
      )}
      {pending && !limits && <p class="muted">Reading the power limits…</p>}
      {range && (
        <div class="row wrap">
          <label class="field">
            Target (W)
            <input
              type="number"
              inputMode="numeric"
              min={range.min}
              max={range.max}
              value={watts}
              aria-describedby="boost-range"
              onInput={(event) => setWatts(event.currentTarget.value)}
            />
          </label>
          <button type="button" disabled={pending || !valid} onClick={() => void boost()}>
            Apply boost
          </button>
          <button type="button" disabled={pending} onClick={() => void revert()}>
            Revert to default
          </button>
        </div>
      )}
      {range && (
        <p id="boost-range" class={outside ? 'text-warn' : 'muted'} data-testid="boost-range">
          {outside
            ? `Outside the card's ${range.min}–${range.max} W: Apply sets ${Math.min(Math.max(Number(watts), range.min), range.max)} W.`
            : `The card takes ${range.min}–${range.max} W.`}
        </p>
      )}
      {message && (
        <p
          class={failed ? 'text-error' : 'muted'}
          role={failed ? 'alert' : 'status'}
          data-testid="boost-message"
        >
          {message}
        </p>
      )}
    </section>
  );
}
