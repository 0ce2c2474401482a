import { benchmarkPage } from './benchmark';
import { biosPage } from './bios';
import { dashboardPage } from './dashboard';
import { diagnosticsPage } from './diagnostics';
import { gamesPage } from './games';
import { optimizePage } from './optimize';
import type { PageModule } from './page';
import { performancePage } from './performance';
import { systemPage } from './system';

// In the rail's order.
export const pages: PageModule[] = [
  dashboardPage,
  systemPage,
  optimizePage,
  performancePage,
  gamesPage,
  biosPage,
  benchmarkPage,
  diagnosticsPage,
];
