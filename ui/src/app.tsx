import { useEffect, useMemo, useState } from 'preact/hooks';
import {
  dismissOutcome,
  dismissToast,
  followAutoOptimize,
  requestElevation,
  runScanSequence,
  type AppContext,
  type Invoke,
  type Listen,
} from './flows';
import { Header } from './header';
import { Notices, OutcomePanel } from './notices';
import { pages } from './pages';
import { SessionEnded } from './session-ended';
import { createStore, type Store } from './state';
import { ToastBox } from './toast';

export interface AppProps {
  invoke: Invoke;
  listen: Listen;
  store?: Store;
}

function useStoreState(store: Store) {
  const [state, setState] = useState(store.get());
  useEffect(() => {
    setState(store.get());
    return store.subscribe(() => setState(store.get()));
  }, [store]);
  return state;
}

export function App({ invoke, listen, store: givenStore }: AppProps) {
  const context: AppContext = useMemo(
    () => ({ invoke, listen, store: givenStore ?? createStore() }),
    [invoke, listen, givenStore],
  );
  const state = useStoreState(context.store);
  const [currentPage, setCurrentPage] = useState('dashboard');

  useEffect(() => {
    void runScanSequence(context);
    return followAutoOptimize(context);
  }, [context]);

  if (state.sessionLost !== null) return <SessionEnded reason={state.sessionLost} />;

  const offered = pages.filter((page) => page.available(state));
  const shown = offered.find((page) => page.id === currentPage);

  return (
    <div class="app">
      <Header
        status={state.status}
        busy={state.busy}
        scanStep={state.scanStep}
        elevation={state.elevation}
        onRequestElevation={() => void requestElevation(context)}
        onRescan={() => {
          dismissOutcome(context);
          void runScanSequence(context);
        }}
      />
      <div class="app-body">
        <nav class="nav-rail glass" aria-label="Pages">
          {offered.map((page) => (
            <button
              type="button"
              key={page.id}
              class={page.id === currentPage ? 'nav-current' : undefined}
              aria-current={page.id === currentPage ? 'page' : undefined}
              onClick={() => setCurrentPage(page.id)}
            >
              {page.label}
            </button>
          ))}
        </nav>
        <main class="main-area" data-page={currentPage}>
          <Notices state={state} context={context} />
          {state.outcome && (
            <OutcomePanel outcome={state.outcome} onDismiss={() => dismissOutcome(context)} />
          )}
          {shown && <shown.View state={state} context={context} />}
        </main>
      </div>
      <ToastBox toast={state.toast} onDismiss={() => dismissToast(context)} />
    </div>
  );
}
