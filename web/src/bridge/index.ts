export { isInsideApp, invoke, invokeRaw, Channel } from "./core";
export { open, save, message } from "./dialog";
export type { DialogFilter, OpenDialogOptions, SaveDialogOptions, MessageDialogOptions } from "./dialog";
export { readTextFile, writeFile } from "./fs";
export { getVersion, helpMenuId } from "./app";
