import { invoke } from "./core";

export function getVersion(): Promise<string> {
  return invoke<string>("plugin:app|version");
}

// The id the shell's default menu gives its Help submenu.
export const helpMenuId = "kadenza-help";
