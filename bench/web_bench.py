"""The web presenter's benchmark, reported and never asserted:

  - device frame to the page's DOM, median and 99th percentile, idle and
    under a flood of 100,000 updates a second, with 100 and 10,000 rows
    (goal under the flood: median <= 50 ms, p99 <= 150 ms);
  - bytes a second to one browser under the flood (goal <= 200 kB/s, the
    last value always shown);
  - the client's update rate under the flood with 1 and 10 browsers against
    none (goal >= 0.9x).

    /usr/bin/python3 bench/web_bench.py build/release/korvathene build/release/korvathene-device

The device pushes its wall clock's milliseconds into a row every 20 ms; the
page's row shows when each arrived. A second row takes the flood; the device
reports once a second how many of its values the client took."""

import json
import os
import re
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import web_fixture as wf  # noqa: E402

SECONDS = float(os.environ.get("KVT_WEB_BENCH_SECONDS", "6"))



def panel(rows, flood):
    controls = [{"id": 1, "type": "number", "title": "Stamp", "live": 0.02, "format": "Stamp %%"}]
    if flood:
        controls.append({"id": 2, "type": "number", "title": "Flood", "flood": 100000,
                         "format": "Flood %%"})
    for i in range(rows - len(controls)):
        controls.append({"id": 100 + i, "type": "number", "title": "N%d" % i, "value": i,
                         "format": "Value %%"})
    f = tempfile.NamedTemporaryFile("w", suffix=".json", delete=False)
    json.dump({"title": "Bench", "keep_alive": False, "controls": controls}, f)
    f.close()
    return f.name


def open_panel(rig):
    page = wf.browser()
    page.get(rig.url)
    row = wf.wait_for(lambda: page.execute_script(
        "return [...document.querySelectorAll('.row')].find(r => r.textContent.includes('Rig'))"),
        60, "the device list")
    row.click()
    wf.wait_for(lambda: page.execute_script(
        "return [...document.querySelectorAll('.row .text')].some(e => e.textContent.startsWith('Stamp'))"),
        120, "the panel")
    return page


def flood_rates(rig, since):
    lines = rig.device_log.text().splitlines()[since:]
    return [int(m.group(1)) for m in (re.search(r"flood: control 2: (\d+) values", l) for l in lines) if m]


def percentile(samples, p):
    ordered = sorted(samples)
    return ordered[min(len(ordered) - 1, int(len(ordered) * p))]


def latency(client, device, rows, flood):
    path = panel(rows, flood)
    rig = wf.Rig(client, device, panel=path)
    try:
        page = open_panel(rig)
        try:
            page.execute_script(wf.STAMP_OBSERVER)
            time.sleep(SECONDS)
            samples = wf.stamp_latencies(page)
            sent = page.execute_script("return window.kvtBytes")
        finally:
            wf.quit_browser(page)
    finally:
        rig.close()
        os.unlink(path)
    return samples, sent / SECONDS


def update_rate(client, device, browsers):
    path = panel(100, True)
    rig = wf.Rig(client, device, panel=path)
    pages = []
    try:
        # The session is opened from one browser; the others join it.
        pages.append(open_panel(rig)) if browsers else None
        if not browsers:
            # Without a browser the device is chosen by a page that then leaves.
            first = open_panel(rig)
            wf.quit_browser(first)
        for _ in range(browsers - 1):
            p = wf.browser()
            p.get(rig.url)
            pages.append(p)
        time.sleep(2)
        since = len(rig.device_log.text().splitlines())
        time.sleep(SECONDS)
        rates = flood_rates(rig, since)
    finally:
        for p in pages:
            wf.quit_browser(p)
        rig.close()
        os.unlink(path)
    return statistics.median(rates) if rates else 0


def main():
    if len(sys.argv) < 3:
        print(__doc__)
        return 2
    if not wf.chromium_available():
        print("skipped: chromium and chromium-driver are not installed")
        return 0
    client, device = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    print("%-28s %8s %8s %8s %10s" % ("device frame to DOM", "median", "p99", "samples", "bytes/s"))
    for rows in (100, 10000):
        for flood in (False, True):
            samples, rate = latency(client, device, rows, flood)
            name = "%d rows, %s" % (rows, "flood 100k/s" if flood else "idle")
            if samples:
                print("%-28s %6.0fms %6.0fms %8d %9.0fk" % (name, statistics.median(samples),
                                                            percentile(samples, 0.99), len(samples),
                                                            rate / 1000))
            else:
                print("%-28s no samples" % name)
    base = update_rate(client, device, 0)
    print("client update rate under the flood, no browser: %.0f/s" % base)
    for browsers in (1, 10):
        rate = update_rate(client, device, browsers)
        print("  with %2d browser(s): %.0f/s (%.2fx)" % (browsers, rate, rate / base if base else 0))
    return 0


if __name__ == "__main__":
    sys.exit(main())
