import type { ComponentType } from 'preact';
import type { AppContext } from '../flows';
import type { PageState } from '../state';

export interface PageProps {
  state: PageState;
  context: AppContext;
}

// One module per page of the navigation rail.
export interface PageModule {
  id: string;
  label: string;
  // Whether the rail offers the page in this state.
  available: (state: PageState) => boolean;
  View: ComponentType<PageProps>;
}
