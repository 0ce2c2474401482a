import { fixed, plain } from '../format';
import type { SystemReport } from '../types';
import type { PageModule, PageProps } from './page';

// Each card's lines; an empty line is left out.
export function hardwareCards(report: SystemReport): [string, string[]][] {
  const { cpu, gpu, ram, motherboard, windows } = report;
  const driver = gpu.driverVersion ? `Driver ${gpu.driverVersion}` : 'Driver unknown';
  const installed = ram.installedGb ?? null;
  // A speed is only confirmed against a known rating.
  const rated = ram.ratedSpeedMhz ? `Rated ${ram.ratedSpeedMhz} MHz` : 'Rated speed unknown';
  const speedVerdict = ram.runningBelowRated
    ? 'Below rated speed — enable XMP/EXPO in BIOS'
    : ram.ratedSpeedMhz && ram.speedMhz
      ? 'Speed OK'
      : 'Speed not confirmed';
  return [
    ['CPU', [cpu.model, `${cpu.vendor} · ${cpu.generationHint}`, `${cpu.cores}c / ${cpu.logicalProcessors}t`]],
    ['GPU', [gpu.model, driver]],
    [
      'Memory',
      [
        installed === null
          ? `${fixed(ram.totalGb, 0)} GB`
          : `${fixed(installed, 0)} GB installed · ${fixed(ram.totalGb, 1)} GB usable`,
        `Running ${plain(ram.speedMhz)} MHz · ${rated}`,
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
