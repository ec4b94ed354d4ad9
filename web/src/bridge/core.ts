// The page's client of the shell bridge. The shell puts `window.__KADENZA__` into the page at
// document start; its presence is how the page knows it runs inside the application.

interface ShellTransport {
  invoke(key: string, args?: unknown): Promise<unknown>;
  invokeRaw(key: string, bytes: Uint8Array, headers?: Record<string, string>): Promise<unknown>;
  registerCallback(fn: (message: unknown) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __KADENZA__?: ShellTransport;
  }
}

function transport(): ShellTransport {
  const bridge = typeof window === "undefined" ? undefined : window.__KADENZA__;
  if (!bridge) throw new Error("not running inside the application");
  return bridge;
}

export const isInsideApp: boolean = typeof window !== "undefined" && window.__KADENZA__ !== undefined;

// Resolves with the operation's JSON answer (or bytes); rejects with the native error text.
export function invoke<T = unknown>(key: string, args?: Record<string, unknown>): Promise<T> {
  const bridge = typeof window === "undefined" ? undefined : window.__KADENZA__;
  if (!bridge) return Promise.reject("not running inside the application");
  return bridge.invoke(key, args ?? {}) as Promise<T>;
}

// A call whose argument is raw bytes: the body is the bytes, the rest travels in headers.
export function invokeRaw<T = unknown>(key: string, bytes: Uint8Array, headers: Record<string, string>): Promise<T> {
  return transport().invokeRaw(key, bytes, headers) as Promise<T>;
}

// An event stream from a native operation; events arrive in the order the shell sent them.
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    const bridge = typeof window === "undefined" ? undefined : window.__KADENZA__;
    this.id = bridge ? bridge.registerCallback((message) => this.onmessage(message as T)) : 0;
  }

  toJSON(): unknown {
    return { __kadenzaChannel: this.id };
  }
}
