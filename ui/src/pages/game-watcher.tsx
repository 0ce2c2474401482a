import { useEffect, useState } from 'preact/hooks';
import { coreRanges, executableNames } from '../format';
import { errorText, type AppContext } from '../flows';
import type { CoreTopology, GameWatcherConfig, GameWatcherStatus } from '../types';

// Raises the priority of configured games and pins them to the performance cores while they
// run; the status and the core split are read when shown.
export function GameWatcherPanel({ context }: { context: AppContext }) {
  const { invoke } = context;
  const [status, setStatus] = useState<GameWatcherStatus | null>(null);
  const [topology, setTopology] = useState<CoreTopology | null>(null);
  const [names, setNames] = useState('cs2.exe');
  const [pinned, setPinned] = useState(true);
  const [priority, setPriority] = useState('high');
  const [message, setMessage] = useState<string | null>(null);
  const [pending, setPending] = useState(true);

  const readStatus = async () => {
    const read = await invoke<GameWatcherStatus>('get_game_watcher_status');
    setStatus(read);
    return read;
  };

  useEffect(() => {
    const load = async () => {
      try {
        const read = await readStatus();
        if (read.processNames.length > 0) setNames(read.processNames.join(', '));
        setPinned(read.usePerformanceCoresOnly);
        setPriority(read.priorityClass);
        setTopology(await invoke<CoreTopology>('get_core_topology'));
      } catch (error) {
        setMessage(errorText(error));
      } finally {
        setPending(false);
      }
    };
    void load();
  }, [context]);

  const act = async (command: string, args?: Record<string, unknown>) => {
    setPending(true);
    setMessage(null);
    try {
      await invoke(command, args);
      await readStatus();
    } catch (error) {
      setMessage(errorText(error));
    } finally {
      setPending(false);
    }
  };

  const processNames = executableNames(names);
  const start = () => {
    if (!processNames) return;
    const config: GameWatcherConfig = {
      enabled: true,
      processNames,
      usePerformanceCoresOnly: pinned,
      priorityClass: priority,
    };
    void act('configure_game_watcher', { config });
  };

  const state = status ? (status.enabled ? 'Watching' : 'Stopped') : '—';
  return (
    <section class="glass tile" aria-labelledby="watcher-heading" data-testid="game-watcher">
      <h3 id="watcher-heading">Game watcher</h3>
      <p class="tile-figure">{state}</p>
      {/* The note repeats the state when the watcher is stopped: say it once. */}
      {status && status.note !== state && <p class="muted">{status.note}</p>}
      <div class="form-grid">
        <label class="field">
          Game executables
          <input
            type="text"
            value={names}
            aria-invalid={processNames === null}
            aria-describedby="watcher-names-hint"
            onInput={(event) => setNames(event.currentTarget.value)}
          />
        </label>
        <label class="field">
          Priority
          <select value={priority} onChange={(event) => setPriority(event.currentTarget.value)}>
            <option value="high">High</option>
            <option value="normal">Normal</option>
          </select>
        </label>
        <label class="check">
          <input
            type="checkbox"
            checked={pinned}
            onChange={(event) => setPinned(event.currentTarget.checked)}
          />
          Performance cores only
        </label>
      </div>
      <p id="watcher-names-hint" class={processNames ? 'muted' : 'text-warn'}>
        Executable names such as cs2.exe, separated by commas.
      </p>
      <div class="row">
        <button type="button" disabled={pending || !processNames} onClick={start}>
          {status?.enabled ? 'Apply settings' : 'Start watching'}
        </button>
        <button
          type="button"
          disabled={pending || !status?.enabled}
          onClick={() => void act('stop_game_watcher_cmd')}
        >
          Stop
        </button>
      </div>
      {topology && (
        <p class="muted">
          Performance cores {coreRanges(topology.performanceCores)} · efficiency cores{' '}
          {coreRanges(topology.efficientCores)} — {topology.note}
        </p>
      )}
      {message && (
        <p class="text-error" role="alert">
          {message}
        </p>
      )}
    </section>
  );
}
