// The page's only way to the native side: commands over POST /api/invoke and named events from
// the text/event-stream at /api/events, both authorized by the session key that the launch code
// (the URL's fragment) was exchanged for.

export type Args = Record<string, unknown>;
export type EventHandler = (payload: unknown) => void;

export interface BridgeEnvironment {
  fetch: typeof fetch;
  storage: Pick<Storage, 'getItem' | 'setItem'>;
  location: Pick<Location, 'hash' | 'pathname' | 'search'>;
  history: Pick<History, 'replaceState'>;
  // Waits before the event stream is opened again after it dropped.
  retryDelay: () => Promise<void>;
}

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Args): Promise<T>;
  listen(event: string, handler: EventHandler): () => void;
  // Opens the event stream and keeps it open for the page's life: Kelvra ends itself once the
  // page's stream has been gone for a while (the window was closed).
  connectEvents(): void;
}

const sessionStorageKey = 'kelvra.session';

export interface ServerEvent {
  event: string;
  data: string;
}

// Splits a text/event-stream into events as chunks arrive; comment lines are keep-alives.
export class EventStreamParser {
  private pending = '';
  // A CR at a chunk's end may be the first half of a CRLF.
  private heldCarriageReturn = false;

  push(chunk: string): ServerEvent[] {
    let text = (this.heldCarriageReturn ? '\r' : '') + chunk;
    this.heldCarriageReturn = text.endsWith('\r');
    if (this.heldCarriageReturn) text = text.slice(0, -1);
    this.pending += text.replace(/\r\n?/g, '\n');
    const events: ServerEvent[] = [];
    let end: number;
    while ((end = this.pending.indexOf('\n\n')) >= 0) {
      const block = this.pending.slice(0, end);
      this.pending = this.pending.slice(end + 2);
      let event = 'message';
      const data: string[] = [];
      for (const line of block.split('\n')) {
        if (line === '' || line.startsWith(':')) continue;
        const colon = line.indexOf(':');
        const field = colon < 0 ? line : line.slice(0, colon);
        const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
        if (field === 'event') event = value;
        if (field === 'data') data.push(value);
      }
      if (data.length) events.push({ event, data: data.join('\n') });
    }
    return events;
  }
}

export function createBridge(env: BridgeEnvironment): Bridge {
  // The fragment goes at once, before anything can read or leak it.
  const match = /^#launch=([0-9a-f]+)$/.exec(env.location.hash);
  let launchCode = match ? match[1] : null;
  if (match) env.history.replaceState(null, '', env.location.pathname + env.location.search);

  let session: Promise<string> | null = null;
  const handlers = new Map<string, Set<EventHandler>>();
  let connected = false;

  // A launch code in the address means a fresh start of Kelvra; otherwise this is a reload of a
  // page that already holds its key.
  async function exchange(): Promise<string> {
    const code = launchCode;
    launchCode = null;
    if (!code) {
      const stored = env.storage.getItem(sessionStorageKey);
      if (stored) return stored;
      throw 'No session: open Kelvra again from its launch address.';
    }
    const response = await env.fetch('/api/session', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ launch: code }),
    });
    if (!response.ok) throw `Session refused (HTTP ${response.status}): open Kelvra again.`;
    const { session: key } = (await response.json()) as { session: string };
    env.storage.setItem(sessionStorageKey, key);
    return key;
  }

  function sessionKey(): Promise<string> {
    session ??= exchange().catch((error) => {
      session = null;
      throw error;
    });
    return session;
  }

  async function invoke<T>(cmd: string, args: Args = {}): Promise<T> {
    const key = await sessionKey();
    const response = await env.fetch('/api/invoke', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${key}` },
      body: JSON.stringify({ cmd, args }),
    });
    if (!response.ok) throw `Bridge error (HTTP ${response.status})`;
    const reply = (await response.json()) as { ok?: T; error?: string };
    if ('error' in reply) throw reply.error;
    return reply.ok as T;
  }

  function dispatch(event: ServerEvent) {
    const targets = handlers.get(event.event);
    if (!targets) return;
    const payload: unknown = JSON.parse(event.data);
    for (const handler of [...targets]) handler(payload);
  }

  async function readEvents(): Promise<void> {
    const key = await sessionKey();
    const response = await env.fetch('/api/events', {
      headers: { Authorization: `Bearer ${key}` },
    });
    if (!response.ok || !response.body) throw `Event stream refused (HTTP ${response.status})`;
    const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
    const parser = new EventStreamParser();
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      parser.push(value).forEach(dispatch);
    }
  }

  function connectEvents() {
    if (connected) return;
    connected = true;
    const loop = async () => {
      for (;;) {
        await readEvents().catch(() => undefined);
        await env.retryDelay();
      }
    };
    void loop();
  }

  function listen(event: string, handler: EventHandler): () => void {
    let targets = handlers.get(event);
    if (!targets) handlers.set(event, (targets = new Set()));
    targets.add(handler);
    return () => targets.delete(handler);
  }

  return { invoke, listen, connectEvents };
}

let pageBridge: Bridge | null = null;

// The bridge of this page, created on first use.
export function bridge(): Bridge {
  pageBridge ??= createBridge({
    fetch: window.fetch.bind(window),
    storage: window.sessionStorage,
    location: window.location,
    history: window.history,
    retryDelay: () => new Promise((resolve) => setTimeout(resolve, 1000)),
  });
  return pageBridge;
}

export function invoke<T = unknown>(cmd: string, args?: Args): Promise<T> {
  return bridge().invoke<T>(cmd, args);
}

export function listen(event: string, handler: EventHandler): () => void {
  return bridge().listen(event, handler);
}
