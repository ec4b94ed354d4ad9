// The update flow's functions against a fake updater behind the bridge client.

import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import * as bridge from "./bridge";
import * as flow from "./updateFlow";

const shell = vi.hoisted(() => ({
  insideApp: true,
  handlers: {} as Record<string, (args: Record<string, unknown>) => unknown>,
}));

vi.mock("./bridge", async () => (await import("./testing/fakeShell")).fakeBridgeModule(shell));


const invoke = vi.mocked(bridge.invoke);
let dialogs: unknown[];

const release = { rid: 7, currentVersion: "0.1.1", version: "0.2.0", date: null, body: "Notes", rawJson: {} };

beforeEach(() => {
  shell.insideApp = true;
  dialogs = [];
  shell.handlers = {
    "plugin:updater|check": () => release,
    "plugin:dialog|message": (args) => {
      dialogs.push(args);
      return null;
    },
  };
  invoke.mockClear();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});

describe("checkForUpdate", () => {
  it("answers an error and calls nothing outside the shell", async () => {
    shell.insideApp = false;
    expect(await flow.checkForUpdate()).toEqual({ status: "error", message: "アプリ内で実行されていません" });
    expect(await flow.getAvailableUpdate()).toBeNull();
    expect(invoke).not.toHaveBeenCalled();
  });

  it("asks the updater with no options and keeps the record as the handle", async () => {
    expect(await flow.checkForUpdate()).toEqual({
      status: "available",
      info: { version: "0.2.0", notes: "Notes", handle: release },
    });
    expect(invoke).toHaveBeenCalledWith("plugin:updater|check", {});
  });

  it.each([
    ["null", { ...release, body: null }],
    ["missing", { rid: 7, currentVersion: "0.1.1", version: "0.2.0" }],
  ])("gives empty notes when the body is %s", async (_, record) => {
    shell.handlers["plugin:updater|check"] = () => record;
    const result = await flow.checkForUpdate();
    expect(result.status === "available" && result.info.notes).toBe("");
  });

  it.each([
    ["no release", () => null, { status: "current" }],
    ["a native error text", () => Promise.reject("the server answered 500"), { status: "error", message: "the server answered 500" }],
    ["an error object", () => Promise.reject(new Error("boom")), { status: "error", message: "boom" }],
    ["another value", () => Promise.reject(42), { status: "error", message: "42" }],
  ])("reads %s", async (_, answer, expected) => {
    shell.handlers["plugin:updater|check"] = answer;
    expect(await flow.checkForUpdate()).toEqual(expected);
  });

  it("lets the start-up check treat current and error alike, silently", async () => {
    shell.handlers["plugin:updater|check"] = () => null;
    expect(await flow.getAvailableUpdate()).toBeNull();
    shell.handlers["plugin:updater|check"] = () => Promise.reject("offline");
    expect(await flow.getAvailableUpdate()).toBeNull();
    expect(console.error).not.toHaveBeenCalled();
    expect(dialogs).toEqual([]);
  });
});

describe("installUpdateAndRestart", () => {
  /** Runs an install whose download delivers `events`; answers the fractions reported and the calls made. */
  async function install(events: unknown[], download: () => unknown = () => null) {
    const reported: number[] = [];
    const calls: string[] = [];
    shell.handlers["plugin:updater|download_and_install"] = (args) => {
      calls.push(`download rid=${args.rid}`);
      const channel = args.onEvent as { onmessage: (m: unknown) => void };
      for (const event of events) channel.onmessage(event);
      return download();
    };
    shell.handlers["plugin:process|restart"] = () => {
      calls.push("restart");
      return null;
    };
    const info = { version: "0.2.0", notes: "", handle: release };
    const outcome = await flow.installUpdateAndRestart(info, (fraction) => reported.push(fraction)).then(
      () => "done",
      (failure: unknown) => failure,
    );
    return { reported, calls, outcome };
  }

  const started = (contentLength: number | null | undefined) => ({ event: "Started", data: { contentLength } });
  const piece = (chunkLength: number) => ({ event: "Progress", data: { chunkLength } });

  it.each([
    ["announced size", [started(1000), piece(250), piece(250), piece(500), { event: "Finished" }], [0.25, 0.5, 1]],
    ["an eighth", [started(8), piece(1)], [0.125]],
    ["more bytes than announced", [started(100), piece(80), piece(80)], [0.8, 1]],
    ["no content length", [started(null), piece(100), piece(100)], []],
    ["a missing content length", [{ event: "Started", data: {} }, piece(100)], []],
    ["an unknown event", [started(10), { event: "Paused" }, piece(5)], [0.5]],
  ])("reports progress for %s", async (_, events, expected) => {
    const { reported, calls, outcome } = await install(events);
    expect(reported).toEqual(expected);
    expect(calls).toEqual(["download rid=7", "restart"]);
    expect(outcome).toBe("done");
  });

  it("does not restart when the install fails", async () => {
    const { calls, outcome } = await install([started(10), piece(4)], () => Promise.reject("signature verification failed"));
    expect(calls).toEqual(["download rid=7"]);
    expect(outcome).toBe("signature verification failed");
  });
});

