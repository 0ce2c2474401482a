import { useCallback, useEffect, useReducer, useState } from 'preact/hooks';
import { Header } from './header';
import { pages } from './pages';
import { runScanSequence, type Invoke } from './scan';
import { initialPageState, type PageState } from './state';

export interface AppProps {
  invoke: Invoke;
}

export function App({ invoke }: AppProps) {
  const [state, update] = useReducer(
    (current: PageState, patch: Partial<PageState>) => ({ ...current, ...patch }),
    initialPageState,
  );
  const [currentPage, setCurrentPage] = useState('dashboard');
  const scan = useCallback(() => runScanSequence(invoke, update), [invoke]);

  useEffect(() => {
    void scan();
  }, [scan]);

  const requestElevation = () => {
    invoke('request_elevation').catch(() => undefined);
  };

  const offered = pages.filter((page) => page.available(state));
  const shown = offered.find((page) => page.id === currentPage);

  return (
    <div class="app">
      <Header
        status={state.status}
        busy={state.busy}
        elevation={state.elevation}
        onRequestElevation={requestElevation}
        onRescan={() => void scan()}
      />
      <div class="app-body">
        <nav class="nav-rail glass">
          {offered.map((page) => (
            <button
              type="button"
              key={page.id}
              class={page.id === currentPage ? 'nav-current' : undefined}
              onClick={() => setCurrentPage(page.id)}
            >
              {page.label}
            </button>
          ))}
        </nav>
        <main class="main-area">{shown && <shown.View state={state} />}</main>
      </div>
    </div>
  );
}
