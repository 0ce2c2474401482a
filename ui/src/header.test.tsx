import { render } from 'preact';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Header, type HeaderProps } from './header';

function show(props: Partial<HeaderProps>) {
  const root = document.createElement('div');
  document.body.append(root);
  const onRequestElevation = vi.fn();
  const onRescan = vi.fn();
  render(
    <Header status="Ready" busy={false} scanStep={null} elevation={null} onRequestElevation={onRequestElevation}
      onRescan={onRescan} {...props} />,
    root,
  );
  const button = (label: string) =>
    [...root.querySelectorAll('button')].find((b) => b.textContent === label);
  return { root, button, onRequestElevation, onRescan };
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('header', () => {
  it.each([
    [null, null, false],
    [{ isWindows: true, isElevated: true, message: '' }, 'Administrator', false],
    [{ isWindows: true, isElevated: false, message: '' }, 'Standard user', true],
  ])('with elevation %j shows badge %s', (elevation, badge, offersElevation) => {
    const { root, button } = show({ elevation });
    expect(root.querySelector('.badge')?.textContent ?? null).toBe(badge);
    expect(button('Run as administrator') !== undefined).toBe(offersElevation);
    expect(root.textContent).toContain('Kelvra');
    expect(root.textContent).toContain('Competitive PC optimizer');
  });

  it('shows which step of the scan is running', () => {
    const { root } = show({ scanStep: 'Detecting tweaks' });
    expect(root.querySelector('[data-testid="scan-step"]')?.textContent).toBe(
      'Step 2 of 7 · Detecting tweaks…',
    );
  });

  it('disables Rescan while busy and wires its buttons', () => {
    const busy = show({ busy: true });
    expect(busy.button('Rescan')?.disabled).toBe(true);
    document.body.innerHTML = '';

    const idle = show({ elevation: { isWindows: true, isElevated: false, message: '' } });
    idle.button('Rescan')?.click();
    idle.button('Run as administrator')?.click();
    expect(idle.onRescan).toHaveBeenCalledTimes(1);
    expect(idle.onRequestElevation).toHaveBeenCalledTimes(1);
  });
});
