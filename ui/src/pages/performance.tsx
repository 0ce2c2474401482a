import { useEffect, useState } from 'preact/hooks';
import { errorText } from '../flows';
import { fixed, noValue, plain } from '../format';
import { summarizeError } from '../messages';
import type { GpuTelemetrySample } from '../types';
import { GameWatcherPanel } from './game-watcher';
import { GpuBoostPanel } from './gpu-boost';
import type { PageModule, PageProps } from './page';

export function telemetryText(sample: GpuTelemetrySample): string {
  return `${plain(sample.powerWatts)} W · ${plain(sample.tempC)} °C`;
}

const timerPolicy = { targetResolutionMs: 0.5, useGlobalRegistry: true };

// Read afresh each time the page is shown: the timer resolution, then one telemetry sample.
function Performance({ state, context }: PageProps) {
  const [resolution, setResolution] = useState<number | null>(null);
  const [telemetry, setTelemetry] = useState(noValue);
  const [timerMessage, setTimerMessage] = useState<{ error: boolean; text: string } | null>(null);
  const [starting, setStarting] = useState(false);
  const { invoke } = context;

  useEffect(() => {
    let shown = true;
    const read = async () => {
      const value = await invoke<number>('get_timer_resolution_us').catch(() => null);
      if (shown) setResolution(value);
      const text = await invoke<GpuTelemetrySample>('get_gpu_telemetry_sample').then(
        telemetryText,
        () => 'NVIDIA telemetry unavailable',
      );
      if (shown) setTelemetry(text);
    };
    void read();
    return () => {
      shown = false;
    };
  }, [context]);

  const startTimerService = async () => {
    setStarting(true);
    setTimerMessage(null);
    try {
      await invoke('start_timer_service_cmd', { policy: timerPolicy });
      const value = await invoke<number>('get_timer_resolution_us').catch(() => null);
      setResolution(value);
      setTimerMessage({
        error: false,
        text: 'Timer service started: Kelvra holds the 0.5 ms timer while it runs.',
      });
    } catch (error) {
      const { summary } = summarizeError(errorText(error));
      setTimerMessage({ error: true, text: `The timer service did not start: ${summary}` });
    } finally {
      setStarting(false);
    }
  };

  return (
    <div class="page">
      <div class="card-grid two-up">
        <section class="glass tile" aria-labelledby="timer-heading">
          <h3 id="timer-heading">Timer resolution</h3>
          <div class="tile-figure" data-testid="timer-resolution">
            {resolution === null ? noValue : `${fixed(resolution, 1)} µs`}
          </div>
          <button
            type="button"
            disabled={state.busy || starting}
            onClick={() => void startTimerService()}
          >
            Start 0.5 ms timer service
          </button>
          {timerMessage && (
            <p
              class={timerMessage.error ? 'text-error' : 'text-ok'}
              role={timerMessage.error ? 'alert' : 'status'}
              data-testid="timer-message"
            >
              {timerMessage.text}
            </p>
          )}
        </section>
        <section class="glass tile" aria-labelledby="telemetry-heading">
          <h3 id="telemetry-heading">GPU telemetry</h3>
          <div class="tile-figure" data-testid="gpu-telemetry">
            {telemetry}
          </div>
          <p class="muted">Requires NVIDIA driver + nvidia-smi on Windows.</p>
        </section>
        <GpuBoostPanel context={context} />
        <GameWatcherPanel context={context} />
      </div>
    </div>
  );
}

export const performancePage: PageModule = {
  id: 'performance',
  label: 'Performance',
  available: () => true,
  View: Performance,
};
