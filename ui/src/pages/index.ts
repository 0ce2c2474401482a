import type { ComponentType } from 'preact';
import type { PageState } from '../state';

// One module per page of the navigation rail, in the rail's order.
export interface PageModule {
  id: string;
  label: string;
  // Whether the rail offers the page in this state.
  available: (state: PageState) => boolean;
  View: ComponentType<{ state: PageState }>;
}

export const pages: PageModule[] = [];
