// The menu item against a fake menu service behind the bridge client; the user agent is set before the
// module loads, since that is when it decides whether it runs on macOS.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as bridge from "./bridge";

const shell = vi.hoisted(() => ({
  insideApp: true,
  handlers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
}));

vi.mock("./bridge", async () => (await import("./testing/fakeShell")).fakeBridgeModule(shell));


const invoke = vi.mocked(bridge.invoke);

const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";

async function loadMenuItem(userAgent: string) {
  vi.stubGlobal("navigator", { userAgent });
  vi.resetModules();
  return import("./updateMenuItem");
}

let inserts: Array<{ rid: unknown; kind: unknown; items: unknown; position: unknown }>;
let itemChannel: bridge.Channel<unknown> | null;
let topLevel: unknown[];

const entry = (rid: number, id: string, kind: string) => ({ rid, id, kind });

beforeEach(() => {
  shell.insideApp = true;
  inserts = [];
  itemChannel = null;
  topLevel = [entry(10, "app", "Submenu"), entry(11, "file", "Submenu"), entry(12, "loose-item", "MenuItem"), entry(13, "help", "Submenu"), entry(14, "window", "Submenu")];
  shell.handlers = {
    "plugin:menu|create_default": () => entry(1, "default-menu", "Menu"),
    "plugin:menu|new": (args) => {
      if (args.kind === "MenuItem") {
        itemChannel = args.handler as bridge.Channel<unknown>;
        return entry(20, "update-item", "MenuItem");
      }
      return entry(21, "separator", "Predefined");
    },
    "plugin:menu|items": () => topLevel,
    "plugin:menu|insert": (args) => {
      inserts.push({ rid: args.rid, kind: args.kind, items: args.items, position: args.position });
      return null;
    },
    "plugin:menu|set_as_app_menu": () => entry(0, "previous", "Menu"),
  };
  invoke.mockClear();
});

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("isMac", () => {
  it.each([
    [MAC, true],
    ["Something (Macintoshy)", true],
    ["lowercase mac only", true],
    ["Emacs/29", true],
    [LINUX, false],
    ["", false],
  ])("reads %j as %s", async (userAgent, expected) => {
    expect((await loadMenuItem(userAgent)).isMac).toBe(expected);
  });
});

describe("installUpdateMenuItem", () => {
  it("builds the item and a separator and sets the menu, each step after the one before", async () => {
    const { installUpdateMenuItem } = await loadMenuItem(LINUX);
    await installUpdateMenuItem(() => {});
    expect(invoke.mock.calls.map(([key, args]) => [key, args && { ...args, handler: undefined }])).toEqual([
      ["plugin:menu|create_default", undefined],
      ["plugin:menu|new", { kind: "MenuItem", options: { text: "アップデートを確認…" }, handler: undefined }],
      ["plugin:menu|new", { kind: "Predefined", options: { item: "Separator" }, handler: undefined }],
      ["plugin:menu|items", { rid: 1, kind: "Menu", handler: undefined }],
      ["plugin:menu|insert", { rid: 13, kind: "Submenu", items: [[20, "MenuItem"], [21, "Predefined"]], position: 0, handler: undefined }],
      ["plugin:menu|set_as_app_menu", { rid: 1, handler: undefined }],
    ]);
    expect(invoke.mock.calls[2][1]!.handler).toBeInstanceOf(bridge.Channel);
    expect("アップデートを確認…".endsWith("\u2026")).toBe(true);
  });

  it.each([
    ["macOS", MAC, null, [{ rid: 10, kind: "Submenu", items: [[21, "Predefined"], [20, "MenuItem"]], position: 1 }]],
    ["a lower-case mac", "x11; mac-like", null, [{ rid: 10, kind: "Submenu", items: [[21, "Predefined"], [20, "MenuItem"]], position: 1 }]],
    ["another system with a Help submenu", LINUX, null, [{ rid: 13, kind: "Submenu", items: [[20, "MenuItem"], [21, "Predefined"]], position: 0 }]],
    [
      "another system without a Help submenu",
      LINUX,
      [entry(10, "app", "Submenu"), entry(11, "file", "Submenu"), entry(15, "edit", "Submenu"), entry(12, "loose", "MenuItem")],
      [{ rid: 15, kind: "Submenu", items: [[20, "MenuItem"], [21, "Predefined"]], position: 0 }],
    ],
    ["macOS without any submenu", MAC, [entry(12, "loose", "MenuItem")], []],
    ["another system without any submenu", LINUX, [], []],
  ])("places the item on %s", async (_, userAgent, entries, expected) => {
    if (entries) topLevel = entries;
    const { installUpdateMenuItem } = await loadMenuItem(userAgent);
    await installUpdateMenuItem(() => {});
    expect(inserts).toEqual(expected);
    expect(invoke).toHaveBeenLastCalledWith("plugin:menu|set_as_app_menu", { rid: 1 });
  });

  it("reads menu entries answered as tuples too", async () => {
    shell.handlers["plugin:menu|create_default"] = () => [1, "default-menu"];
    shell.handlers["plugin:menu|new"] = (args) => (args.kind === "MenuItem" ? [20, "i"] : [21, "s"]);
    topLevel = [[10, "app", "Submenu"], [13, "help", "Submenu"], [14, "w", "Submenu"]];
    const { installUpdateMenuItem } = await loadMenuItem(LINUX);
    await installUpdateMenuItem(() => {});
    expect(inserts).toEqual([{ rid: 13, kind: "Submenu", items: [[20, "MenuItem"], [21, "Predefined"]], position: 0 }]);
  });

  it("calls no menu operation outside the shell", async () => {
    shell.insideApp = false;
    const { installUpdateMenuItem } = await loadMenuItem(MAC);
    await installUpdateMenuItem(() => {});
    expect(invoke).not.toHaveBeenCalled();
  });

  it("stops at a failing step and leaves the application menu alone", async () => {
    shell.handlers["plugin:menu|items"] = () => Promise.reject("resource id 1 is invalid");
    const { installUpdateMenuItem } = await loadMenuItem(LINUX);
    await expect(installUpdateMenuItem(() => {})).rejects.toBe("resource id 1 is invalid");
    expect(invoke.mock.calls.map(([key]) => key)).not.toContain("plugin:menu|insert");
    expect(invoke.mock.calls.map(([key]) => key)).not.toContain("plugin:menu|set_as_app_menu");
  });

  it("runs the action once for each choice of the item, whatever the event holds", async () => {
    const action = vi.fn();
    const { installUpdateMenuItem } = await loadMenuItem(LINUX);
    await installUpdateMenuItem(action);
    expect(action).not.toHaveBeenCalled();
    itemChannel!.onmessage("update-item");
    itemChannel!.onmessage({ anything: true });
    expect(action).toHaveBeenCalledTimes(2);
    expect(action).toHaveBeenCalledWith();
  });
});
