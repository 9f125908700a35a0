"""The web page in a real browser: Chromium at 360x640 drives the client's
screens against korvathene-device, as a user on a phone would.

    browser_test.py CLIENT DEVICE
Skips (exit 77) when chromium, chromium-driver or python3-selenium is absent."""

import os
import re
import statistics
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import web_fixture as wf  # noqa: E402

CLIENT = DEVICE = None


def skip_unless_browser():
    try:
        import selenium  # noqa: F401
    except ImportError:
        print("skipped: python3-selenium is not installed")
        sys.exit(wf.SKIP)
    if not wf.chromium_available():
        print("skipped: chromium and chromium-driver are not installed")
        sys.exit(wf.SKIP)


class Page:
    """One browser on the page, with the steps a user takes."""

    def __init__(self, url, downloads=None):
        from selenium.webdriver.common.by import By
        self.By = By
        self.driver = wf.browser(downloads=downloads)
        self.driver.get(url)

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def caption(self):
        return self.js("return document.getElementById('caption').textContent")

    def row_texts(self):
        return self.js("return [...document.querySelectorAll('.row .text')].map(e => e.textContent)")

    def row(self, text, timeout=20):
        return wf.wait_for(lambda: self.js(
            "return [...document.querySelectorAll('.row')].find(r => r.textContent.includes(arguments[0]))",
            text), timeout, "a row with " + repr(text))

    def tap_row(self, text):
        from selenium.common.exceptions import StaleElementReferenceException
        for _ in range(5):
            try:
                self.row(text).click()
                return
            except StaleElementReferenceException:
                time.sleep(0.05)
        raise AssertionError("the row with %r kept changing" % text)

    def wait_caption(self, text, timeout=20):
        wf.wait_for(lambda: text in self.caption(), timeout, "caption " + repr(text))

    def soft(self, side):
        self.driver.find_element(self.By.ID, "soft-left" if side == 0 else "soft-right").click()

    def box_text(self):
        return self.js("const p = document.querySelector('#boxes .box p'); return p ? p.textContent : ''")

    def wait_box(self, text, timeout=20):
        wf.wait_for(lambda: text in self.box_text(), timeout, "a message box with " + repr(text))

    def answer_box(self):
        self.driver.find_element(self.By.CSS_SELECTOR, "#boxes .box .buttons button:last-child").click()
        wf.wait_for(lambda: not self.box_text(), what="the box to close")

    def field(self, timeout=20):
        return wf.wait_for(
            lambda: next(iter(self.driver.find_elements(self.By.CSS_SELECTOR, ".field input")), None),
            timeout, "an input field")

    def menu_entry(self, text):
        def find():
            for e in self.driver.find_elements(self.By.CSS_SELECTOR, "#menu button"):
                if e.text == text and e.is_displayed():
                    return e
            return None
        return wf.wait_for(find, what="menu entry " + repr(text))

    def quit(self):
        wf.quit_browser(self.driver)


