import { fixed, plain } from '../format';
import type { SystemReport } from '../types';
import type { PageModule, PageProps } from './page';

// Each card's lines; an empty line is left out.
export function hardwareCards(report: SystemReport): [string, string[]][] {
  const { cpu, gpu, ram, motherboard, windows } = report;
  const driver = gpu.driverVersion ? `Driver ${gpu.driverVersion}` : 'Driver unknown';
  // Windows states no size for a card it cannot count in 32 bits: unknown, never a guess.
  const videoMemory = gpu.vramMb ? `${fixed(gpu.vramMb / 1024, 1)} GB video memory` : 'Video memory unknown';
  const display = gpu.displayAdapter ? `Display driven by ${gpu.displayAdapter}` : '';
  const installed = ram.installedGb ?? null;
  // A speed is only confirmed against a known rating, and the rating says where it came from.
  const source = ram.ratedSpeedSource && ram.ratedSpeedSource !== 'unknown' ? ` (${ram.ratedSpeedSource})` : '';
  const rated = ram.ratedSpeedMhz ? `Rated ${ram.ratedSpeedMhz} MHz${source}` : 'Rated speed unknown';
  const speedVerdict = ram.memoryOnBoard
    ? 'Soldered memory — no XMP/EXPO profile'
    : ram.runningBelowRated
      ? 'Below rated speed — enable XMP/EXPO in BIOS'
      : ram.ratedSpeedMhz && ram.speedMhz
        ? 'Speed OK'
        : 'Speed not confirmed';
  return [
    ['CPU', [cpu.model, `${cpu.vendor} · ${cpu.generationHint}`, `${cpu.cores}c / ${cpu.logicalProcessors}t`]],
    ['GPU', [gpu.model, videoMemory, driver, display]],
    [
      'Memory',
      [
        installed === null
          ? `${fixed(ram.totalGb, 0)} GB`
          : `${fixed(installed, 0)} GB installed · ${fixed(ram.totalGb, 1)} GB usable`,
        ram.memoryOnBoard ? `Running ${plain(ram.speedMhz)} MHz` : `Running ${plain(ram.speedMhz)} MHz · ${rated}`,
        speedVerdict,
      ],
    ],
    ['Windows', [windows.version, `Build ${windows.build}`]],
    [
      'Motherboard',
      [
        `${motherboard.manufacturer} ${motherboard.model}`,
        motherboard.biosVersion ? `BIOS ${motherboard.biosVersion}` : '',
      ],
    ],
    [
      'Display',
      report.monitors.map(
        (monitor) =>
          `${monitor.name} · ${plain(monitor.resolution)} @ ${plain(monitor.refreshHz)} Hz`,
      ),
    ],
    [
      'Storage',
      report.storage.map((device) => `${device.kind}: ${device.model} (${fixed(device.sizeGb, 0)} GB)`),
    ],
  ];
}

// Cards that list devices show every line alike; the others lead with the part's name.
const listCards = ['Display', 'Storage'];

function SystemReportPage({ state }: PageProps) {
  if (!state.report) return null;
  return (
    <div class="page card-grid">
      {hardwareCards(state.report).map(([title, lines]) => (
        <section class="glass tile" key={title}>
          <h3>{title}</h3>
          {lines
            .filter((line) => line.trim() !== '')
            .map((line, index) => (
              <p key={index} class={index === 0 || listCards.includes(title) ? undefined : 'muted'}>
                {line}
              </p>
            ))}
        </section>
      ))}
    </div>
  );
}

export const systemPage: PageModule = {
  id: 'system',
  label: 'System report',
  available: (state) => state.report !== null,
  View: SystemReportPage,
};
