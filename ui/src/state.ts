import type { ElevationStatus, SystemReport } from './types';

// The page's state, held in memory only: a reload starts from scratch.
export interface PageState {
  status: string;
  busy: boolean;
  elevation: ElevationStatus | null;
  report: SystemReport | null;
}

export const initialPageState: PageState = {
  status: 'Ready',
  busy: false,
  elevation: null,
  report: null,
};

export type PageUpdate = (patch: Partial<PageState>) => void;
