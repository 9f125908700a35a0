"""What the web tests and the web benchmark share: the simulated device and the
client with --web started as programs of their own in a private home, and
Debian's Chromium driven through chromium-driver at a phone's size."""

import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PANEL = os.path.join(HERE, "panel.json")
SKIP = 77  # CTest's SKIP_RETURN_CODE


def wait_for(condition, timeout=20.0, what="condition"):
    """Polls `condition` until it returns something true; generous for a loaded machine."""
    end = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.02)


class Lines:
    """Collects a pipe's lines on a thread of its own."""

    def __init__(self, stream):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(stream,), daemon=True)
        self.thread.start()

    def _read(self, stream):
        for raw in iter(stream.readline, b""):
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def text(self):
        with self.lock:
            return "\n".join(self.lines)

    def find(self, pattern):
        m = re.search(pattern, self.text())
        return m


class Rig:
    """korvathene-device serving `panel` and korvathene --headless --web on it."""

    def __init__(self, client, device, panel=PANEL, web="127.0.0.1:0", extra=()):
        self.device = self.client = None
        try:
            self._start(client, device, panel, web, extra)
        except BaseException:
            self.close()
            raise

    def _start(self, client, device, panel, web, extra):
        self.home = tempfile.mkdtemp(prefix="kvt-web-")
        env = dict(os.environ)
        env.update(HOME=self.home, XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_RUNTIME_DIR=self.home, XDG_DOWNLOAD_DIR=os.path.join(self.home, "dl"))
        self.env = env
        self.device = subprocess.Popen([device, panel, "--listen", "tcp:127.0.0.1:0"],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.device_out = Lines(self.device.stdout)
        self.device_log = Lines(self.device.stderr)
        m = wait_for(lambda: self.device_out.find(r"listening on tcp:([0-9.]+):(\d+)"),
                     what="the device to listen")
        self.device_port = int(m.group(2))
        self.receive = os.path.join(self.home, "received")
        self.client = subprocess.Popen(
            [client, "--headless", "--web", web,
             "--device", "Rig=tcp:127.0.0.1:%d" % self.device_port,
             "--settings", os.path.join(self.home, "settings.db"),
             "--receive-dir", self.receive] + list(extra),
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env, cwd=self.home)
        self.client_log = Lines(self.client.stderr)
        self.client_out = Lines(self.client.stdout)
        m = wait_for(lambda: self.client_log.find(r"korvathene: web: (https?://\S+)"),
                     what="the client to print its address")
        self.url = m.group(1)
        self.port = int(re.search(r":(\d+)/", self.url).group(1))

    def device_said(self, pattern, timeout=20.0):
        return wait_for(lambda: self.device_log.find(pattern), timeout, "the device to log " + pattern)

    def stop_device(self):
        if self.device.poll() is None:
            self.device.send_signal(signal.SIGTERM)
            self.device.wait(20)

    def stop_client(self):
        if self.client.poll() is None:
            self.client.send_signal(signal.SIGTERM)
            try:
                self.client.wait(30)
            except subprocess.TimeoutExpired:
                self.client.kill()
                self.client.wait()
        return self.client.returncode

    def close(self):
        if self.client:
            self.stop_client()
        if self.device and self.device.poll() is None:
            self.device.kill()
            self.device.wait()
        for process in (self.client, self.device):
            for stream in (process.stdout, process.stderr) if process else ():
                stream.close()
        shutil.rmtree(self.home, ignore_errors=True)


def chromium_available():
    return shutil.which("chromium") is not None and shutil.which("chromedriver") is not None


def browser(width=360, height=640, scale=2, downloads=None):
    """A fresh headless Chromium with a phone's viewport."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    profile = tempfile.mkdtemp(prefix="kvt-chromium-")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile,
                 "--window-size=%d,%d" % (width, height)]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if downloads:
        options.add_experimental_option("prefs", {"download.default_directory": downloads,
                                                  "download.prompt_for_download": False})
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    driver.profile_dir = profile
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           {"width": width, "height": height, "deviceScaleFactor": scale,
                            "mobile": width < 600})
    if downloads:
        driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                               {"behavior": "allow", "downloadPath": downloads})
    return driver


def quit_browser(driver):
    try:
        driver.quit()
    finally:
        shutil.rmtree(driver.profile_dir, ignore_errors=True)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# Watches the page's "Stamp N" row (the device's wall-clock milliseconds):
# window.kvtLatency gets, for each value, how long it took to show; and
# window.kvtBytes counts what the WebSocket brought.
STAMP_OBSERVER = """
  window.kvtLatency = [];
  window.kvtBytes = 0;
  page.ws.addEventListener('message', e => { window.kvtBytes += e.data.size || e.data.length; });
  const seen = new Set();
  new MutationObserver(() => {
    for (const e of document.querySelectorAll('.row .text')) {
      const m = /^Stamp (\\d+)$/.exec(e.textContent);
      if (m && !seen.has(m[1])) {
        seen.add(m[1]);
        window.kvtLatency.push((Date.now() % 1e9) - Number(m[1]));
      }
    }
  }).observe(document.getElementById('screen'), {subtree: true, childList: true, characterData: true});
"""


def stamp_latencies(driver):
    """The latencies seen so far, without the odd one across a wrap of the clock."""
    return [s for s in driver.execute_script("return window.kvtLatency") if -1000 < s < 1e6]
