#!/usr/bin/env node
// The editor page as the build ships it, in the system's headless Chromium
// driven by Playwright. A stand-in for the WebView2 message channel records
// every string the page posts and delivers the plug-in's messages; a small
// copy of the news store answers the page's news requests as the plug-in
// does; the vendor's feed is served by the test.
//
//   node page_test.js --page DIR --chromium PATH --out DIR --replay FILE --cmake PATH
"use strict";

const fs = require("fs");
const path = require("path");
let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (e) {
  console.error("page_test: playwright-core is missing from tests/page/node_modules: run scripts/install-deps.sh");
  process.exit(1);
}

const args = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];
for (const a of ["page", "chromium", "out", "replay", "cmake"]) {
  if (!args[a]) {
    console.error("usage: page_test.js --page DIR --chromium PATH --out DIR --replay FILE --cmake PATH");
    process.exit(2);
  }
}
const PAGE_URL = "file://" + path.resolve(args.page, "index.html");
const FEED = /FEED_ADDRESS = "([^"]+)"/.exec(fs.readFileSync(path.join(args.page, "news.js"), "utf8"))[1];
const PRODUCT = /PRODUCT_ID = "([^"]+)"/.exec(fs.readFileSync(path.join(args.page, "news.js"), "utf8"))[1];
const buildOf = (dir) => JSON.parse(/window\.BROLT_BUILD = (\{.*\});/s.exec(fs.readFileSync(path.join(dir, "brolt-build.js"), "utf8"))[1]);
const BUILD = buildOf(args.page);
const DAY = 24 * 3600 * 1000;
const KEYS = ["drive", "tone", "heat", "mix", "volume"];
const DEFAULTS = [50, 50, 50, 100, 100, 0];

// ---- Helpers ----------------------------------------------------------------

function bits(value) {
  const b = Buffer.alloc(4);
  b.writeFloatBE(value);
  return b.toString("hex");
}
const edit = (kind, index, value) => `${kind} ${index.toString(16)} ${bits(value)}`;
// b with the value before, s with the new one, e with it again.
const step = (index, from, to) => [edit("b", index, from), edit("s", index, to), edit("e", index, to)];
const record = (tag, data) => tag + " " + JSON.stringify(data);

let failures = 0;
let current = "";
function check(ok, message) {
  if (!ok) {
    failures++;
    console.log(`FAIL: ${current}: ${message}`);
  }
}
function same(got, want, message) {
  const a = JSON.stringify(got), b = JSON.stringify(want);
  check(a === b, `${message}\n    got:  ${a}\n    want: ${b}`);
}

// Runs inside the page before its scripts: the message channel and the
// store, and counters that show whether the page keeps a loop running.
function harness(options) {
  const t = { sent: [], listeners: [], errors: [], frames: 0, intervals: 0, store: options.store };
  window.__test = t;
  window.addEventListener("error", (e) => t.errors.push(String(e.message)));
  const raf = window.requestAnimationFrame.bind(window);
  t.nextFrame = () => new Promise((resolve) => raf(() => raf(resolve)));
  window.requestAnimationFrame = (callback) => { t.frames++; return raf(callback); };
  const interval = window.setInterval.bind(window);
  window.setInterval = (...a) => { t.intervals++; return interval(...a); };
  if (!options.connected) return;

  // Messages from the plug-in arrive later, as posted messages do. The log
  // holds each message the page sent with the answers it got.
  t.deliver = (text) => t.listeners.forEach((fn) => fn({ data: text }));
  t.log = [];
  let entry = null;
  const answer = (text) => {
    entry.answers.push(text);
    setTimeout(() => t.deliver(text), 0);
  };
  const reply = (text) => answer("m " + text);

  // The store's compare-and-replace: "-" writes only into an empty or
  // absent file, a tag only over a record that begins with it. Another
  // editor's record may land just before the page's write number "at"
  // (default 1) to that file.
  const syncCount = {};
  function sync(file, payload, word) {
    const s = t.store;
    syncCount[file] = (syncCount[file] || 0) + 1;
    if (s.interfere && s.interfere[file] && syncCount[file] === (s.interfere[file].at || 1)) {
      const other = s.interfere[file];
      s[file] = other.tag + " " + JSON.stringify(Object.assign({}, other.data, { fetched: Date.now() + other.offset }));
      delete s.interfere[file];
    }
    const stored = s[file] || "";
    const fits = payload[0] === "-" ? stored === "" : stored === "" || (stored.length >= 8 && stored.slice(0, 8) === payload.slice(0, 8));
    if (fits) s[file] = payload.slice(payload[0] === "-" ? 2 : 9);
    else reply(`nuvroV1 ${word} ${stored}`);
  }
  const requests = [
    [/^g$/, () => (options.values || []).forEach(answer)],
    [/^m nuvroV1 init (.*)$/, (id) => {
      if (id !== options.product) return;
      if (t.store.system !== null) reply("nuvroV1 initSid " + t.store.system);
      if (t.store.news !== null) reply("nuvroV1 initNews " + t.store.news);
      if (t.store.latest !== null) reply("nuvroV1 initLatest " + t.store.latest);
      reply("nuvroV1 initDone ");
    }],
    [/^m nuvroV1 newSid (.*)$/s, (sid) => { t.store.system = sid; }],
    [/^m nuvroV1 getNews $/, () => reply("nuvroV1 getNews " + (t.store.news || ""))],
    [/^m nuvroV1 syncNews (.*)$/s, (p) => sync("news", p, "syncNewsConflict")],
    [/^m nuvroV1 syncLatest ([^ ]+) (.*)$/s, (id, p) => { if (id === options.product) sync("latest", p, "syncLatestConflict"); }],
    [/^m nuvroV1 syncNewsForce (.*)$/s, (r) => { t.store.news = r; }],
    [/^m nuvroV1 syncLatestForce ([^ ]+) (.*)$/s, (id, r) => { if (id === options.product) t.store.latest = r; }],
  ];
  const webview = {
    postMessage: (data) => {
      t.sent.push({ type: typeof data, text: String(data), listeners: t.listeners.length });
      entry = { request: String(data), answers: [] };
      t.log.push(entry);
      if (!t.store && data !== "g") return;
      for (const [form, run] of requests) {
        const m = form.exec(String(data));
        if (m) { run(...m.slice(1)); break; }
      }
    },
    addEventListener: (name, fn) => { if (name === "message") t.listeners.push(fn); },
    removeEventListener: () => {},
  };
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, "webview", { value: webview, configurable: true });
}

