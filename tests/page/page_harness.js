// Put into the editor page ahead of its own script: stands in for the
// WebView2 message channel, plays the native side and the user through a
// fixed list of steps, and writes what the page did into the DOM as JSON
// for the test script to read from Chromium's dump.
"use strict";
(() => {
  const sent = [];       // every postMessage argument, with its type
  const listeners = [];
  const errors = [];
  window.addEventListener("error", e => errors.push(String(e.message)));

  const webview = {
    // The listener count shows whether the page listens before it asks.
    postMessage: data => sent.push({ type: typeof data, text: String(data), listeners: listeners.length }),
    addEventListener: (name, fn) => { if (name === "message") listeners.push(fn); },
    removeEventListener: () => {},
  };
  if (!window.chrome) window.chrome = {};
  Object.defineProperty(window.chrome, "webview", { value: webview, configurable: true });

  const fromNative = text => listeners.forEach(fn => fn({ data: text }));
  const controls = () => Array.from(document.querySelectorAll("#controls input"));
  const pointer = (el, type) => el.dispatchEvent(new PointerEvent(type,
      { bubbles: true, cancelable: true, pointerId: 1, pointerType: "mouse", isPrimary: true }));
  const moveTo = (el, value) => { el.value = String(value); el.dispatchEvent(new Event("input", { bubbles: true })); };
  const drag = (index, values, last) => {
    const el = controls()[index];
    pointer(el, "pointerdown");
    values.forEach(v => moveTo(el, v));
    pointer(el, last);
  };

  // Each step is named; the test script holds what each one must produce.
  const steps = [
    ["host sets volume", () => fromNative("s 00000004 43160000")],
    ["host sets bypass", () => fromNative("s 00000005 3f800000")],
    ["host sends text", () => fromNative("m nuvroV1 latest 3 a & <b>")],
    ["host sends junk", () => ["", "x", "s", "s zz 3f800000", "s 00000009 3f800000", "q 1 2"].forEach(fromNative)],
    ["drag drive", () => drag(0, [37.3, 62.5], "pointerup")],
    ["drag heat cancelled", () => drag(2, [0], "pointercancel")],
    ["drag volume", () => drag(4, [199.9], "pointerup")],
    ["keyboard tone", () => moveTo(controls()[1], 12.3)],
    ["click bypass off", () => controls()[5].click()],
    ["click bypass on", () => controls()[5].click()],
  ];

  const snapshot = () => ({
    values: controls().map(el => el.type === "checkbox" ? el.checked : el.value),
    shown: Array.from(document.querySelectorAll("#controls output")).map(o => o.textContent),
    news: (document.getElementById("news") || {}).textContent,
  });

  window.addEventListener("load", () => {
    const results = { listeners: listeners.length, steps: [] };
    results.steps.push({ name: "load", sent: sent.splice(0), state: snapshot() });
    for (const [name, act] of steps) {
      try { act(); } catch (e) { errors.push(name + ": " + e); }
      results.steps.push({ name, sent: sent.splice(0), state: snapshot() });
    }
    results.errors = errors;
    results.done = true;
    const out = document.createElement("pre");
    out.id = "page-harness-results";
    out.textContent = JSON.stringify(results);
    document.body.append(out);
  });
})();
