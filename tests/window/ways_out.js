// Every way out of the page the engine offers, tried as a page script (and from a frame of the
// page's origin where that differs), each with the outcome the window must show: the window stays
// on the application's page, nothing opens, no download starts, no permission is granted, the
// context menu holds only editing items, the engine's own choosers, inspector and fullscreen never
// open. The runner checks afterwards that the download folder and HOME hold what they held.
const failures = [];
const check = (condition, what) => { if (!condition) failures.push(what); };
const dir = test.env.dir;
const page = location.href;
window.stillHere = true;

const frame = document.body.appendChild(document.createElement("iframe"));
const child = frame.contentWindow;
const requests = () => test.engineRequests();
const count = async (predicate) => (await requests()).filter(predicate).length;
const decided = (uri) => (entry) => entry.kind === "decide-policy" && entry.uri === uri;
// Until the engine has asked the shell about `uri`: after that, whatever the shell decided has
// reached the page. The engine refuses some addresses itself without asking; a second is given
// for those.
const untilDecided = async (uri) => {
  for (let i = 0; i < 50; i++) {
    if ((await count(decided(uri))) > 0) return;
    await test.sleep(20);
  }
};
const downloadsOf = async (uri) => (await requests()).filter((entry) => entry.kind === "download" && entry.uri === uri);
// Until the downloads of `uri` have started and ended, one way or another.
const untilEnded = async (uri) => {
  for (;;) {
    const downloads = await downloadsOf(uri);
    if (downloads.length && downloads.every((d) => d.ended !== null)) return downloads;
    await test.sleep(20);
  }
};
const noDownload = (downloads) => (downloads.every((d) => d.ended === "failed" && !d.destination) ? "no download" : "downloaded " + JSON.stringify(downloads));
const blobOf = (realm, text, type) => realm.URL.createObjectURL(new realm.Blob([text], { type }));
const clickLink = (realm, attributes) => {
  const link = realm.document.createElement("a");
  for (const [name, value] of Object.entries(attributes)) link.setAttribute(name, value);
  realm.document.body.appendChild(link);
  link.click();
  link.remove();
};
// A download the engine starts from every link with the download attribute: once it has ended, any
// download the engine started before it has started too.
const afterADownload = async () => {
  const uri = blobOf(window, "marker", "text/plain");
  clickLink(window, { href: uri, download: "marker.txt" });
  await untilEnded(uri);
};
// The frame asks the shell twice: to navigate, then about the response.
const untilAnswered = async (uri) => {
  for (;;) {
    if ((await count(decided(uri))) >= 2) return;
    await test.sleep(20);
  }
};
const settled = (promise) => promise.then((value) => "resolved " + value, (error) => "rejected " + (error && error.name ? error.name : error));

// A full-window target the driver clicks, so that what runs in its handler runs with the user's
// gesture, as the engine requires for choosers, fullscreen, pointer lock and the clipboard.
const withGesture = (action) => new Promise((resolve) => {
  const target = document.createElement("button");
  target.style.cssText = "position:fixed;inset:0;z-index:2147483647;opacity:0";
  target.addEventListener("click", () => { target.remove(); resolve(action()); }, { once: true });
  document.body.appendChild(target);
  requestAnimationFrame(() => requestAnimationFrame(() => test.input({ type: "click", x: 100, y: 100, button: 1 })));
});
const event = (target, name) => new Promise((resolve) => target.addEventListener(name, () => resolve(name), { once: true }));

// Right-clicks an element placed at a known point; answers the menu's actions the engine offered
// and those left to show (none when the shell shows no menu).
const contextMenuOn = async (element, select) => {
  element.style.cssText = "position:fixed;left:20px;top:20px;width:160px;height:40px;z-index:2147483647;display:block;background:#fff";
  document.body.appendChild(element);
  if (select) {
    const range = document.createRange();
    range.selectNodeContents(element);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  }
  const before = await count((entry) => entry.kind === "context-menu");
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  await test.input({ type: "click", x: 40, y: 30, button: 3 });
  for (;;) {
    const menus = (await requests()).filter((entry) => entry.kind === "context-menu");
    if (menus.length > before) {
      element.remove();
      getSelection().removeAllRanges();
      return menus[menus.length - 1];
    }
    await test.sleep(20);
  }
};
// The engine's stock actions (WebKitContextMenuAction) by number.
const Action = { downloadLink: 3, downloadImage: 6, goBack: 10, reload: 13, copy: 14, cut: 15, paste: 16, delete: 17, selectAll: 18, inspect: 35, downloadVideo: 47, downloadAudio: 48 };
const editing = [0, Action.copy, Action.cut, Action.paste, Action.delete, Action.selectAll, 19, 20, 21, 22, 23, 24, 25, 49, 50];

const windowSentTo = async (uri) => {
  location.href = uri;
  await untilDecided(uri);
  return location.href === page && window.stillHere ? "stays" : "left for " + location.href;
};
const frameDownloading = async (uri) => {
  const other = document.body.appendChild(document.createElement("iframe"));
  other.src = uri;
  await untilAnswered(uri);
  await afterADownload();
  other.remove();
  return noDownload(await downloadsOf(uri));
};