let browser;

// Opens the page. options: connected (default true), store (null: no store
// answers), feed (what the feed serves: an object, a status number, or
// "abort"), viewport, scale.
async function open(options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 800, height: 400 },
    deviceScaleFactor: options.scale || 1,
  });
  const run = { context, feedRequests: [], otherRequests: [], pageErrors: [] };
  await context.route("**/*", (route) => {
    const request = route.request();
    if (request.url().startsWith("file:")) return route.continue();
    if (request.url() !== FEED) {
      run.otherRequests.push(request.url());
      return route.abort();
    }
    run.feedRequests.push({ method: request.method(), headers: request.headers(), body: request.postData() });
    const feed = options.feed === undefined ? { news: [] } : options.feed;
    if (feed === "abort") return route.abort();
    if (typeof feed === "number") return route.fulfill({ status: feed, body: "" });
    return route.fulfill({
      status: 200, contentType: "application/json",
      headers: { "Access-Control-Allow-Origin": "*" }, body: JSON.stringify(feed),
    });
  });
  const page = await context.newPage();
  run.page = page;
  page.on("pageerror", (e) => run.pageErrors.push(e.message));
  // Refused scripts or styles show up here; a refused feed is the test's own doing.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.text().startsWith("Failed to load resource")) run.pageErrors.push(m.text());
  });
  await page.addInitScript(harness, {
    connected: options.connected !== false,
    values: options.values ? DEFAULTS.map((v, i) => `s ${i.toString(16).padStart(8, "0")} ${bits(v)}`) : null,
    product: PRODUCT,
    store: options.store === undefined ? { system: null, news: null, latest: null } : options.store,
  });
  await page.goto(PAGE_URL);
  await frames(page);
  return run;
}

async function close(run) {
  same(run.pageErrors.concat(await run.page.evaluate(() => window.__test.errors)), [], "script errors");
  same(run.otherRequests, [], "requests other than the feed");
  await run.context.close();
}

const frames = (page) => page.evaluate(() => window.__test.nextFrame());
const sent = (page) => page.evaluate(() => window.__test.sent.splice(0).map((m) => m.text));
const deliver = (page, texts) => page.evaluate((list) => list.forEach((t) => window.__test.deliver(t)), texts);
const store = (page) => page.evaluate(() => window.__test.store);

async function knobState(page) {
  return page.evaluate(() => ({
    now: Array.from(document.querySelectorAll(".knob")).map((k) => +k.getAttribute("aria-valuenow")),
    text: Array.from(document.querySelectorAll(".knob")).map((k) => k.getAttribute("aria-valuetext")),
    readouts: Array.from(document.querySelectorAll(".readout")).map((r) => r.textContent),
    bypass: document.querySelector(".footswitch").getAttribute("aria-checked"),
    lit: document.querySelector(".lamp").classList.contains("lit"),
    preset: document.getElementById("preset").value,
  }));
}

// Pointer events dispatched from inside the page, all within one task, so
// that no frame can pass between them.
async function pointer(page, selector, type, y, extra = {}) {
  await page.evaluate(([sel, type, y, extra]) => {
    const el = document.querySelector(sel);
    const box = el.getBoundingClientRect();
    el.dispatchEvent(new PointerEvent(type, Object.assign({
      bubbles: true, cancelable: true, pointerId: 1, pointerType: "mouse", isPrimary: true,
      button: type === "pointermove" ? -1 : 0, buttons: type === "pointerup" ? 0 : 1,
      clientX: box.x + box.width / 2, clientY: box.y + box.height / 2 + y,
    }, extra)));
  }, [selector, type, y, extra]);
}
async function burst(page, selector, ys) {
  await page.evaluate(([sel, ys]) => {
    const el = document.querySelector(sel);
    const box = el.getBoundingClientRect();
    for (const y of ys) {
      el.dispatchEvent(new PointerEvent("pointermove", {
        bubbles: true, cancelable: true, pointerId: 1, pointerType: "mouse", isPrimary: true,
        button: -1, buttons: 1, clientX: box.x + box.width / 2, clientY: box.y + box.height / 2 + y,
      }));
    }
  }, [selector, ys]);
}

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Moves the mouse onto an element and presses it; gives the press point.
async function press(page, selector) {
  const c = await centre(page, selector);
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  return c;
}

// A page with no store behind it, its load messages already taken.
async function openQuiet(options = {}) {
  const run = await open(Object.assign({ store: null }, options));
  await sent(run.page);
  return run;
}

// A drag on Drive in three bursts of twenty moves, each burst within one
// frame; gives what the page sent.
async function dragInBursts(page) {
  await pointer(page, ".knob", "pointerdown", 0);
  for (let b = 1; b <= 3; b++) {
    await burst(page, ".knob", Array.from({ length: 20 }, (_, i) => -(b - 1) * 20 - (i + 1)));
    await frames(page);
  }
  await pointer(page, ".knob", "pointerup", -60);
  return (await page.evaluate(() => window.__test.sent.splice(0))).map((m) => m.text);
}

const cases = [];
const test = (name, fn) => cases.push([name, fn]);

// ---- Load and values from the plug-in -----------------------------------------