class BrowserTest(unittest.TestCase):
    """The user's journey through one session; the steps run in order."""

    @classmethod
    def setUpClass(cls):
        cls.rig = wf.Rig(CLIENT, DEVICE)
        cls.downloads = tempfile.mkdtemp(prefix="kvt-downloads-")
        cls.a = Page(cls.rig.url, downloads=cls.downloads)
        cls.b = None

    @classmethod
    def tearDownClass(cls):
        for page in (cls.a, cls.b):
            if page:
                page.quit()
        cls.rig.close()

    def test_01_device_list_then_panel(self):
        a = self.a
        a.tap_row("Rig")
        a.wait_caption("Boiler room")
        a.row("Level 40 %")
        # Drawn from the screen state: the fast-key labels and a toggle for the check box.
        self.assertTrue(a.js("return document.querySelectorAll('.row .key').length > 0"))
        pump = a.row("Pump")
        self.assertEqual(len(pump.find_elements(a.By.CSS_SELECTOR, ".switch")), 1)
        self.screenshot("web-panel.png")

    def test_02_number_with_limits(self):
        a = self.a
        a.tap_row("Level")
        field = a.field()
        # The editor's own line gives the limits with the unit, once.
        wf.wait_for(lambda: "0 \u2013 100 %" in a.js("return document.body.innerText"),
                    what="the limits under the field")
        self.assertNotIn("\u2026", a.js("return document.body.innerText"))
        self.assertEqual(field.get_attribute("inputmode"), "decimal")
        field.clear()
        field.send_keys("73")
        self.screenshot("web-number.png")
        a.soft(0)
        self.rig.device_said(r'control 10 "Level" = 73\b')
        a.row("Level 73 %")

    def test_03_check_box_toggles(self):
        # With the mouse a double click acts once, as in the window: the pump
        # goes on, not on and off again.
        from selenium.webdriver.common.action_chains import ActionChains
        a = self.a
        ActionChains(a.driver).double_click(a.row("Pump")).perform()
        self.rig.device_said(r'control 11 "Pump" = (true|255)')
        a.tap_row("Test alarm")  # what came before it has reached the device
        self.rig.device_said(r'control 15 "Test alarm" = ')
        a.wait_box("Boiler pressure low")
        a.answer_box()
        changes = re.findall(r'control 11 "Pump" = ', self.rig.device_log.text())
        self.assertEqual(len(changes), 1)
        wf.wait_for(lambda: a.row("Pump").find_elements(a.By.CSS_SELECTOR, ".switch.on"),
                    what="the pump's toggle on")

    def test_04_list_entry(self):
        a = self.a
        a.tap_row("Off")  # a list row shows its entry
        choice = wf.wait_for(
            lambda: next((e for e in a.driver.find_elements(a.By.CSS_SELECTOR, ".choice")
                          if e.text == "High"), None), what="the choice High")
        choice.click()
        wf.wait_for(lambda: a.js("return document.querySelector('.choice.selected')?.textContent") == "High",
                    what="High selected")
        a.soft(0)
        self.rig.device_said(r'control 12 "Mode" = 2\b')
        a.row("High")

    def test_05_date_picker(self):
        a = self.a
        a.tap_row("Service")
        picker = wf.wait_for(lambda: a.driver.find_elements(a.By.CSS_SELECTOR, "input[type=date]"),
                             what="a date picker")[0]
        self.assertEqual(picker.get_attribute("value"), "2024-03-05")
        # The picker stands for the day, month and year fields: their labels go with them.
        shown = a.js("return document.getElementById('screen').innerText")
        for label in ("Date", "Month", "Year"):
            self.assertNotIn(label, shown.split("\n"))
        a.js("const i = arguments[0]; i.value = '2025-06-07';"
             "i.dispatchEvent(new Event('change', {bubbles: true}));", picker)
        time.sleep(0.3)  # the three field texts go before the key
        a.soft(0)
        self.rig.device_said(r'control 13 "Service" = \{"day":7,.*"month":6,.*"year":2025')
        a.row("Service 07/06/2025")

    def test_06_password_never_echoed(self):
        a = self.a
        self.__class__.b = b = Page(self.rig.url)
        b.row("Level 73 %")
        a.tap_row("Lock")
        field = a.field()
        self.assertEqual(field.get_attribute("type"), "password")
        field.send_keys("4711")
        wf.wait_for(lambda: "****" in b.js(
            "return [...document.querySelectorAll('.field input')].map(i => i.placeholder).join()"),
            what="the second browser to see the masked field")
        for page in (a, b):
            self.assertNotIn("4711", page.driver.page_source)
        a.soft(0)
        self.rig.device_said(r"password for control 14 accepted")
        self.assertNotIn("4711", self.rig.client_log.text())
        self.assertNotIn("4711", self.rig.device_log.text())

    def test_07_second_browser_sees_the_change(self):
        a, b = self.a, self.b
        a.tap_row("Pump")
        self.rig.device_said(r'control 11 "Pump" = (false|0)\b')
        wf.wait_for(lambda: not b.row("Pump").find_elements(b.By.CSS_SELECTOR, ".switch.on"),
                    what="the second browser's toggle off")

    def test_08_message_pop_up(self):
        a = self.a
        a.tap_row("Test alarm")
        a.wait_box("Boiler pressure low")
        self.screenshot("web-message.png")
        a.answer_box()

    def test_09_device_push_within_200_ms(self):
        # The device pushes its wall clock's milliseconds every 50 ms: the page's
        # row shows when each one arrived.
        a = self.a
        a.row("Stamp")
        a.js(wf.STAMP_OBSERVER)
        samples = wf.wait_for(lambda: (lambda s: s if len(s) >= 30 else None)(
            wf.stamp_latencies(a.driver)), 30, "30 pushes")
        median = statistics.median(samples)
        print("push to page: median %.0f ms, max %.0f ms over %d" % (median, max(samples), len(samples)))
        self.assertLess(median, 200)

    def test_10_chart(self):
        a = self.a
        a.tap_row("Trend")
        wf.wait_for(lambda: a.js("const i = document.querySelector('#chart img');"
                                 "return i && i.complete && i.naturalWidth > 100"), what="the chart")
        size = a.js("const i = document.querySelector('#chart img'); return [i.naturalWidth, i.naturalHeight]")
        self.assertGreater(size[0], 300)  # painted for the page, not the handset's screen
        self.screenshot("web-chart.png")
        a.soft(0)
        a.row("Level")

    def test_11_big_table_and_csv(self):
        a = self.a
        start = time.monotonic()
        a.tap_row("Log")
        wf.wait_for(lambda: a.js("return document.querySelector('.table .head')?.textContent.includes('Burner')"),
                    what="the table's header")
        rows = wf.wait_for(lambda: a.js(
            "const s = document.querySelector('.table .spacer'); return s && parseFloat(s.style.height) / 34"),
            what="the table's rows")
        self.assertEqual(round(rows), 100000)
        wf.wait_for(lambda: a.driver.find_elements(a.By.CSS_SELECTOR, ".table .row .cell"), what="first rows")
        print("100,000-row table open in %.2f s" % (time.monotonic() - start))
        self.screenshot("web-table.png")
        # Rows far down load as they come into view; the table scrolls sideways.
        a.js("const l = document.querySelector('.table'); l.scrollTop = 50000 * 34;")
        wf.wait_for(lambda: a.js(
            "return [...document.querySelectorAll('.table .row')].some(r => r.dataset.index === '50010' && r.textContent)"),
            what="row 50010 loaded")
        self.assertGreaterEqual(a.js("const l = document.querySelector('.table'); return l.scrollWidth - l.clientWidth"), 0)
        # The CSV export, then offered as a download.
        a.soft(1)
        a.menu_entry("Save ';' CSV").click()
        field = a.field()
        field.clear()
        field.send_keys("boiler.csv")
        a.soft(0)
        a.wait_box("boiler.csv", timeout=60)
        a.answer_box()
        button = wf.wait_for(lambda: a.driver.find_element(a.By.ID, "files-button").is_displayed()
                             and a.driver.find_element(a.By.ID, "files-button"), what="the files button")
        button.click()
        link = wf.wait_for(lambda: next((e for e in a.driver.find_elements(a.By.CSS_SELECTOR, "#files a")
                                         if e.text == "boiler.csv"), None), what="the CSV's link")
        link.click()
        path = os.path.join(self.downloads, "boiler.csv")
        wf.wait_for(lambda: os.path.exists(path) and not os.path.exists(path + ".crdownload")
                    and os.path.getsize(path) > 0, 60, "the download")
        with open(path, "rb") as got, open(os.path.join(self.rig.home, "boiler.csv"), "rb") as kept:
            self.assertEqual(got.read(), kept.read())
        a.js("document.getElementById('toast').click()")
        a.soft(0)
        a.row("Level")

    def test_12_received_file_offered(self):
        a = self.a
        a.tap_row("Report")
        wf.wait_for(lambda: "report.txt" in a.js("return document.getElementById('toast').textContent"),
                    what="the received file offered")
        content = a.js("return fetch('file/' + [...document.querySelectorAll('#files a')]"
                       ".find(e => e.textContent === 'report.txt').getAttribute('href').slice(5))"
                       ".then(r => r.text())")
        self.assertEqual(content, "Burner hours: 1234\n")

    def test_13_reconnect_gets_the_screen(self):
        b = self.b
        b.driver.refresh()
        b.row("Level 73 %")

    def test_13a_colours_whole_text_and_escape(self):
        a = self.a
        # The colour the device gave the Pump row, and white text on it.
        self.assertIn("255, 0, 0", a.js("return getComputedStyle(arguments[0]).backgroundColor",
                                        a.row("Pump")))
        # The long Remark row selected: its whole text under the rows.
        from selenium.webdriver.common.keys import Keys
        body = a.driver.find_element(a.By.TAG_NAME, "body")
        selected = "return (document.querySelector('.row.selected .text') || {}).textContent || ''"
        for _ in range(30):
            now = a.js(selected)
            if "Burner serviced" in now:
                break
            body.send_keys(Keys.ARROW_UP)  # the last row (Report) is selected before
            wf.wait_for(lambda: a.js(selected) != now, what="the selection to move up")
        whole = "return document.querySelector('.fulltext:not([hidden])')?.textContent || ''"
        wf.wait_for(lambda: "next visit due in autumn" in a.js(whole), what="the whole text")
        self.screenshot("web-whole-text.png")
        # Escape leaves an editor without sending what was typed.
        a.tap_row("ok")
        field = a.field()
        field.send_keys("changed")
        field.send_keys(Keys.ESCAPE)
        wf.wait_for(lambda: "ok" in a.row_texts(), what="the panel back with the Note unchanged")
        # What goes out after it arrives after it: nothing of the Note came before.
        before = len(re.findall(r'control 11 "Pump"', self.rig.device_log.text()))
        a.tap_row("Pump")
        wf.wait_for(lambda: len(re.findall(r'control 11 "Pump"', self.rig.device_log.text())) > before,
                    what="the Pump's new value at the device")
        self.assertIsNone(self.rig.device_log.find(r'control 17 "Note" = .*changed'))

    def test_14_session_lost_is_told(self):
        a, b = self.a, self.b
        self.rig.stop_device()
        a.wait_box("Rig")
        self.assertIn("lost", a.box_text())
        b.wait_box("Rig")
        a.answer_box()
        self.rig.stop_client()
        wf.wait_for(lambda: "lost" in a.js("return document.getElementById('banner').textContent"),
                    what="the page to tell the client is gone")

    def screenshot(self, name):
        folder = os.environ.get("KVT_WEB_SCREENSHOTS")
        if folder:
            self.a.driver.save_screenshot(os.path.join(folder, name))


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    CLIENT, DEVICE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    skip_unless_browser()
    unittest.main(argv=[sys.argv[0], "-v"] + sys.argv[3:])
