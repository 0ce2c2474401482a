// The records the header and the scan sequence read; the native side defines them in full.

export interface ElevationStatus {
  isWindows: boolean;
  isElevated: boolean;
  message: string;
}

export interface SystemReport {
  scanMethod: string;
  scanWarnings: string[];
  isDemoData: boolean;
  performanceScore: number;
  [key: string]: unknown;
}
