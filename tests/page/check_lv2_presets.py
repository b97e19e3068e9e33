#!/usr/bin/env python3
"""The LV2 bundle's factory presets, as LV2 hosts see them, against the
preset table that the shipped editor page holds: lv2_validate must accept
them, lv2info must list every preset by name, and lilv (the library LV2 hosts load presets with) must
find each one's five port values equal to the page's.

  check_lv2_presets.py BUNDLES_DIR PLUGIN_URI PAGE_DIR
"""
import ctypes
import json
import os
import re
import struct
import subprocess
import sys

KEYS = ["drive", "tone", "heat", "mix", "volume"]
LV2 = "http://lv2plug.in/ns/lv2core#"
PSET = "http://lv2plug.in/ns/ext/presets#"
RDFS = "http://www.w3.org/2000/01/rdf-schema#"


def page_presets(page_dir):
    with open(os.path.join(page_dir, "brolt-build.js"), encoding="utf-8") as f:
        text = f.read()
    m = re.search(r"window\.BROLT_BUILD = (\{.*\});\s*$", text, re.S)
    if not m:
        sys.exit("check_lv2_presets: brolt-build.js holds no BROLT_BUILD")
    return json.loads(m.group(1))["presets"]


class Lilv:
    """The few lilv calls needed, through ctypes."""

    def __init__(self):
        lib = ctypes.CDLL("liblilv-0.so.0")
        p = ctypes.c_void_p
        for name, res, args in [
            ("lilv_world_new", p, []),
            ("lilv_world_free", None, [p]),
            ("lilv_new_uri", p, [p, ctypes.c_char_p]),
            ("lilv_new_file_uri", p, [p, ctypes.c_char_p, ctypes.c_char_p]),
            ("lilv_node_free", None, [p]),
            ("lilv_world_load_bundle", None, [p, p]),
            ("lilv_world_get_all_plugins", p, [p]),
            ("lilv_plugins_get_by_uri", p, [p, p]),
            ("lilv_plugin_get_related", p, [p, p]),
            ("lilv_world_load_resource", ctypes.c_int, [p, p]),
            ("lilv_world_get", p, [p, p, p, p]),
            ("lilv_world_find_nodes", p, [p, p, p, p]),
            ("lilv_nodes_begin", p, [p]),
            ("lilv_nodes_next", p, [p, p]),
            ("lilv_nodes_is_end", ctypes.c_bool, [p, p]),
            ("lilv_nodes_get", p, [p, p]),
            ("lilv_nodes_free", None, [p]),
            ("lilv_node_as_uri", ctypes.c_char_p, [p]),
            ("lilv_node_as_string", ctypes.c_char_p, [p]),
            ("lilv_node_as_float", ctypes.c_float, [p]),
            ("lilv_node_is_float", ctypes.c_bool, [p]),
        ]:
            fn = getattr(lib, name)
            fn.restype = res
            fn.argtypes = args
            setattr(self, name[5:], fn)

    def each(self, nodes):
        it = self.nodes_begin(nodes)
        while not self.nodes_is_end(nodes, it):
            yield self.nodes_get(nodes, it)
            it = self.nodes_next(nodes, it)


def lilv_presets(bundles, plugin_uri):
    """{label: {symbol: value}} of every preset lilv relates to the plug-in."""
    lv = Lilv()
    world = lv.world_new()
    bundle = lv.new_file_uri(world, None, (os.path.join(bundles, "wyrel-brolt.lv2") + "/").encode())
    lv.world_load_bundle(world, bundle)
    uri = lambda text: lv.new_uri(world, text.encode())
    plugin = lv.plugins_get_by_uri(lv.world_get_all_plugins(world), uri(plugin_uri))
    if not plugin:
        sys.exit("check_lv2_presets: lilv finds no plug-in " + plugin_uri)
    found = {}
    related = lv.plugin_get_related(plugin, uri(PSET + "Preset"))
    for preset in lv.each(related):
        lv.world_load_resource(world, preset)
        label = lv.world_get(world, preset, uri(RDFS + "label"), None)
        name = lv.node_as_string(label).decode() if label else None
        values = {}
        ports = lv.world_find_nodes(world, preset, uri(LV2 + "port"), None)
        for port in lv.each(ports):
            symbol = lv.world_get(world, port, uri(LV2 + "symbol"), None)
            value = lv.world_get(world, port, uri(PSET + "value"), None)
            if symbol and value and lv.node_is_float(value):
                values[lv.node_as_string(symbol).decode()] = lv.node_as_float(value)
        found[name] = (lv.node_as_uri(preset).decode(), values)
    return found


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def main():
    bundles, plugin_uri, page_dir = sys.argv[1:4]
    bundles = os.path.abspath(bundles)
    failures = []
    table = page_presets(page_dir)

    bundle = os.path.join(bundles, "wyrel-brolt.lv2")
    validate = subprocess.run(["lv2_validate"] + [os.path.join(bundle, f) for f in
                                                  ("manifest.ttl", "wyrel-brolt.ttl", "presets.ttl")], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, check=False).stdout
    if "Found 0 errors" not in validate or "warning" in validate.lower():
        failures.append("lv2_validate on the presets:\n" + validate[-3000:])

    env = dict(os.environ, LV2_PATH=bundles)
    info = subprocess.run(["lv2info", plugin_uri], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, check=False).stdout
    listed = info.split("Presets:", 1)[1].split("Port 0:", 1)[0] if "Presets:" in info else ""
    listed = [line.strip() for line in listed.splitlines() if line.strip()]
    if sorted(listed) != sorted(p["name"] for p in table):
        failures.append("lv2info lists presets %r, the page has %r" % (listed, [p["name"] for p in table]))

    found = lilv_presets(bundles, plugin_uri)
    if len(found) != len(table):
        failures.append("lilv finds %d presets, the page has %d" % (len(found), len(table)))
    for p in table:
        if p["name"] not in found:
            failures.append("lilv does not find preset %r" % p["name"])
            continue
        uri, values = found[p["name"]]
        if not uri.endswith("#" + p["id"]):
            failures.append("%s: URI %s" % (p["name"], uri))
        want = {k: f32(p["values"][k]) for k in KEYS}
        if values != want:
            failures.append("%s: lilv reads %r, the page has %r" % (p["name"], values, want))

    for f in failures:
        print("FAIL: " + f)
    print("lv2 presets: %d checked, %s" % (len(table), "failed" if failures else "ok"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
