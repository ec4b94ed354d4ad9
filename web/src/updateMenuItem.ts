// Adds "アップデートを確認…" to the application menu: a fresh copy of the shell's default menu with the
// item and a separator inserted, made the application menu once per page load. Outside the shell it does
// nothing. Failures are not caught here; the caller lets them reach the console.

import { Channel, helpMenuId, invoke, isInsideApp } from "./bridge";

export const UPDATE_MENU_ITEM_TEXT = "アップデートを確認…";

/** macOS by the web view's user agent, in any case ("Macintosh", "mac"). Decided once, at load. */
export const isMac: boolean = /mac/i.test(typeof navigator === "undefined" ? "" : navigator.userAgent);

/** A menu entry as the shell reports it. */
export interface MenuEntry {
  rid: number;
  id: string;
  kind: string;
}

// The shell answers a menu object as a record of rid, id and kind; a [rid, id, kind] tuple reads the same.
type MenuAnswer = { rid: number; id: string; kind?: string } | [number, string, string?];

function toEntry(answer: MenuAnswer): MenuEntry {
  if (Array.isArray(answer)) return { rid: answer[0], id: answer[1], kind: answer[2] ?? "" };
  return { rid: answer.rid, id: answer.id, kind: answer.kind ?? "" };
}

async function newMenuObject(kind: string, options: Record<string, unknown>, handler: Channel<unknown>): Promise<MenuEntry> {
  return { ...toEntry(await invoke<MenuAnswer>("plugin:menu|new", { kind, options, handler })), kind };
}

async function insertInto(submenu: MenuEntry, items: MenuEntry[], position: number): Promise<void> {
  await invoke("plugin:menu|insert", {
    rid: submenu.rid,
    kind: "Submenu",
    items: items.map((item) => [item.rid, item.kind]),
    position,
  });
}

/** Installs the menu item; `action` runs once for each choice of the item. */
export async function installUpdateMenuItem(action: () => void): Promise<void> {
  if (!isInsideApp) return;
  const menu = toEntry(await invoke<MenuAnswer>("plugin:menu|create_default"));
  const item = await newMenuObject("MenuItem", { text: UPDATE_MENU_ITEM_TEXT }, new Channel<unknown>(() => action()));
  const separator = await newMenuObject("Predefined", { item: "Separator" }, new Channel<unknown>());
  const entries = (await invoke<MenuAnswer[]>("plugin:menu|items", { rid: menu.rid, kind: "Menu" })).map(toEntry);
  const submenus = entries.filter((entry) => entry.kind === "Submenu");

  if (isMac) {
    // The application submenu comes first on macOS: About, a separator, then our separator and item.
    if (submenus.length > 0) await insertInto(submenus[0], [separator, item], 1);
  } else {
    const help = submenus.find((entry) => entry.id === helpMenuId) ?? submenus[submenus.length - 1];
    if (help) await insertInto(help, [item, separator], 0);
  }
  await invoke("plugin:menu|set_as_app_menu", { rid: menu.rid });
}
