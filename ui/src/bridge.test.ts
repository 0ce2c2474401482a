import { describe, expect, it, vi } from 'vitest';
import { createBridge, EventStreamParser, type BridgeEnvironment } from './bridge';

function jsonResponse(body: unknown, status = 200): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { 'Content-Type': 'application/json' },
  });
}

function environment(hash: string, fetch: BridgeEnvironment['fetch']) {
  const stored = new Map<string, string>();
  const replaced: string[] = [];
  const env: BridgeEnvironment = {
    fetch,
    storage: {
      getItem: (key) => stored.get(key) ?? null,
      setItem: (key, value) => void stored.set(key, value),
    },
    location: { hash, pathname: '/', search: '' },
    history: { replaceState: (_data, _unused, url) => void replaced.push(String(url)) },
    retryDelay: () => new Promise(() => undefined),
  };
  return { env, stored, replaced };
}

describe('bridge client', () => {
  it('strips the launch code from the address, exchanges it once and sends the key', async () => {
    const fetch = vi.fn(async (url: string | URL | Request, init?: RequestInit) => {
      if (url === '/api/session') return jsonResponse({ session: 'key-1' });
      return jsonResponse({ ok: { echoed: JSON.parse(String(init?.body)) } });
    });
    const { env, stored, replaced } = environment('#launch=abc123', fetch);
    const bridge = createBridge(env);
    expect(replaced).toEqual(['/']);

    const [first, second] = await Promise.all([
      bridge.invoke('get_elevation_status'),
      bridge.invoke('scan_hardware', { deep: true }),
    ]);
    expect(first).toEqual({ echoed: { cmd: 'get_elevation_status', args: {} } });
    expect(second).toEqual({ echoed: { cmd: 'scan_hardware', args: { deep: true } } });

    const sessionCalls = fetch.mock.calls.filter(([url]) => url === '/api/session');
    expect(sessionCalls).toHaveLength(1);
    expect(JSON.parse(String(sessionCalls[0][1]?.body))).toEqual({ launch: 'abc123' });
    const invokeHeaders = fetch.mock.calls.find(([url]) => url === '/api/invoke')?.[1]?.headers;
    expect(invokeHeaders).toEqual({
      'Content-Type': 'application/json',
      Authorization: 'Bearer key-1',
    });
    expect(stored.get('kelvra.session')).toBe('key-1');
  });

  it('reuses the stored key after a reload without a launch code', async () => {
    const fetch = vi.fn(async (_url: string | URL | Request) => jsonResponse({ ok: 1 }));
    const { env, stored } = environment('', fetch);
    stored.set('kelvra.session', 'kept');
    await createBridge(env).invoke('get_elevation_status');
    expect(fetch).toHaveBeenCalledTimes(1);
    expect(fetch.mock.calls[0][0]).toBe('/api/invoke');
  });

  it.each([
    ['an error reply', jsonResponse({ error: 'Command x not found' }), 'Command x not found'],
    ['a refused request', new Response('unauthorized', { status: 401 }), 'Bridge error (HTTP 401)'],
  ])('fails the call with the text of %s', async (_case, reply, text) => {
    const fetch = vi.fn(async (url: string | URL | Request) =>
      url === '/api/session' ? jsonResponse({ session: 'k' }) : reply,
    );
    const { env } = environment('#launch=ab', fetch);
    await expect(createBridge(env).invoke('x')).rejects.toBe(text);
  });

  it('delivers streamed events to the listeners of their name until they stop listening', async () => {
    const encoder = new TextEncoder();
    let push: (text: string) => void = () => undefined;
    const body = new ReadableStream<Uint8Array>({
      start(controller) {
        push = (text) => controller.enqueue(encoder.encode(text));
      },
    });
    const fetch = vi.fn(async (url: string | URL | Request) =>
      url === '/api/session' ? jsonResponse({ session: 'k' }) : new Response(body),
    );
    const { env } = environment('#launch=ab', fetch);
    const bridge = createBridge(env);
    const progress: unknown[] = [];
    const errors: unknown[] = [];
    const stop = bridge.listen('auto-optimize-progress', (payload) => progress.push(payload));
    bridge.listen('auto-optimize-error', (payload) => errors.push(payload));
    bridge.connectEvents();

    await vi.waitFor(() => expect(fetch).toHaveBeenCalledWith('/api/events', expect.anything()));
    push('event: auto-optimize-progress\ndata: {"current":1}\n\n: keep-alive\n\n');
    push('event: auto-optimize-error\ndata: "busy"\n\n');
    await vi.waitFor(() => expect(errors).toEqual(['busy']));
    expect(progress).toEqual([{ current: 1 }]);

    stop();
    push('event: auto-optimize-progress\ndata: {"current":2}\n\n');
    push('event: auto-optimize-error\ndata: "again"\n\n');
    await vi.waitFor(() => expect(errors).toEqual(['busy', 'again']));
    expect(progress).toEqual([{ current: 1 }]);
  });
});

describe('event stream parser', () => {
  const stream = 'event: a\ndata: {"n":1}\n\n: keep-alive\n\nevent: b\r\ndata: "x"\r\n\r\n';
  it.each([1, 2, 5, 11, stream.length])('reads the same events in chunks of %i', (size) => {
    const parser = new EventStreamParser();
    const events = [];
    for (let i = 0; i < stream.length; i += size) events.push(...parser.push(stream.slice(i, i + size)));
    expect(events).toEqual([
      { event: 'a', data: '{"n":1}' },
      { event: 'b', data: '"x"' },
    ]);
  });
});
