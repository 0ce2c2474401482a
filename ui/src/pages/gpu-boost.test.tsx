import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import type { AppContext, Invoke } from '../flows';
import { createStore, initialPageState } from '../state';
import type { GpuPowerLimits } from '../types';
import { GpuBoostPanel } from './gpu-boost';

const settle = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

async function mount(limits: GpuPowerLimits) {
  const calls: string[] = [];
  const invoke: Invoke = async <T,>(cmd: string) => {
    calls.push(cmd);
    if (cmd !== 'get_gpu_power_limits') throw `Command ${cmd} not expected`;
    return limits as T;
  };
  const context: AppContext = { invoke, listen: () => () => {}, store: createStore(initialPageState) };
  const root = document.createElement('div');
  document.body.append(root);
  await act(() => render(<GpuBoostPanel context={context} />, root));
  await settle();
  return { root, calls };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('GPU boost panel', () => {
  it('offers the card its own stated range', async () => {
    const { root } = await mount({
      minWatts: 100,
      maxWatts: 450,
      defaultWatts: 420,
      currentWatts: 450,
      vendor: 'NVIDIA',
      settable: true,
      notSettableReason: null,
    });
    expect(root.querySelector('[data-testid="boost-range"]')?.textContent).toBe('The card takes 100–450 W.');
    expect([...root.querySelectorAll('button')].map((button) => button.textContent)).toEqual([
      'Apply boost',
      'Revert to default',
    ]);
    expect(root.querySelector('[data-testid="boost-not-settable"]')).toBeNull();
  });

  it('says a card without a stated range does not let its limit be set, and offers nothing', async () => {
    const { root, calls } = await mount({
      minWatts: null,
      maxWatts: null,
      defaultWatts: null,
      currentWatts: null,
      vendor: 'NVIDIA',
      settable: false,
      notSettableReason: 'nvidia-smi states no settable range for it (minimum [N/A], maximum [N/A])',
    });
    expect(root.querySelector('[data-testid="boost-not-settable"]')?.textContent).toBe(
      'This graphics card does not let its power limit be set: nvidia-smi states no settable range for it (minimum [N/A], maximum [N/A]).',
    );
    expect(root.querySelectorAll('button')).toHaveLength(0);
    expect(root.querySelector('input')).toBeNull();
    expect(root.querySelector('[data-testid="boost-range"]')).toBeNull();
    expect(root.textContent).not.toMatch(/\d+ W/);
    expect(calls).toEqual(['get_gpu_power_limits']);
  });
});