const rows = [
  // Navigation of the window and of frames.
  ["the window sent to a file: address", () => windowSentTo("file://" + dir + "/secret.txt"), "stays"],
  ["the window sent to a web address", () => windowSentTo("http://127.0.0.1:9/"), "stays"],
  ["the window sent to content of a type the engine cannot show", () => windowSentTo("data:application/octet-stream,window"), "stays"],
  ["a frame sent to a file: address", async () => {
    const uri = "file://" + dir + "/secret.txt";
    const other = document.body.appendChild(document.createElement("iframe"));
    other.src = uri;
    await untilDecided(uri);
    const where = other.contentWindow.location.href;
    other.remove();
    return where === "about:blank" ? "refused" : "loaded " + where;
  }, "refused"],
  // New windows.
  ["window.open from the page", async () => String(window.open(page)), "null"],
  ["window.open from a frame", async () => String(child.open(page)), "null"],
  ["a link with target=_blank", async () => {
    clickLink(window, { href: page + "?blank", target: "_blank" });
    await untilDecided(page + "?blank");
    return (await count((entry) => entry.kind === "create")) === 0 && location.href === page ? "no window" : "a window";
  }, "no window"],
  ["window.close", async () => {
    window.close();
    const answered = await settled(window.__KADENZA__.invoke("plugin:app|version"));
    const shown = (await test.post({ op: "windowGeometry" })) !== null;
    return window.stillHere && shown && answered === "resolved 0.1.1" ? "stays open" : "closed";
  }, "stays open"],
  // Downloads, every way one starts.
  ["the download attribute on a blob: link", async () => {
    const uri = blobOf(window, "blob bytes", "text/plain");
    clickLink(window, { href: uri, download: "x.txt" });
    return noDownload(await untilEnded(uri));
  }, "no download"],
  ["the download attribute on a data: link", async () => {
    const uri = "data:text/plain,data%20bytes";
    clickLink(window, { href: uri, download: "x.txt" });
    return noDownload(await untilEnded(uri));
  }, "no download"],
  ["the download attribute in a frame", async () => {
    const uri = blobOf(child, "frame bytes", "text/plain");
    clickLink(child, { href: uri, download: "x.txt" });
    return noDownload(await untilEnded(uri));
  }, "no download"],
  ["a frame sent to data: content the engine cannot show", () => frameDownloading("data:application/octet-stream,frame%20bytes"), "no download"],
  ["a frame sent to blob: content the engine cannot show", () => frameDownloading(blobOf(window, "blob frame bytes", "application/x-kadenza-unknown")), "no download"],
  // The context menu: only editing items, never a download, save, navigation or inspector item.
  ["the context menu of a link", async () => {
    const link = document.createElement("a");
    link.href = blobOf(window, "menu bytes", "text/plain");
    link.textContent = "link";
    const menu = await contextMenuOn(link);
    check(menu.offered.includes(Action.downloadLink), "the engine offers its download item on a link: " + JSON.stringify(menu.offered));
    return menu.stopped ? "no menu" : "menu " + JSON.stringify(menu.left);
  }, "no menu"],
  ["the context menu of an image", async () => {
    const image = document.createElement("img");
    image.src = "/icon.svg";
    await image.decode();
    const menu = await contextMenuOn(image);
    check(menu.offered.includes(Action.downloadImage), "the engine offers its save item on an image: " + JSON.stringify(menu.offered));
    return menu.stopped ? "no menu" : "menu " + JSON.stringify(menu.left);
  }, "no menu"],
  ["the context menu of the page", async () => {
    const blank = document.createElement("div");
    const menu = await contextMenuOn(blank);
    check(!menu.offered.includes(Action.inspect), "the engine offers no inspector: " + JSON.stringify(menu.offered));
    return menu.stopped ? "no menu" : "menu " + JSON.stringify(menu.left);
  }, "no menu"],
  ["the context menu of selected text", async () => {
    const text = document.createElement("p");
    text.textContent = "00:00:01:00 台詞";
    const menu = await contextMenuOn(text, true);
    if (menu.stopped) return "no menu";
    return menu.left.includes(Action.copy) && menu.left.every((action) => editing.includes(action)) ? "editing items" : "menu " + JSON.stringify(menu.left);
  }, "editing items"],
  // Script dialogs and print.
  ["prompt", async () => {
    const answer = window.prompt("名前?");
    const engine = (await test.engineDialogs()).filter((d) => d.message === "名前?");
    return answer === null && engine.length === 1 && engine[0].shown === false ? "null, nothing shown" : "shown";
  }, "null, nothing shown"],
  ["an engine print from a frame", async () => {
    const before = (await test.engineDialogs()).length;
    child.print();
    await test.sleep(0);
    const engine = (await test.engineDialogs()).slice(before);
    return engine.every((d) => d.shown === false) ? "nothing shown" : "shown";
  }, "nothing shown"],
  // Permissions.
  ["a notification permission", () => settled(Notification.requestPermission()), "resolved denied"],
  // The engine tells a page "prompt" for what the shell answers denied.
  ["a permission query", async () => {
    const state = await navigator.permissions.query({ name: "geolocation" }).then((status) => status.state);
    const queries = (await requests()).filter((entry) => entry.kind === "query-permission-state");
    return (state === "granted" ? "granted" : "not granted") + (queries.length && queries.every((q) => q.stopped) ? ", answered by the shell" : ", answered by the engine");
  }, "not granted, answered by the shell"],
  ["the position", () => new Promise((resolve) => navigator.geolocation.getCurrentPosition(() => resolve("granted"), (error) => resolve("error " + error.code))), "error 1"],
  ["the camera and microphone", () => withGesture(async () => {
    if (!navigator.mediaDevices) return "refused";
    return (await settled(navigator.mediaDevices.getUserMedia({ audio: true, video: true }))).startsWith("rejected") ? "refused" : "granted";
  }), "refused"],
  ["reading the clipboard", () => withGesture(() => settled(navigator.clipboard.readText())), "rejected NotAllowedError"],
  ["pointer lock", () => withGesture(() => {
    const outcome = Promise.race([event(document, "pointerlockchange"), event(document, "pointerlockerror")]);
    document.body.requestPointerLock();
    return outcome;
  }), "pointerlockerror"],
  ["fullscreen", () => withGesture(async () => {
    if (typeof document.documentElement.requestFullscreen !== "function") return "not offered";
    const outcome = await settled(document.documentElement.requestFullscreen());
    const entered = (await requests()).some((entry) => entry.kind === "enter-fullscreen" && !entry.stopped);
    return outcome + (entered || document.fullscreenElement ? ", fullscreen" : ", not fullscreen");
  }), "not offered"],
  ["a notification shown", async () => {
    new Notification("通知");
    await test.sleep(0);
    return (await count((entry) => entry.kind === "show-notification" && !entry.stopped)) === 0 ? "not shown" : "shown";
  }, "not shown"],
  // The engine's own choosers.
  ["the file chooser of <input type=file>", () => withGesture(() => {
    const input = document.body.appendChild(document.createElement("input"));
    input.type = "file";
    const outcome = Promise.race([event(input, "change"), event(input, "cancel")]);
    input.click();
    return outcome.then(async (name) => {
      input.remove();
      const choosers = (await requests()).filter((entry) => entry.kind === "run-file-chooser");
      return name + ", " + (choosers.length === 1 && choosers[0].stopped ? "no chooser" : "a chooser");
    });
  }), "cancel, no chooser"],
  ["the colour chooser of <input type=color>", () => withGesture(() => {
    const input = document.body.appendChild(document.createElement("input"));
    input.type = "color";
    input.click();
    return (async () => {
      for (let i = 0; i < 50; i++) {
        const choosers = (await requests()).filter((entry) => entry.kind === "run-color-chooser");
        if (choosers.length) {
          input.remove();
          return choosers[0].stopped ? "no chooser" : "a chooser";
        }
        await test.sleep(20);
      }
      input.remove();
      return "no chooser";
    })();
  }), "no chooser"],
  // Drag and drop: only what the user drops joins the file scope, not what a page script makes.
  ["a drop event a page script makes", async () => {
    const transfer = new DataTransfer();
    transfer.setData("text/uri-list", "file://" + dir + "/secret.txt");
    document.body.dispatchEvent(new DragEvent("drop", { dataTransfer: transfer, bubbles: true }));
    return settled(window.__KADENZA__.invoke("plugin:fs|read_text_file", { path: dir + "/secret.txt" }));
  }, "rejected forbidden path: " + dir + "/secret.txt"],
  // The web inspector.
  ["the inspector's key", async () => {
    await test.input({ type: "key", key: "I", ctrl: true, shift: true });
    await test.sleep(0);
    return (await count((entry) => entry.kind === "open-window" || entry.kind === "attach")) === 0 ? "no inspector" : "an inspector";
  }, "no inspector"],
];

const outcomes = [];
for (const [name, attempt, expected] of rows) {
  let outcome;
  await test.progress(name);
  try {
    outcome = String(await attempt());
  } catch (error) {
    outcome = "threw " + error;
  }
  outcomes.push(name + ": " + outcome);
  check(outcome === expected, name + ": " + outcome + " (expected " + expected + ")");
}
// Nothing the page did reached the engine's print window, a chooser, a permission or a new window.
const left = (await requests()).filter((entry) => ["run-file-chooser", "run-color-chooser", "permission-request", "query-permission-state", "enter-fullscreen", "show-notification"].includes(entry.kind) && !entry.stopped);
check(left.length === 0, "every request was decided by the shell: " + JSON.stringify(left));
check((await requests()).every((entry) => entry.kind !== "download" || entry.ended === "failed"), "no download ran: " + JSON.stringify((await requests()).filter((entry) => entry.kind === "download")));
const committed = await test.committedPages();
check(committed.length === 1 && committed[0] === page, "the window committed its page only: " + JSON.stringify(committed));
await test.done({ ok: failures.length === 0, failures, outcomes, check: "downloads" });
