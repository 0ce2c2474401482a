import { useEffect, useState } from 'preact/hooks';
import { plain } from '../format';
import { errorText, type AppContext } from '../flows';
import type { GpuBoostResult, GpuPowerLimits } from '../types';

// The NVIDIA board power limit: read when shown, raised or put back to the card's default.
export function GpuBoostPanel({ context }: { context: AppContext }) {
  const { invoke } = context;
  const [limits, setLimits] = useState<GpuPowerLimits | null>(null);
  const [watts, setWatts] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const [pending, setPending] = useState(true);

  const read = async () => {
    try {
      const current = await invoke<GpuPowerLimits>('get_gpu_power_limits');
      setLimits(current);
      setWatts((typed) => typed || String(current.maxWatts));
    } catch (error) {
      setMessage(errorText(error));
    }
  };

  useEffect(() => {
    void read().finally(() => setPending(false));
  }, [context]);

  const act = async (change: () => Promise<string>) => {
    setPending(true);
    try {
      setMessage(await change());
      await read();
    } catch (error) {
      setMessage(errorText(error));
    } finally {
      setPending(false);
    }
  };

  const boost = () =>
    act(async () => {
      const result = await invoke<GpuBoostResult>('apply_gpu_boost', { watts: Number(watts) });
      return `Power limit set to ${result.targetWatts} W`;
    });
  const revert = () =>
    act(async () => {
      await invoke('revert_gpu_boost_cmd');
      return 'Power limit back to the card default';
    });
  const valid = /^\d{1,4}$/.test(watts);

  return (
    <section class="glass tile" aria-labelledby="boost-heading" data-testid="gpu-boost">
      <h3 id="boost-heading">GPU power boost</h3>
      {limits && (
        <p class="tile-figure">
          {plain(limits.currentWatts)} W{' '}
          <span class="muted">
            of {limits.minWatts}–{limits.maxWatts} W · default {limits.defaultWatts} W
          </span>
        </p>
      )}
      {pending && !limits && <p class="muted">Reading the power limits…</p>}
      {limits && (
        <div class="row wrap">
          <label class="field">
            Target (W)
            <input
              type="number"
              inputMode="numeric"
              min={limits.minWatts}
              max={limits.maxWatts}
              value={watts}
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
      {message && (
        <p class="muted" role="status">
          {message}
        </p>
      )}
    </section>
  );
}