test("load: defaults, then g and the init request, listening before asking", async () => {
  const run = await open({ store: null });
  const all = await run.page.evaluate(() => window.__test.sent.map((m) => [m.type, m.text, m.listeners]));
  same(all.slice(0, 2), [["string", "g", 1], ["string", "m nuvroV1 init " + PRODUCT, 1]], "first messages");
  same(all.length, 2, "nothing else before any reply");
  const s = await knobState(run.page);
  same(s.now, DEFAULTS.slice(0, 5), "knobs show the defaults");
  same(s.readouts, ["50.0 %", "50.0 %", "50.0 %", "100.0 %", "100.0 %", "On"], "readouts");
  same([s.bypass, s.lit], ["false", true], "bypass off, lamp lit");
  same(await run.page.textContent("#status"), "", "no complaint when connected");
  same(await run.page.textContent("#version"), "v" + BUILD.version, "the build's version");
  await close(run);
});

test("values from the plug-in move the controls and send nothing back", async () => {
  const run = await openQuiet();
  await deliver(run.page, ["s 00000004 43160000", "s 00000005 3f800000", "s 00000000 4270cccd"]);
  const s = await knobState(run.page);
  same([s.now[4], s.text[4], s.readouts[4]], [150, "150.0 %", "150.0 %"], "volume 150");
  same([s.now[0], s.text[0]], [60.2, "60.2 %"], "drive 60.2");
  same([s.bypass, s.lit, s.readouts[5]], ["true", false, "Bypassed"], "bypass on, lamp dark");
  await deliver(run.page, ["s 00000004 44fa0000", "s 00000005 3e800000"]);
  const t = await knobState(run.page);
  same([t.now[4], t.bypass], [200, "false"], "volume limited to 200, bypass 0.25 is off");
  same(await sent(run.page), [], "nothing sent back");
  await close(run);
});

test("malformed messages from the plug-in are ignored", async () => {
  const run = await openQuiet();
  const before = await knobState(run.page);
  await deliver(run.page, ["", "x", "s", "s zz 3f800000", "s 00000009 3f800000", "q 1 2",
    "s 0 3f800000", "s 00000000 7fc00000", "s 00000000 7f800000", "S 00000000 3f800000",
    "s 00000000 3f800000 1", "m", "m ", "m nuvroV1", "m nuvroV1 unknownVerb x",
    "m nuvroV1 syncNewsConflict zzz", "m nuvroV1 initDon "]);
  await run.page.evaluate(() => window.__test.listeners.forEach((fn) => { fn({ data: 42 }); fn({ data: null }); fn({}); }));
  same(await knobState(run.page), before, "nothing moved");
  same(await sent(run.page), [], "nothing sent");
  await close(run);
});

// ---- Gestures -------------------------------------------------------------

test("a mouse drag on Drive: b, increasing s, e, exact bit patterns", async () => {
  const run = await openQuiet();
  const { page } = run;
  const c = await press(page, ".knob >> nth=0");
  for (let i = 1; i <= 6; i++) await page.mouse.move(c.x, c.y - 10 * i);
  await page.mouse.up();
  const got = await sent(page);
  // 10 px of a 200 px throw are 5 % each.
  const allowed = [55, 60, 65, 70, 75, 80].map((v) => edit("s", 0, v));
  check(got[0] === edit("b", 0, 50), "begins with b at 50: " + got[0]);
  check(got[got.length - 1] === edit("e", 0, 80), "ends with e at 80: " + got[got.length - 1]);
  const middle = got.slice(1, -1);
  check(middle.length >= 1 && middle.every((m) => allowed.includes(m)), "only s of the values passed: " + middle);
  check(middle.every((m, i) => i === 0 || allowed.indexOf(m) > allowed.indexOf(middle[i - 1])), "s values increase");
  same((await knobState(page)).readouts[0], "80.0 %", "readout");
  await close(run);
});

test("at most one s per control per frame", async () => {
  const run = await openQuiet();
  const { page } = run;
  same(await dragInBursts(page), [edit("b", 0, 50), edit("s", 0, 60), edit("s", 0, 70), edit("s", 0, 80), edit("e", 0, 80)],
       "one s per frame");
  await close(run);
});

