import { describe, expect, it } from 'vitest';
import type { SystemReport } from '../types';
import { hardwareCards } from './system';

const base: SystemReport = {
  cpu: { vendor: 'GenuineIntel', model: 'i7-13620H', cores: 10, logicalProcessors: 16, generationHint: '13th Gen' },
  gpu: { vendor: 'NVIDIA', model: 'NVIDIA GeForce RTX 4060 Laptop GPU', vramMb: 8188, driverVersion: '32.0.15.6094' },
  ram: { totalGb: 15.7, speedMhz: 4800, ratedSpeedMhz: 6000, runningBelowRated: true, installedGb: 16 },
  storage: [],
  motherboard: { manufacturer: 'LENOVO', model: 'LNVNB161216', biosVersion: null },
  monitors: [],
  windows: { version: 'Microsoft Windows 11 Pro', build: '22631' },
  performanceScore: 0,
  scoreBreakdown: [],
  isDemoData: true,
  scanMethod: 'WMI',
  scanWarnings: [],
};

const card = (report: SystemReport, title: string) =>
  hardwareCards(report).find(([name]) => name === title)![1].filter((line) => line !== '');

describe('System report cards', () => {
  it('shows the video memory Windows states, or says it is unknown, and the adapter that drives the display', () => {
    expect(card(base, 'GPU')).toEqual(['NVIDIA GeForce RTX 4060 Laptop GPU', '8.0 GB video memory', 'Driver 32.0.15.6094']);
    const laptop = { ...base, gpu: { ...base.gpu, vramMb: null, displayAdapter: 'Intel(R) UHD Graphics' } };
    expect(card(laptop, 'GPU')).toEqual([
      'NVIDIA GeForce RTX 4060 Laptop GPU',
      'Video memory unknown',
      'Driver 32.0.15.6094',
      'Display driven by Intel(R) UHD Graphics',
    ]);
  });

  it("names the rating's source and gives soldered memory no profile advice", () => {
    const rated = { ...base, ram: { ...base.ram, ratedSpeedSource: 'Kingston FURY part number KF560C36-32' } };
    expect(card(rated, 'Memory')).toEqual([
      '16 GB installed · 15.7 GB usable',
      'Running 4800 MHz · Rated 6000 MHz (Kingston FURY part number KF560C36-32)',
      'Below rated speed — enable XMP/EXPO in BIOS',
    ]);
    const soldered = {
      ...base,
      ram: { ...base.ram, ratedSpeedMhz: null, runningBelowRated: false, memoryOnBoard: true, speedMhz: 6400 },
    };
    expect(card(soldered, 'Memory')).toEqual([
      '16 GB installed · 15.7 GB usable',
      'Running 6400 MHz',
      'Soldered memory — no XMP/EXPO profile',
    ]);
  });
});
