// The editor: five knobs and the bypass footswitch, the preset menu, and
// the message channel to the plug-in.
//
// To the plug-in: "g" (all values, please), "b"/"s"/"e" index and the
// float's bit pattern around every gesture, and "m" news requests. From it:
// "s %08x %08x" values and "m" news replies. Every other text is ignored.
"use strict";

(function () {
  var build = window.BROLT_BUILD || { version: "", presets: [] };
  // Index order is the plug-in's parameter order.
  var PARAMETERS = [
    { key: "drive", name: "Drive", max: 100, initial: 50 },
    { key: "tone", name: "Tone", max: 100, initial: 50 },
    { key: "heat", name: "Heat", max: 100, initial: 50 },
    { key: "mix", name: "Mix", max: 100, initial: 100 },
    { key: "volume", name: "Volume", max: 200, initial: 100 },
    { key: "bypass", name: "Bypass", max: 1, initial: 0, toggle: true },
  ];
  var DRAG_RANGE_PX = 200;   // a vertical drag this long sweeps the whole range
  var DRAG_SLOP_PX = 3;      // a click that wobbles less than this is no drag
  var FINE = 0.1;            // Shift
  var WHEEL_IDLE_MS = 400;   // a wheel gesture ends after this long without a turn
  var ARC_DEGREES = 135;     // each side of straight up

  var webview = window.chrome && window.chrome.webview;
  var values = PARAMETERS.map(function (p) { return Math.fround(p.initial); });
  var controls = [];
  var gestures = {};          // index -> {dirty}: an open gesture
  var frame = 0;              // requested animation frame, 0 when none
  var wheel = null;           // {index, timer}: the open wheel gesture

  var bitsView = new DataView(new ArrayBuffer(4));
  function bitsOf(value) {
    bitsView.setFloat32(0, value);
    return ("0000000" + bitsView.getUint32(0).toString(16)).slice(-8);
  }
  function valueOf(hex) {
    bitsView.setUint32(0, parseInt(hex, 16));
    return bitsView.getFloat32(0);
  }

  function send(text) {
    if (webview) webview.postMessage(text);
  }
  function edit(kind, index) {
    send(kind + " " + index.toString(16) + " " + bitsOf(values[index]));
  }

  // A value inside the parameter's range. Host values are kept as they
  // come, so that a gesture begins with the exact value the host holds.
  function clamp(index, value) {
    var p = PARAMETERS[index];
    if (p.toggle) return value >= 0.5 ? 1 : 0;
    return Math.fround(Math.min(p.max, Math.max(0, value)));
  }

  // The user's own values: tenths, as the readout shows them.
  function limit(index, value) {
    return clamp(index, Math.round(value * 10) / 10);
  }

  // ---- Gestures ----------------------------------------------------------

  function begin(index) {
    if (gestures[index]) return;
    gestures[index] = { dirty: false };
    edit("b", index);
    presetMenu.value = "";
  }

  // The plug-in hands every "s" to the host's thread and waits for it:
  // while a gesture runs, at most one "s" per control per frame.
  function flush() {
    frame = 0;
    Object.keys(gestures).forEach(function (index) {
      if (gestures[index].dirty) {
        gestures[index].dirty = false;
        edit("s", +index);
      }
    });
  }

  function change(index, value) {
    value = limit(index, value);
    if (value === values[index]) return;
    values[index] = value;
    show(index);
    if (gestures[index]) {
      gestures[index].dirty = true;
      if (!frame) frame = requestAnimationFrame(flush);
    }
  }

  function end(index) {
    var gesture = gestures[index];
    if (!gesture) return;
    delete gestures[index];
    if (gesture.dirty) edit("s", index);
    edit("e", index);
  }

  // A whole gesture at once: keys held down, a double-click, the footswitch,
  // a preset.
  function setByUser(index, value) {
    value = limit(index, value);
    if (value === values[index]) return;
    var open = !!gestures[index];
    begin(index);
    change(index, value);
    if (!open) end(index);
  }

  function endWheel() {
    if (!wheel) return;
    clearTimeout(wheel.timer);
    var index = wheel.index;
    wheel = null;
    end(index);
  }

  // A host or a plug-in must never stay in touch or latch write.
  function endAll() {
    controls.forEach(function (c) { if (c.drag) c.drag = null; });
    Object.keys(gestures).forEach(function (index) { end(+index); });
    if (frame) cancelAnimationFrame(frame);
    frame = 0;
    if (wheel) clearTimeout(wheel.timer);
    wheel = null;
    controls.forEach(function (c) { c.element.classList.remove("dragging"); });
  }

  // ---- Drawing -----------------------------------------------------------

  var SVG = "http://www.w3.org/2000/svg";
  function svg(tag, attributes, parent) {
    var node = document.createElementNS(SVG, tag);
    Object.keys(attributes).forEach(function (a) { node.setAttribute(a, attributes[a]); });
    if (parent) parent.appendChild(node);
    return node;
  }
  // [x, y] in the 100 x 100 face, degrees clockwise from straight up.
  function polar(radius, degrees) {
    var a = degrees * Math.PI / 180;
    return [(50 + radius * Math.sin(a)).toFixed(3), (50 - radius * Math.cos(a)).toFixed(3)];
  }
  function arc(radius, from, to) {
    if (to - from < 0.01) return "";
    return "M " + polar(radius, from).join(" ") + " A " + radius + " " + radius + " 0 " +
           (to - from > 180 ? 1 : 0) + " 1 " + polar(radius, to).join(" ");
  }

  // Gradients shared by every knob and the footswitch.
  function drawDefinitions() {
    var root = svg("svg", { class: "definitions", width: 0, height: 0, "aria-hidden": "true" });
    var defs = svg("defs", {}, root);
    var body = svg("linearGradient", { id: "knob-body", x1: 0, y1: 0, x2: 0, y2: 1 }, defs);
    svg("stop", { offset: 0, "stop-color": "#5a5047" }, body);
    svg("stop", { offset: 1, "stop-color": "#231f1b" }, body);
    var cap = svg("radialGradient", { id: "switch-cap", cx: 0.4, cy: 0.35, r: 0.75 }, defs);
    svg("stop", { offset: 0, "stop-color": "#f4f1ec" }, cap);
    svg("stop", { offset: 1, "stop-color": "#777069" }, cap);
    document.body.appendChild(root);
  }

  function readout(index) {
    var p = PARAMETERS[index];
    if (p.toggle) return values[index] ? "Bypassed" : "On";
    return values[index].toFixed(1) + " %";
  }

  function show(index) {
    var c = controls[index];
    var p = PARAMETERS[index];
    c.readout.textContent = readout(index);
    if (p.toggle) {
      c.element.setAttribute("aria-checked", values[index] ? "true" : "false");
      c.lamp.classList.toggle("lit", !values[index]);
      return;
    }
    var angle = -ARC_DEGREES + 2 * ARC_DEGREES * values[index] / p.max;
    c.arc.setAttribute("d", arc(44, -ARC_DEGREES, angle));
    var inner = polar(12, angle), outer = polar(30, angle);
    c.pointer.setAttribute("x1", inner[0]);
    c.pointer.setAttribute("y1", inner[1]);
    c.pointer.setAttribute("x2", outer[0]);
    c.pointer.setAttribute("y2", outer[1]);
    c.element.setAttribute("aria-valuenow", String(Math.round(values[index] * 10) / 10));
    c.element.setAttribute("aria-valuetext", readout(index));
  }

  function column(index) {
    var box = document.createElement("div");
    box.className = "control " + PARAMETERS[index].key;
    var name = document.createElement("span");
    name.className = "name";
    name.id = "name-" + PARAMETERS[index].key;
    name.textContent = PARAMETERS[index].name;
    var out = document.createElement("output");
    out.className = "readout";
    out.setAttribute("aria-hidden", "true");
    box.append(name);
    document.getElementById("controls").append(box);
    return { box: box, name: name, readout: out };
  }

  function makeKnob(index) {
    var p = PARAMETERS[index];
    var c = column(index);
    var knob = document.createElement("div");
    knob.className = "knob";
    knob.tabIndex = 0;
    knob.setAttribute("role", "slider");
    knob.setAttribute("aria-labelledby", c.name.id);
    knob.setAttribute("aria-valuemin", "0");
    knob.setAttribute("aria-valuemax", String(p.max));
    knob.setAttribute("aria-orientation", "vertical");
    var face = svg("svg", { viewBox: "0 0 100 100", "aria-hidden": "true" }, knob);
    svg("path", { class: "track", d: arc(44, -ARC_DEGREES, ARC_DEGREES) }, face);
    var valueArc = svg("path", { class: "arc" }, face);
    svg("circle", { class: "body", cx: 50, cy: 50, r: 34 }, face);
    var pointer = svg("line", { class: "pointer" }, face);
    c.box.append(knob, c.readout);
    c.element = knob;
    c.arc = valueArc;
    c.pointer = pointer;
    c.drag = null;
    controls[index] = c;
    handleKnob(index, c);
  }

  function makeFootswitch(index) {
    var c = column(index);
    var lamp = svg("svg", { class: "lamp", viewBox: "0 0 100 100", "aria-hidden": "true" });
    svg("circle", { cx: 50, cy: 50, r: 40 }, lamp);
    var button = document.createElement("button");
    button.type = "button";
    button.className = "footswitch";
    button.setAttribute("role", "switch");
    button.setAttribute("aria-labelledby", c.name.id);
    var face = svg("svg", { viewBox: "0 0 100 100", "aria-hidden": "true" }, button);
    svg("circle", { class: "ring", cx: 50, cy: 50, r: 46 }, face);
    svg("circle", { class: "cap", cx: 50, cy: 50, r: 34 }, face);
    c.box.classList.add("bypass");
    c.box.append(lamp, button, c.readout);
    c.element = button;
    c.lamp = lamp;
    controls[index] = c;
    button.addEventListener("click", function () { setByUser(index, values[index] ? 0 : 1); });
  }

  // ---- Handling ----------------------------------------------------------

  var KEYS = {
    ArrowUp: 1, ArrowRight: 1, ArrowDown: -1, ArrowLeft: -1, PageUp: 10, PageDown: -10,
  };

  function handleKnob(index, c) {
    var knob = c.element;
    var range = PARAMETERS[index].max;
    var stop = function (event) {
      if (!c.drag || event.pointerId !== c.drag.id) return;
      c.drag = null;
      knob.classList.remove("dragging");
      end(index);
    };
    knob.addEventListener("pointerdown", function (event) {
      if (event.button !== 0 || c.drag) return;
      event.preventDefault();
      endWheel();
      knob.focus();
      try { knob.setPointerCapture(event.pointerId); } catch (e) { /* the pointer is gone already */ }
      c.drag = { id: event.pointerId, y: event.clientY, raw: values[index], moved: false };
    });
    knob.addEventListener("pointermove", function (event) {
      var d = c.drag;
      if (!d || event.pointerId !== d.id) return;
      if (!d.moved) {
        if (Math.abs(event.clientY - d.y) < DRAG_SLOP_PX) return;
        d.moved = true;
        knob.classList.add("dragging");
        begin(index);
      }
      d.raw += (d.y - event.clientY) / DRAG_RANGE_PX * range * (event.shiftKey ? FINE : 1);
      d.raw = Math.min(range, Math.max(0, d.raw));
      d.y = event.clientY;
      change(index, d.raw);
    });
    knob.addEventListener("pointerup", stop);
    knob.addEventListener("pointercancel", stop);
    knob.addEventListener("lostpointercapture", stop);
    knob.addEventListener("dblclick", function () {
      setByUser(index, PARAMETERS[index].initial);
    });
    knob.addEventListener("wheel", function (event) {
      // Shift turns the wheel into a horizontal scroll on some systems.
      var delta = event.deltaY || (event.shiftKey ? event.deltaX : 0);
      if (!delta) return;
      event.preventDefault();
      var target = values[index] + (delta < 0 ? 1 : -1) * range / 100 * (event.shiftKey ? FINE : 1);
      if (c.drag || limit(index, target) === values[index]) return;
      if (wheel && wheel.index !== index) endWheel();
      begin(index);
      change(index, target);
      if (wheel) clearTimeout(wheel.timer);
      wheel = { index: index, timer: setTimeout(endWheel, WHEEL_IDLE_MS) };
    }, { passive: false });
    // A key held down is one gesture, ended when it is let go.
    knob.addEventListener("keydown", function (event) {
      var target;
      if (event.key === "Home") target = 0;
      else if (event.key === "End") target = range;
      else if (KEYS[event.key]) target = values[index] + KEYS[event.key] * range / 100 * (event.shiftKey ? FINE : 1);
      else return;
      event.preventDefault();
      if (limit(index, target) === values[index]) return;
      begin(index);
      change(index, target);
    });
    knob.addEventListener("keyup", function () { if (!c.drag) end(index); });
    knob.addEventListener("blur", function () { if (!c.drag) end(index); });
  }

  // ---- Presets -----------------------------------------------------------

  var presetMenu = document.getElementById("preset");
  var presets = Array.isArray(build.presets) ? build.presets : [];

  function matchPreset() {
    var found = presets.findIndex(function (preset) {
      return PARAMETERS.every(function (p, index) {
        return !(p.key in preset.values) || Math.fround(preset.values[p.key]) === values[index];
      });
    });
    presetMenu.value = found < 0 ? "" : String(found);
  }

  presets.forEach(function (preset, i) {
    var option = document.createElement("option");
    option.value = String(i);
    option.textContent = preset.name;
    presetMenu.append(option);
  });
  presetMenu.addEventListener("change", function () {
    var preset = presets[+presetMenu.value];
    if (!presetMenu.value || !preset) return;
    // One gesture for each value that changes, so the host can undo it.
    PARAMETERS.forEach(function (p, index) {
      if (p.key in preset.values) setByUser(index, preset.values[p.key]);
    });
    matchPreset();
  });

  // ---- From the plug-in --------------------------------------------------

  var VALUE_FORM = /^s ([0-9a-f]{8}) ([0-9a-f]{8})$/;

  function receive(data) {
    if (typeof data !== "string") return;
    if (data.slice(0, 2) === "m ") {
      BroltNews.handle(data.slice(2));
      return;
    }
    var m = VALUE_FORM.exec(data);
    if (!m) return;
    var index = parseInt(m[1], 16);
    var value = valueOf(m[2]);
    // The user's drag wins over the host until the gesture ends.
    if (index >= PARAMETERS.length || !isFinite(value) || gestures[index] || (controls[index].drag)) return;
    value = clamp(index, value);
    if (value === values[index]) return;
    values[index] = value;
    show(index);
    matchPreset();
  }

  // ---- Start -------------------------------------------------------------

  drawDefinitions();
  PARAMETERS.forEach(function (p, index) {
    if (p.toggle) makeFootswitch(index);
    else makeKnob(index);
    show(index);
  });
  matchPreset();
  document.getElementById("version").textContent = build.version ? "v" + build.version : "";
  window.addEventListener("blur", endAll);
  window.addEventListener("pagehide", endAll);
  document.addEventListener("visibilitychange", function () {
    if (document.visibilityState === "hidden") endAll();
  });

  if (webview) {
    webview.addEventListener("message", function (event) { receive(event.data); });
    send("g");
    BroltNews.start(send);
  } else {
    document.getElementById("status").textContent = "Not connected: showing the defaults";
  }
})();
