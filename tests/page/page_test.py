#!/usr/bin/env python3
"""Runs the editor page in headless Chromium with page_harness.js standing in
for the WebView2 message channel, and checks the page's side of the message
protocol: what it sends for each step, and what it shows."""
import argparse
import html.parser
import json
import os
import re
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# What the native side accepts: "g", "m text", or a kind letter and two
# hexadecimal numbers of at most 32 bits (read as "%x %x").
EDIT = re.compile(r"([bse]) ([0-9a-fA-F]{1,8}) ([0-9a-fA-F]{1,8})")
PARAMETER_COUNT = 6


def bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def gesture(index, first, *values):
    """b with the value at the start, s for each value, e with the last."""
    last = values[-1] if values else first
    return ([("b", index, first)] + [("s", index, v) for v in values]
            + [("e", index, last)])


# step name -> (messages the page must send, state checks after the step).
# State checks: (index, value of the control, text shown) and "news".
# None for the text shown: the control has none (the checkbox).
EXPECTED = {
    "load": (["g"], {"controls": [(0, "50", ""), (5, False, "")]}),
    "host sets volume": ([], {"controls": [(4, "150", "150.0")]}),
    "host sets bypass": ([], {"controls": [(5, True, "")]}),
    "host sends text": ([], {"news": "nuvroV1 latest 3 a & <b>"}),
    "host sends junk": ([], {"same": True}),
    "drag drive": (gesture(0, 50, 37.3, 62.5), {"controls": [(0, "62.5", "62.5")]}),
    "drag heat cancelled": (gesture(2, 50, 0), {"controls": [(2, "0", "0.0")]}),
    "drag volume": (gesture(4, 150, 199.9), {"controls": [(4, "199.9", "199.9")]}),
    "keyboard tone": (gesture(1, 12.3, 12.3), {"controls": [(1, "12.3", "12.3")]}),
    "click bypass off": (gesture(5, 0, 0), {"controls": [(5, False, "")]}),
    "click bypass on": (gesture(5, 1, 1), {"controls": [(5, True, "")]}),
}


class ResultsParser(html.parser.HTMLParser):
    def __init__(self):
        super().__init__()
        self.inside = False
        self.text = None

    def handle_starttag(self, tag, attrs):
        if tag == "pre" and ("id", "page-harness-results") in attrs:
            self.inside = True
            self.text = ""

    def handle_endtag(self, tag):
        if tag == "pre":
            self.inside = False

    def handle_data(self, data):
        if self.inside:
            self.text += data


def run_page(chromium, page, timeout):
    with open(page, encoding="utf-8") as f:
        source = f.read()
    with open(os.path.join(HERE, "page_harness.js"), encoding="utf-8") as f:
        harness = f.read()
    # The stand-in must exist before the page's first script runs.
    at = source.find("<script")
    if at < 0:
        sys.exit("page_test: the page has no script")
    wrapped = source[:at] + "<script>\n" + harness + "</script>\n" + source[at:]
    with tempfile.TemporaryDirectory(prefix="brolt-page-") as tmp:
        path = os.path.join(tmp, "index.html")
        with open(path, "w", encoding="utf-8") as f:
            f.write(wrapped)
        # Virtual time: Chromium dumps the DOM once the page has loaded and
        # gone idle, however slow the machine is.
        command = [chromium, "--headless", "--no-sandbox", "--disable-gpu",
                   "--disable-dev-shm-usage", "--no-first-run", "--disable-extensions",
                   "--user-data-dir=" + os.path.join(tmp, "profile"),
                   "--virtual-time-budget=10000", "--dump-dom", "file://" + path]
        done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, check=False)
    parser = ResultsParser()
    parser.feed(done.stdout.decode("utf-8", "replace"))
    if parser.text is None:
        sys.stderr.write(done.stderr.decode("utf-8", "replace")[-4000:])
        sys.exit("page_test: no results in Chromium's dump (exit %d)" % done.returncode)
    return json.loads(parser.text)


def parse_message(text):
    """(kind, index, bits), "g" or None for a message the native side rejects."""
    if text == "g":
        return "g"
    m = EDIT.fullmatch(text)
    if not m or int(m.group(2), 16) >= PARAMETER_COUNT:
        return None
    return (m.group(1), int(m.group(2), 16), int(m.group(3), 16))


def check(results):
    failures = []
    fail = failures.append
    if not results.get("done"):
        fail("the harness did not finish")
    for e in results.get("errors", []):
        fail("script error: " + e)
    if results.get("listeners") != 1:
        fail("page registered %r message listeners, expected 1" % results.get("listeners"))

    names = [s["name"] for s in results["steps"]]
    if names != list(EXPECTED):
        fail("steps ran: %r" % names)
    previous = None
    for step in results["steps"]:
        name = step["name"]
        messages, state = EXPECTED.get(name, ([], {}))
        got = []
        for m in step["sent"]:
            parsed = parse_message(m["text"]) if m["type"] == "string" else None
            if parsed is None:
                fail("%s: malformed message %r (%s)" % (name, m["text"], m["type"]))
            got.append(parsed)
            if parsed == "g" and m["listeners"] < 1:
                fail("%s: page asked for values before it listens for them" % name)
        want = [w if w == "g" else (w[0], w[1], bits(w[2])) for w in messages]
        if got != want:
            fail("%s: sent %r, expected %r" % (name, [m["text"] for m in step["sent"]],
                                               ["%s %x %08x" % w if w != "g" else w
                                                for w in want]))
        s = step["state"]
        for index, value, shown in state.get("controls", []):
            if s["values"][index] != value or s["shown"][index] != shown:
                fail("%s: control %d holds %r showing %r, expected %r showing %r"
                     % (name, index, s["values"][index], s["shown"][index], value, shown))
        if "news" in state and s["news"] != state["news"]:
            fail("%s: news shows %r, expected %r" % (name, s["news"], state["news"]))
        if state.get("same") and s != previous:
            fail("%s: the page changed: %r -> %r" % (name, previous, s))
        previous = s
    return failures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--chromium", required=True)
    ap.add_argument("--page", required=True)
    ap.add_argument("--timeout", type=float, default=120)
    args = ap.parse_args()
    failures = check(run_page(args.chromium, args.page, args.timeout))
    for f in failures:
        print("FAIL: " + f)
    print("page_test: %d steps, %s" % (len(EXPECTED), "failed" if failures else "passed"))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