describe("handleCheckForUpdates", () => {
  function screenState(overrides: Partial<flow.ManualCheckContext> = {}) {
    return { isCheckingRef: { current: false }, downloadProgress: null, appVersion: "0.1.1", setUpdateInfo: vi.fn(), ...overrides };
  }

  it.each([
    ["a check runs", { isCheckingRef: { current: true } }],
    ["a download runs", { downloadProgress: 0.4 }],
  ])("does nothing while %s", async (_, overrides) => {
    const state = screenState(overrides);
    await flow.handleCheckForUpdates(state);
    expect(invoke).not.toHaveBeenCalled();
    expect(state.setUpdateInfo).not.toHaveBeenCalled();
  });

  it("sets the guard before its first wait and clears it at the end", async () => {
    const state = screenState();
    const running = flow.handleCheckForUpdates(state);
    expect(state.isCheckingRef.current).toBe(true);
    await running;
    expect(state.isCheckingRef.current).toBe(false);
    expect(state.setUpdateInfo).toHaveBeenCalledWith({ version: "0.2.0", notes: "Notes", handle: release });
    expect(dialogs).toEqual([]);
  });

  it("clears the banner and tells the version when up to date", async () => {
    shell.handlers["plugin:updater|check"] = () => null;
    const state = screenState();
    await flow.handleCheckForUpdates(state);
    expect(state.setUpdateInfo).toHaveBeenCalledWith(null);
    expect(dialogs).toEqual([{ message: "最新版をお使いです（バージョン 0.1.1）。", title: "アップデート", kind: "info" }]);
  });

  it("clears the guard even when the dialog fails, and lets the failure through", async () => {
    shell.handlers["plugin:updater|check"] = () => Promise.reject("offline");
    shell.handlers["plugin:dialog|message"] = () => Promise.reject("no display");
    const state = screenState();
    await expect(flow.handleCheckForUpdates(state)).rejects.toBe("no display");
    expect(state.isCheckingRef.current).toBe(false);
    expect(state.setUpdateInfo).not.toHaveBeenCalled();
  });
});

describe("handleInstallUpdate", () => {
  it("does nothing without a pending release", async () => {
    const setDownloadProgress = vi.fn();
    await flow.handleInstallUpdate({ updateInfo: null, setDownloadProgress });
    expect(setDownloadProgress).not.toHaveBeenCalled();
    expect(invoke).not.toHaveBeenCalled();
  });

  it("logs a failure, clears the progress, then shows the updater's text", async () => {
    const order: string[] = [];
    shell.handlers["plugin:updater|download_and_install"] = () => Promise.reject(new Error("download failed: 404"));
    shell.handlers["plugin:dialog|message"] = (args) => {
      order.push(`dialog ${args.title} / ${args.message} / ${args.kind}`);
      return null;
    };
    vi.mocked(console.error).mockImplementation(() => order.push("console"));
    const setDownloadProgress = vi.fn((p: number | null) => order.push(`progress ${p}`));
    await flow.handleInstallUpdate({ updateInfo: { version: "0.2.0", notes: "", handle: release }, setDownloadProgress });
    expect(order).toEqual(["progress 0", "console", "progress null", "dialog アップデートに失敗しました / download failed: 404 / error"]);
  });
});
