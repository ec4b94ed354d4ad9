// A stand-in for the bridge client in screen and flow tests: each command key is answered by the
// handler a test puts into `shell.handlers`; a key without one fails as the shell would.

import { vi } from "vitest";

export interface FakeShell {
  insideApp: boolean;
  handlers: Record<string, (args: Record<string, unknown>) => unknown>;
}

class FakeChannel<T> {
  onmessage: (message: T) => void;
  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
  }
  toJSON() {
    return {};
  }
}

export function fakeBridgeModule(shell: FakeShell) {
  return {
    // Read at each use, like a live binding, so a test can run outside the shell.
    get isInsideApp() {
      return shell.insideApp;
    },
    helpMenuId: "help",
    Channel: FakeChannel,
    invoke: vi.fn(async (key: string, args?: Record<string, unknown>) => {
      const handler = shell.handlers[key];
      if (!handler) throw `Command ${key} not found`;
      return handler(args ?? {});
    }),
    open: vi.fn(),
    save: vi.fn(),
    message: vi.fn(),
    readTextFile: vi.fn(),
    writeFile: vi.fn(),
    getVersion: vi.fn(),
  };
}