// Two editors in turn on a fresh store, the second dragging Drive: what the
// page sends and what the plug-in answers. The Windows editor test replays
// these strings through the real store; the fixture must stay a true copy,
// up to the random tags, system id and times.
test("the transcript that the Windows editor test replays", async () => {
  const lines = [];
  const take = async (page) => {
    for (const e of await page.evaluate(() => window.__test.log.splice(0))) {
      lines.push("> " + e.request, ...e.answers.map((a) => "< " + a));
    }
  };
  const first = await open({ values: true, feed: FEED_BODY });
  await first.page.waitForFunction(() => window.__test.log.some((e) => e.request.includes("syncLatest")));
  await take(first.page);
  const stored = await store(first.page);
  await close(first);
  const second = await open({ values: true, store: stored, feed: FEED_BODY });
  await second.page.waitForTimeout(200);
  await dragInBursts(second.page);
  await take(second.page);
  same(second.feedRequests.length, 0, "the second editor finds the records fresh");
  await close(second);
  fs.writeFileSync(path.join(args.out, "recorded-messages.txt"), lines.join("\n") + "\n");
  const normal = (line) => line.replace(/[0-9a-f]{32}/g, "<sid>").replace(/\b[0-9a-z]{8} \{/g, "<tag> {")
    .replace(/\b[0-9a-z]{8} <tag>/g, "<tag> <tag>").replace(/"(fetched|attempted)":\d+/g, '"$1":0');
  const fixture = fs.readFileSync(args.replay, "utf8").split("\n").filter((l) => l && !l.startsWith("#"));
  same(lines.map(normal), fixture.map(normal), "the transcript equals " + args.replay + " (new one in the out folder)");
});

test("a gesture always ends: capture lost, pointer cancelled, window blurred, page hidden", async () => {
  const enders = {
    "capture lost": (page) => page.evaluate(() => document.querySelector(".knob").releasePointerCapture(1)),
    "pointer cancelled": (page) => pointer(page, ".knob", "pointercancel", -30),
    "window blurred": (page) => page.evaluate(() => window.dispatchEvent(new Event("blur"))),
    "page hidden": (page) => page.evaluate(() => {
      Object.defineProperty(document, "visibilityState", { value: "hidden", configurable: true });
      document.dispatchEvent(new Event("visibilitychange"));
    }),
  };
  for (const [name, end] of Object.entries(enders)) {
    const run = await openQuiet();
    const { page } = run;
    const c = await press(page, ".knob >> nth=0");
    await page.mouse.move(c.x, c.y - 20);
    await frames(page);
    await end(page);
    // The mouse goes on moving and is let go: nothing more.
    await page.mouse.move(c.x, c.y - 60);
    await page.mouse.up();
    await frames(page);
    same(await sent(page), [edit("b", 0, 50), edit("s", 0, 60), edit("e", 0, 60)], name);
    await close(run);
  }
});

test("host values for the dragged control do not fight the drag", async () => {
  const run = await openQuiet();
  const { page } = run;
  await pointer(page, ".knob", "pointerdown", 0);
  await burst(page, ".knob", [-10, -20]);
  await deliver(page, ["s 00000000 41200000", "s 00000001 41a00000"]);
  const s = await knobState(page);
  same([s.now[0], s.now[1]], [60, 20], "drive stays under the mouse, tone follows the host");
  await pointer(page, ".knob", "pointerup", -20);
  same(await sent(page), [edit("b", 0, 50), edit("s", 0, 60), edit("e", 0, 60)], "messages");
  await deliver(page, ["s 00000000 41200000"]);
  same((await knobState(page)).now[0], 10, "after the gesture the host moves it again");
  await close(run);
});

test("keyboard, wheel and double-click", async () => {
  const run = await openQuiet();
  const { page } = run;
  const tone = ".knob >> nth=1";
  await page.focus(tone);
  const keys = [
    ["ArrowUp", 50, 51], ["Shift+ArrowDown", 51, 50.9], ["PageUp", 50.9, 60.9], ["ArrowRight", 60.9, 61.9],
    ["PageDown", 61.9, 51.9], ["ArrowLeft", 51.9, 50.9], ["End", 50.9, 100], ["Home", 100, 0],
  ];
  for (const [key, from, to] of keys) {
    await page.keyboard.press(key);
    same(await sent(page), step(1, from, to), key);
  }
  await page.keyboard.press("Home");
  same(await sent(page), [], "Home at 0 changes nothing and sends nothing");
  // A key held down is one gesture.
  await page.keyboard.down("ArrowUp");
  await page.keyboard.down("ArrowUp");
  await page.keyboard.down("ArrowUp");
  await frames(page);
  await page.keyboard.up("ArrowUp");
  const held = await sent(page);
  check(held[0] === edit("b", 1, 0) && held[held.length - 1] === edit("e", 1, 3) &&
        held.filter((m) => m[0] === "b").length === 1, "held key: one gesture to 3: " + held);
  same(await page.evaluate(() => document.activeElement.getAttribute("aria-valuetext")), "3.0 %", "valuetext");

  // Volume's range is 200: a wheel notch is 2.
  const volume = await centre(page, ".knob >> nth=4");
  await page.mouse.move(volume.x, volume.y);
  await page.mouse.wheel(0, -100);
  await frames(page);
  await page.mouse.wheel(0, -100);
  await page.waitForTimeout(600);
  const wheel = await sent(page);
  check(wheel[0] === edit("b", 4, 100) && wheel[wheel.length - 1] === edit("e", 4, 104) &&
        wheel.filter((m) => m[0] === "b").length === 1, "wheel: one gesture 100 to 104: " + wheel);

  // Turning another knob ends the first one's wheel gesture at once; a
  // knob at its end does not begin one.
  for (const [nth, dy] of [[2, -100], [3, -100], [3, 100]]) {
    const c = await centre(page, `.knob >> nth=${nth}`);
    await page.mouse.move(c.x, c.y);
    await page.mouse.wheel(0, dy);
    await frames(page);
  }
  await page.waitForTimeout(600);
  same(await sent(page), [...step(2, 50, 51), ...step(3, 100, 99)], "wheel on two knobs");

  await page.dblclick(".knob >> nth=4");
  same(await sent(page), step(4, 104, 100), "double-click to the default");
  await page.dblclick(".knob >> nth=4");
  same(await sent(page), [], "double-click at the default sends nothing");
  await page.click(".knob >> nth=2");
  same(await sent(page), [], "a click alone sends nothing");
  await close(run);
});

// A gesture begins with the host's own value, to the bit; only the user's
// steps are rounded to tenths.
test("a gesture begins with the exact value the host sent", async () => {
  const wheel = (init) => (page) => page.evaluate((init) => document.querySelector(".knob").dispatchEvent(
    new WheelEvent("wheel", Object.assign({ bubbles: true, cancelable: true }, init))), init);
  const cases = [
    ["ArrowUp", (page) => page.focus(".knob >> nth=0").then(() => page.keyboard.press("ArrowUp")), 61.3],
    ["wheel", wheel({ deltaY: -100 }), 61.3],
    // Shift+wheel comes as a horizontal scroll on Windows.
    ["Shift+wheel as deltaX", wheel({ deltaX: -100, deltaY: 0, shiftKey: true }), 60.4],
    ["double-click", (page) => page.dblclick(".knob >> nth=0"), 50],
  ];
  for (const [name, act, to] of cases) {
    const run = await openQuiet();
    const { page } = run;
    await deliver(page, ["s 00000000 42710000"]);   // 60.25
    same((await knobState(page)).readouts[0], "60.3 %", name + ": readout rounded");
    await act(page);
    await page.waitForTimeout(500);   // the wheel gesture's end
    same(await sent(page), ["b 0 42710000", edit("s", 0, to), edit("e", 0, to)], name);
    await close(run);
  }
});

test("bypass both ways, by mouse and keyboard", async () => {
  const run = await openQuiet();
  const { page } = run;
  await page.click(".footswitch");
  same(await sent(page), step(5, 0, 1), "on");
  const s = await knobState(page);
  same([s.bypass, s.lit], ["true", false], "switch checked, lamp dark");
  await page.click(".footswitch");
  same(await sent(page), step(5, 1, 0), "off");
  await page.focus(".footswitch");
  await page.keyboard.press("Space");
  same(await sent(page), step(5, 0, 1), "Space");
  await page.keyboard.press("Enter");
  same(await sent(page), step(5, 1, 0), "Enter");
  same((await knobState(page)).lit, true, "lamp lit again");
  await close(run);
});

test("a preset sends one gesture for each value that changes", async () => {
  const run = await openQuiet();
  const { page } = run;
  await deliver(page, ["s 00000003 42c80000"]);   // mix already at 100
  const crunch = BUILD.presets.findIndex((p) => p.id === "classic-crunch");
  const preset = BUILD.presets[crunch];
  await page.selectOption("#preset", String(crunch));
  const want = [];
  KEYS.forEach((k, i) => { if (preset.values[k] !== DEFAULTS[i]) want.push(...step(i, DEFAULTS[i], preset.values[k])); });
  same(await sent(page), want, "gestures");
  const s = await knobState(page);
  same(s.now, KEYS.map((k) => preset.values[k]), "knobs show the preset");
  same(s.preset, String(crunch), "menu names it");
  await page.focus(".knob >> nth=0");
  await page.keyboard.press("ArrowUp");
  same((await knobState(page)).preset, "", "an edit leaves the preset");
  await deliver(page, ["s 00000000 425c0000"]);
  same((await knobState(page)).preset, String(crunch), "values from the host that match it name it again");
  same(await page.$$eval("#preset option", (o) => o.slice(1).map((x) => x.textContent)),
       BUILD.presets.map((p) => p.name), "menu entries");
  await close(run);
});

// The build's own step on a table of awkward names: they reach the page and
// the LV2 presets exactly.
test("preset names pass through the build as they are", async () => {
  const dir = path.join(args.out, "preset-names");
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir, { recursive: true });
  const values = { drive: 1, heat: 3, mix: 4, tone: 2, volume: 5.5 };   // in the order the build writes keys
  const names = ["Two  spaces", "At @PROJECT_VERSION@ and @x@", "Dollar ${PROJECT_VERSION} sign", "Ünïcode ✓"];
  const presets = names.map((name, i) => ({ id: "p" + i, name, values }));
  fs.writeFileSync(path.join(dir, "presets.json"), JSON.stringify({ presets }, null, 2));
  fs.writeFileSync(path.join(dir, "stage.cmake"), [
    `include(${JSON.stringify(path.resolve(__dirname, "../../bundle/page/page.cmake"))})`,
    `set(BROLT_PRESET_TABLE ${JSON.stringify(path.join(dir, "presets.json"))})`,
    "set(PROJECT_VERSION 9.8.7)",
    `brolt_stage_page(${JSON.stringify(path.join(dir, "page"))})`,
    `brolt_write_lv2_presets(${JSON.stringify(dir)} urn:brolt-test)`, ""].join("\n"));
  const result = require("child_process").spawnSync(args.cmake, ["-P", path.join(dir, "stage.cmake")], { encoding: "utf8" });
  same([result.status, result.stderr], [0, ""], "the build's step runs");
  if (result.status !== 0) return;
  const build = buildOf(path.join(dir, "page"));
  same(build.version, "9.8.7", "version");
  same(build.presets, presets, "the page's table");
  const labels = [...fs.readFileSync(path.join(dir, "presets.ttl"), "utf8").matchAll(/rdfs:label "(.*)" ;/g)].map((m) => m[1]);
  same(labels, names, "LV2 preset labels");
});

// ---- Accessibility, sizes, idle ------------------------------------------------

test("controls are named sliders and a switch, with a visible focus ring", async () => {
  const run = await open({ store: null });
  const { page } = run;
  const a11y = await page.evaluate(() => Array.from(document.querySelectorAll("[role=slider],[role=switch]")).map((el) => [
    el.getAttribute("role"), document.getElementById(el.getAttribute("aria-labelledby")).textContent,
    el.getAttribute("aria-valuemin"), el.getAttribute("aria-valuemax"), el.getAttribute("aria-valuetext"),
    el.getAttribute("aria-checked"), el.tabIndex]));
  same(a11y, [
    ["slider", "Drive", "0", "100", "50.0 %", null, 0], ["slider", "Tone", "0", "100", "50.0 %", null, 0],
    ["slider", "Heat", "0", "100", "50.0 %", null, 0], ["slider", "Mix", "0", "100", "100.0 %", null, 0],
    ["slider", "Volume", "0", "200", "100.0 %", null, 0], ["switch", "Bypass", null, null, null, "false", 0],
  ], "roles, names and values");
  same(await page.evaluate(() => document.querySelector("label[for=preset]") !== null && document.getElementById("preset").labels.length),
       1, "preset menu labelled");
  await page.keyboard.press("Tab");
  await page.keyboard.press("Tab");
  const ring = await page.evaluate(() => getComputedStyle(document.activeElement).outlineStyle + " " + document.activeElement.className);
  same(ring, "solid knob", "focus ring on the first knob");
  await close(run);
});

// Unconnected, so that the status line shows as well.
test("every control inside the window from 400 x 200 to 1600 x 800, texts legible and whole", async () => {
  const FLOOR_PX = 9;
  for (const [width, height] of [[400, 200], [800, 400], [1600, 800], [1000, 300], [500, 700]]) {
    const run = await open({ connected: false, viewport: { width, height } });
    const outside = await run.page.evaluate((floor) => {
      const bad = [];
      for (const el of document.querySelectorAll(".knob, .footswitch, .lamp, .readout, .name, #preset, #news, #version, .logo, #status")) {
        const r = el.getBoundingClientRect();
        if (r.width <= 0 || r.left < 0 || r.top < 0 || r.right > innerWidth + 0.5 || r.bottom > innerHeight + 0.5) bad.push(el.className || el.id);
      }
      if (document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight) bad.push("scrolls");
      // Every text at least the floor, not cut off in its box, and the
      // header's texts inside the header.
      const header = document.querySelector("header").getBoundingClientRect();
      for (const el of document.querySelectorAll("#stage *")) {
        if (![...el.childNodes].some((n) => n.nodeType === 3 && n.textContent.trim()) || el.tagName === "OPTION") continue;
        const name = el.className || el.id;
        if (parseFloat(getComputedStyle(el).fontSize) < floor) bad.push(name + " small");
        if (el.scrollWidth > el.clientWidth + 0.5 || el.scrollHeight > el.clientHeight + 0.5) bad.push(name + " cut off");
        const r = el.getBoundingClientRect();
        if (el.closest("header") && (r.top < header.top - 0.5 || r.bottom > header.bottom + 0.5)) bad.push(name + " out of the header");
      }
      return bad;
    }, FLOOR_PX);
    same(outside, [], `${width} x ${height}`);
    await close(run);
  }
});

test("screenshots at 800 x 400 (1x and 2x), 400 x 200 and 1600 x 800", async () => {
  const feed = { news: [
    { title: "Brolt 1.3 is out: a brighter tone stage", date: "2026-12-01", url: "https://wyrel.digital/news/brolt-1-3" },
    { title: "Holiday sale", date: "2026-11-20", url: "https://wyrel.digital/sale" },
  ], products: { [PRODUCT]: { version: "1.3.0", url: "https://wyrel.digital/brolt" } } };
  for (const [width, height, scale] of [[800, 400, 1], [800, 400, 2], [400, 200, 1], [1600, 800, 1]]) {
    const run = await open({ scale, feed, viewport: { width, height } });
    await run.page.waitForFunction(() => document.querySelectorAll("#news-list li").length > 0);
    await deliver(run.page, ["s 00000000 425c0000", "s 00000001 42500000"]);
    const file = path.join(args.out, `page-${width}x${height}${scale === 2 ? "@2x" : ""}.png`);
    await run.page.screenshot({ path: file });
    const size = fs.readFileSync(file).readUInt32BE(16);
    same(size, width * scale, "screenshot width");
    await close(run);
  }
});

test("no loop runs while nothing changes", async () => {
  const run = await open({ store: null });
  const { page } = run;
  const c = await press(page, ".knob >> nth=0");
  await page.mouse.move(c.x, c.y - 30);
  await page.mouse.up();
  await page.waitForTimeout(300);
  const before = await page.evaluate(() => window.__test.frames);
  await page.waitForTimeout(1000);
  const after = await page.evaluate(() => [window.__test.frames, window.__test.intervals]);
  same(after, [before, 0], "animation frames asked for while idle, intervals");
  await close(run);
});

test("opened in a plain browser: defaults and a note that it is not connected", async () => {
  const run = await open({ connected: false });
  const { page } = run;
  same(await page.textContent("#status"), "Not connected: showing the defaults", "status");
  same((await knobState(page)).now, DEFAULTS.slice(0, 5), "defaults");
  await page.focus(".knob >> nth=0");
  await page.keyboard.press("ArrowUp");
  await page.click(".footswitch");
  same((await knobState(page)).now[0], 51, "still usable");
  same(run.feedRequests.length, 0, "no feed fetched without a store to keep it");
  await close(run);
});

// ---- News -------------------------------------------------------------------

const NOW = Date.now();
const FEED_BODY = { news: [
  { title: "Older", date: "2026-10-01", url: "https://wyrel.digital/older" },
  { title: "Newest", date: "2026-12-01", url: "https://wyrel.digital/newest" },
  { title: "No link", date: "2026-11-01", url: "javascript:alert(1)" },
], products: { [PRODUCT]: { version: "1.3.0", url: "https://wyrel.digital/brolt" } } };
const newsRecord = (tag, age, titles = ["Cached"]) => record(tag, { fetched: NOW - age, items: titles.map((t) => ({ title: t, date: "2026-09-09" })) });
const latestRecord = (tag, age, version) => record(tag, { fetched: NOW - age, version });

async function newsRun(store, options = {}) {
  const run = await open(Object.assign({ store, feed: FEED_BODY }, options));
  // Replies, the fetch and the writes settle within a moment.
  await run.page.waitForTimeout(400);
  run.messages = (await sent(run.page)).filter((m) => m.startsWith("m "));
  run.store = await store_(run.page);
  run.items = await run.page.$$eval("#news-list li", (li) => li.map((l) => [l.querySelector("time").textContent,
    l.querySelector(".title").textContent, l.querySelector(".title").getAttribute("href")]));
  run.update = await run.page.evaluate(() => { const u = document.getElementById("update"); return u.hidden ? null : u.textContent; });
  return run;
}
const store_ = store;
const syncs = (messages) => messages.filter((m) => /^m nuvroV1 sync/.test(m));
const tagOf = (text) => text.slice(0, 8);

test("news: a fresh store gets a system id, one fetch and writes with '-'", async () => {
  const run = await newsRun({ system: null, news: null, latest: null });
  same(run.messages[0], "m nuvroV1 init " + PRODUCT, "init first");
  check(/^m nuvroV1 newSid [0-9a-f]{32}$/.test(run.messages[1]), "newSid: " + run.messages[1]);
  same(run.feedRequests.length, 1, "one fetch");
  const r = run.feedRequests[0] || { headers: {} };
  same([r.method, r.body, r.headers.cookie, r.headers.referer], ["GET", null, undefined, undefined], "plain request");
  const sid = run.store.system;
  check(!JSON.stringify(r.headers).includes(sid), "system id not sent");
  // The claim, the refresh on top of it, the latest record.
  const s = syncs(run.messages);
  const claim = /^m nuvroV1 syncNews - ([0-9a-z]{8}) \{/.exec(s[0] || "");
  check(s.length === 3 && claim && s[1].startsWith("m nuvroV1 syncNews " + claim[1] + " ") &&
        s[2].startsWith(`m nuvroV1 syncLatest ${PRODUCT} - `), "syncs: " + s);
  check(/^[0-9a-z]{8} \{.*\}$/.test(run.store.news) && !run.store.news.includes("\n"), "stored news is tag and one line: " + run.store.news);
  same(JSON.parse(run.store.latest.slice(9)).version, "1.3.0", "latest stored");
  same(run.items, [["2026-12-01", "Newest", "https://wyrel.digital/newest"], ["2026-11-01", "No link", null]],
       "newest first, no link but http(s), two rows under the notice");
  same(run.update, "Update available: version 1.3.0", "update notice");
  await close(run);
});

test("news: fresh records are shown and not fetched again", async () => {
  const run = await newsRun({ system: "0123456789abcdef0123456789abcdef", news: newsRecord("abcdefgh", 3600e3, ["One", "Two"]),
    latest: latestRecord("ijklmnop", 3600e3, "1.2.0") });
  same(run.feedRequests.length, 0, "no fetch");
  same(run.messages, ["m nuvroV1 init " + PRODUCT], "only the init request");
  same(run.items.map((i) => i[1]), ["One", "Two"], "cached items shown");
  same(run.update, null, "same version: no notice");
  await close(run);
});

test("news: a stale record is fetched once and replaced with the tag read", async () => {
  const cases = [
    ["stale", newsRecord("abcdefgh", DAY + 1000)],
    ["from a clock far ahead", newsRecord("abcdefgh", -DAY)],
  ];
  for (const [name, news] of cases) {
    const run = await newsRun({ system: "0123456789abcdef0123456789abcdef", news, latest: latestRecord("ijklmnop", 1000, "1.2.0") });
    same(run.feedRequests.length, 1, name + ": one fetch");
    const s = syncs(run.messages);
    check(s[0] && s[0].startsWith("m nuvroV1 syncNews abcdefgh "), name + ": news claimed on top of its tag: " + s[0]);
    const latest = s.filter((m) => m.includes("syncLatest"));
    check(latest.length === 1 && latest[0].startsWith(`m nuvroV1 syncLatest ${PRODUCT} ijklmnop `), name + ": latest on top of its tag: " + latest);
    same(run.items.map((i) => i[1]), ["Newest", "No link"], name + ": fresh items");
    check(run.store.news.slice(0, 8) !== "abcdefgh", name + ": replaced in the store");
    await close(run);
  }
});

test("news: a conflict keeps a newer record and retries once on top of an older one", async () => {
  const other = { tag: "zzzzzzzz", data: { items: [{ title: "From another editor", date: "2026-12-05" }] } };
  // Another editor writes between this one's claim and its refresh.
  const newer = await newsRun({ system: null, news: newsRecord("abcdefgh", 2 * DAY), latest: null,
    interfere: { news: Object.assign({ offset: 60e3, at: 2 }, other) } });
  const s1 = syncs(newer.messages).filter((m) => m.includes("syncNews"));
  same(s1.length, 2, "newer: the claim and the refresh, no third write");
  same(tagOf(newer.store.news), "zzzzzzzz", "newer: its record stays");
  same(newer.items.map((i) => i[1]), ["From another editor"], "newer: and is shown");
  await close(newer);

  const older = await newsRun({ system: null, news: newsRecord("abcdefgh", 2 * DAY), latest: null,
    interfere: { news: Object.assign({ offset: -3600e3, at: 2 }, other) } });
  const s2 = syncs(older.messages).filter((m) => m.includes("syncNews"));
  check(s2.length === 3 && s2[0].startsWith("m nuvroV1 syncNews abcdefgh ") && s2[2].startsWith("m nuvroV1 syncNews zzzzzzzz "),
        "older: retried once on top of it: " + s2);
  same(older.items.map((i) => i[1]), ["Newest", "No link"], "older: ours shown");
  check(s2[2] && tagOf(older.store.news) === tagOf(s2[2].slice("m nuvroV1 syncNews zzzzzzzz ".length)), "older: ours stored");
  await close(older);

  // Two editors read the same stale record: the other one's claim lands
  // first, so this one does not fetch and shows what is stored.
  const claimed = await newsRun({ system: null, news: newsRecord("abcdefgh", 2 * DAY), latest: null,
    interfere: { news: { tag: "zzzzzzzz", offset: -2 * DAY, data: Object.assign({ attempted: NOW }, other.data) } } });
  same(claimed.feedRequests.length, 0, "claim lost: no fetch");
  same(syncs(claimed.messages).length, 1, "claim lost: only the claim written");
  same(tagOf(claimed.store.news), "zzzzzzzz", "claim lost: the other claim stays");
  same(claimed.items.map((i) => i[1]), ["From another editor"], "claim lost: what is stored is shown");
  await close(claimed);

  // A store that keeps answering with a conflict gets one retry, not a loop.
  const stubborn = await newsRun({ system: null, news: null, latest: null });
  await stubborn.page.evaluate(() => {
    window.__test.deliver("m nuvroV1 syncNewsConflict qqqqqqqq " + JSON.stringify({ fetched: 1, items: [] }));
  });
  await frames(stubborn.page);
  await stubborn.page.evaluate(() => {
    window.__test.deliver("m nuvroV1 syncNewsConflict rrrrrrrr " + JSON.stringify({ fetched: 1, items: [] }));
  });
  await stubborn.page.waitForTimeout(100);
  const s3 = (await sent(stubborn.page)).filter((m) => m.includes("syncNews"));
  check(s3.length === 1 && s3[0].startsWith("m nuvroV1 syncNews qqqqqqqq "), "one retry only: " + s3);
  await close(stubborn);
});

test("news: the update notice only for a newer version", async () => {
  const versions = [["9.0.0", true], ["1.2.1", true], ["1.10", true], ["1.2.0", false], ["1.1.9", false],
    ["0.9", false], ["1.3.0-beta", false], ["", false]];
  for (const [version, shown] of versions) {
    // The feed fails: what is shown comes from the stored record alone.
    const run = await newsRun({ system: null, news: newsRecord("abcdefgh", 1000), latest: latestRecord("ijklmnop", 1000, version) },
                              { feed: "abort" });
    same(run.update, shown ? "Update available: version " + version : null, "version " + JSON.stringify(version));
    await close(run);
  }
});

test("news: an invalid stored record counts as absent and is replaced", async () => {
  const cases = [
    // [stored news, how the page must write over it]
    ["not json, long enough", "m nuvroV1 syncNews not json "],
    ["abcdefgh {\"fetched\": \"yesterday\"}", "m nuvroV1 syncNews abcdefgh "],
    ["abcdefgh {broken", "m nuvroV1 syncNews abcdefgh "],
    ["", "m nuvroV1 syncNews - "],
    ["{}", "m nuvroV1 syncNewsForce "],          // too short for any tag to match
    ["ä€ü🎸 long enough", "m nuvroV1 syncNewsForce "],    // not single-byte characters
    // "-" first reads as "only into an empty file": it would always conflict.
    ["-bcdefgh {\"fetched\": 1, \"items\": []}", "m nuvroV1 syncNewsForce "],
  ];
  for (const [news, write] of cases) {
    const run = await newsRun({ system: null, news, latest: latestRecord("ijklmnop", 1000, "1.2.0") });
    same(run.feedRequests.length, 1, JSON.stringify(news) + ": fetched");
    const s = syncs(run.messages).filter((m) => m.includes("News"));
    check(s.length === 2 && s[0].startsWith(write), JSON.stringify(news) + ": claimed with " + s);
    check(/^[0-9a-z]{8} \{/.test(run.store.news), JSON.stringify(news) + ": replaced: " + run.store.news);
    await close(run);
  }
  // Latest records whose fields are not strings: a number is no version.
  const latestCases = [
    record("ijklmnop", { fetched: NOW - 1000, version: 2 }),
    record("ijklmnop", { fetched: NOW - 1000, version: ["1.3.0"] }),
  ];
  for (const latest of latestCases) {
    const run = await newsRun({ system: null, news: newsRecord("abcdefgh", 1000), latest });
    same(run.feedRequests.length, 1, latest + ": fetched");
    const s = syncs(run.messages).filter((m) => m.includes("syncLatest"));
    check(s.length === 1 && s[0].startsWith(`m nuvroV1 syncLatest ${PRODUCT} ijklmnop `), latest + ": replaced with " + s);
    same(run.update, "Update available: version 1.3.0", latest + ": the feed's version shown");
    await close(run);
  }
  // The system id is shared with the maker's other plug-ins: only a missing
  // or empty one is made anew.
  for (const [system, replaced] of [["", true], [null, true], ["ABC-made-by-another-plug-in", false], ["0123456789abcdef0123456789abcdef", false]]) {
    const run = await newsRun({ system, news: newsRecord("abcdefgh", 1000), latest: latestRecord("ijklmnop", 1000, "1.2.0") });
    const made = run.messages.filter((m) => m.startsWith("m nuvroV1 newSid "));
    if (replaced) check(made.length === 1 && /^[0-9a-f]{32}$/.test(run.store.system), JSON.stringify(system) + ": made: " + run.store.system);
    else same([made, run.store.system], [[], system], JSON.stringify(system) + ": kept");
    await close(run);
  }
});

test("news: a failed feed leaves only the attempt, so no editor retries within the day", async () => {
  const stale = newsRecord("abcdefgh", 2 * DAY, ["Old"]);
  for (const feed of ["abort", 500, 404, "not an object", { news: "nope", products: 3 }]) {
    const name = JSON.stringify(feed);
    const run = await newsRun({ system: null, news: stale, latest: null }, { feed });
    const s = syncs(run.messages);
    if (typeof feed === "object") {
      // A feed without items is still a refresh: an empty list, stamped.
      check(s.length === 3, "odd feed is stored as empty: " + s);
      await close(run);
      continue;
    }
    same(s.length, 1, name + ": only the claim written");
    const claim = JSON.parse(run.store.news.slice(9));
    same([claim.fetched, claim.items.map((i) => i.title)], [NOW - 2 * DAY, ["Old"]], name + ": items and fetch time kept");
    check(typeof claim.attempted === "number" && Math.abs(claim.attempted - Date.now()) < 60e3, name + ": attempt stamped: " + claim.attempted);
    same(run.items.map((i) => i[1]), ["Old"], name + ": cached items stay");
    await close(run);
    const next = await newsRun(run.store);
    same([next.feedRequests.length, syncs(next.messages)], [0, []], name + ": the next editor does not try again");
    await close(next);
  }
  // An attempt older than a day no longer holds a refresh back.
  const old = record("abcdefgh", { fetched: NOW - 3 * DAY, attempted: NOW - 2 * DAY, items: [] });
  const run = await newsRun({ system: null, news: old, latest: null });
  same(run.feedRequests.length, 1, "an old attempt: fetched");
  await close(run);
});

test("news: nothing is fetched when the store does not answer", async () => {
  const run = await newsRun(null);
  same(run.feedRequests.length, 0, "no init reply, no fetch");
  await close(run);
});

// ---- Run ----------------------------------------------------------------------

(async () => {
  fs.mkdirSync(args.out, { recursive: true });
  browser = await chromium.launch({
    executablePath: args.chromium,
    args: ["--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu"],
  });
  const only = process.env.PAGE_TEST_ONLY;
  for (const [name, fn] of cases) {
    if (only && !name.includes(only)) continue;
    current = name;
    try {
      await fn();
    } catch (e) {
      failures++;
      console.log(`FAIL: ${name}: ${e && e.stack || e}`);
    }
  }
  await browser.close();
  console.log(`page_test: ${cases.length} cases, ${failures ? failures + " failures" : "passed"}`);
  process.exit(failures ? 1 : 0);
})();
