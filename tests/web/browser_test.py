#!/usr/bin/python3
"""The office's web page in a real browser: Debian's headless Chromium,
driven through chromedriver by python3-selenium, against the real page,
kiosk, reader simulator, database and broker (started by web_stack).

    browser_test.py --stack BUILD/tests/web/web_stack [unittest arguments, e.g. Board]

With CUPTALLY_README_SCREENS=DIR the tests also write the pictures of the
pages that README shows (web-*.png) into DIR.
"""

import csv
import hashlib
import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

from selenium import webdriver
from selenium.common.exceptions import (NoAlertPresentException, StaleElementReferenceException,
                                        TimeoutException, WebDriverException)
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import WebDriverWait

STACK = None
WAIT_S = 30  # generous: sanitized builds on a loaded machine are slow


def pounds(amount):
    """An amount as the database writes it ("-3.50") as the page writes it
    in the office's default currency ("-£3.50")."""
    return ('-£' + amount[1:]) if amount.startswith('-') else '£' + amount


class Office:
    """The running web_stack: where the page is, and its commands."""

    def __init__(self):
        self.process = subprocess.Popen([STACK], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True, bufsize=1)
        self.where = self._answer()

    def _answer(self):
        for line in self.process.stdout:
            if line.startswith('{'):
                return json.loads(line)
            sys.stderr.write(line)
        raise RuntimeError('web_stack ended (see its standard error)')

    def ask(self, line):
        self.process.stdin.write(line + '\n')
        self.process.stdin.flush()
        return self._answer()

    def sql(self, query):
        return self.ask('sql ' + query)['value']

    def run(self, statement):
        if not self.ask('exec ' + statement)['ok']:
            raise RuntimeError('SQL failed: ' + statement)

    def sim(self, command):
        if not self.ask('sim ' + command)['ok']:
            raise RuntimeError('the simulator refused: ' + command)

    def mark(self):
        return self.ask('mark')['mark']

    def kiosk_says(self, mark, pattern):
        return self.ask('wait %d %s' % (mark, pattern))['ok']

    def close(self):
        try:
            self.process.stdin.write('quit\n')
            self.process.stdin.close()
        except BrokenPipeError:
            pass
        return self.process.wait(timeout=120)


def gone(element):
    """Whether the page that held element has been replaced. Asked while the
    new page replaces it, chromedriver may say so in either of two ways: a
    stale element, or a node that "does not belong to the document"."""
    try:
        element.is_enabled()
        return False
    except StaleElementReferenceException:
        return True
    except WebDriverException as e:
        if 'does not belong to the document' in (e.msg or ''):
            return True
        raise


def chromium(downloads):
    options = webdriver.ChromeOptions()
    options.binary_location = '/usr/bin/chromium'
    profile = tempfile.mkdtemp(prefix='cuptally-chromium-')
    for flag in ('--headless', '--disable-gpu', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', '--no-first-run',
                 '--user-data-dir=' + profile, '--window-size=420,1000'):
        options.add_argument(flag)
    # Chromium's sandbox cannot run as root; as anyone else it stays on.
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')
    options.add_experimental_option('prefs', {'download.default_directory': downloads,
                                              'download.prompt_for_download': False})
    driver = webdriver.Chrome(service=Service('/usr/bin/chromedriver'), options=options)
    driver.execute_cdp_cmd('Page.setDownloadBehavior',
                           {'behavior': 'allow', 'downloadPath': downloads})
    driver.profile_dir = profile
    return driver


class OfficeTest(unittest.TestCase):
    """One office and one browser for the tests of a class."""

    @classmethod
    def setUpClass(cls):
        cls.office = Office()
        cls.base = cls.office.where['web']
        cls.downloads = tempfile.mkdtemp(prefix='cuptally-downloads-')
        cls.browser = chromium(cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        shutil.rmtree(cls.browser.profile_dir, ignore_errors=True)
        shutil.rmtree(cls.downloads, ignore_errors=True)
        status = cls.office.close()
        assert status == 0, 'web_stack ended with %d' % status

    def open(self, path):
        self.browser.get(self.base + path)

    def wait_for(self, condition, message):
        try:
            return WebDriverWait(self.browser, WAIT_S, poll_frequency=0.1).until(
                lambda d: condition(), message)
        except TimeoutException:
            self.fail(message)

    def submit(self, element):
        """Clicks what sends a form or follows a link, and waits for the page it
        leads to: the old page's root goes stale once the new one replaces it."""
        old = self.browser.find_element(By.TAG_NAME, 'html')
        element.click()
        self.wait_for(lambda: gone(old), 'the page did not change')
        self.wait_for(lambda: self.browser.execute_script('return document.readyState')
                      == 'complete', 'the page did not load')

    def text(self, css):
        return self.browser.find_element(By.CSS_SELECTOR, css).text

    def flash(self):
        return self.text('#flash')

    def login(self):
        self.open('/login')
        if self.browser.find_elements(By.ID, 'logout'):
            return  # logged in by an earlier test
        form = self.browser.find_element(By.ID, 'login')
        form.find_element(By.NAME, 'name').send_keys(self.office.where['manager'])
        form.find_element(By.NAME, 'password').send_keys(self.office.where['password'])
        self.submit(form.find_element(By.TAG_NAME, 'button'))
        self.wait_for(lambda: self.browser.find_elements(By.ID, 'logout'), 'not logged in')

    def picture(self, name):
        """A picture of the whole page for README, when asked for."""
        folder = os.environ.get('CUPTALLY_README_SCREENS')
        if not folder:
            return
        os.makedirs(folder, exist_ok=True)
        height = self.browser.execute_script('return document.documentElement.scrollHeight')
        self.browser.set_window_size(420, min(max(height + 120, 600), 2400))
        self.browser.save_screenshot(os.path.join(folder, 'web-%s.png' % name))
        self.browser.set_window_size(420, 1000)

    def link_for(self, uid):
        """A drinker's private link, made as the page makes one: only its
        hash goes into the database."""
        token = os.urandom(32).hex()
        digest = hashlib.blake2b(token.encode(), digest_size=32,
                                 key=b"cuptally-web drinker's link").hexdigest()
        self.office.run("DELETE FROM user_link WHERE uid = '%s'" % uid)
        self.office.run("INSERT INTO user_link VALUES ('%s', '%s', NOW())" % (uid, digest))
        return '/my/' + token

    def at_width(self, width, paths):
        """Each page at a phone's width: the page itself never scrolls
        sideways (a wide table scrolls in its own box)."""
        self.browser.set_window_size(width, 900)
        try:
            for path in paths:
                self.open(path)
                widths = self.browser.execute_script(
                    'return [document.documentElement.scrollWidth, window.innerWidth]')
                self.assertLessEqual(widths[0], widths[1], path)
        finally:
            self.browser.set_window_size(420, 1000)

    def assert_no_alert(self):
        try:
            alert = self.browser.switch_to.alert
            text = alert.text
            alert.dismiss()
            self.fail('a script ran: alert(%r)' % text)
        except NoAlertPresentException:
            pass


class Board(OfficeTest):
    """The board and a person's page, for everyone."""

    def test_the_chart_is_drawn_with_the_figures_of_the_ledger(self):
        # Cups are sales above 0: a payment, a zero sale and a voided cup
        # are none. Days with cups, a day without, and today.
        o = self.office
        o.run("INSERT INTO transaction VALUES "
              "(0, NOW() - INTERVAL 12 DAY, 'bnew', NULL, 0.50, NULL, 'Cuptally'),"
              "(0, NOW() - INTERVAL 12 DAY, 'bnew', NULL, 0.50, NULL, 'Cuptally'),"
              "(0, NOW() - INTERVAL 12 DAY, 'asmith', NULL, 0.50, NULL, 'Cuptally'),"
              "(0, NOW() - INTERVAL 12 DAY, 'bnew', 5.00, NULL, 'cash', 'test'),"
              "(0, NOW() - INTERVAL 11 DAY, 'bnew', NULL, 0.00, NULL, 'test'),"
              "(0, NOW() - INTERVAL 40 DAY, 'bnew', NULL, 0.50, NULL, 'Cuptally')")
        o.run("UPDATE transaction SET sale = 0 WHERE uid = 'asmith' AND sale > 0 "
              "AND time < NOW() - INTERVAL 9 DAY")
        expected = {}
        rows = o.sql("SELECT GROUP_CONCAT(CONCAT(d, '=', n)) FROM (SELECT "
                     "DATE_FORMAT(time, '%Y-%m-%d') d, COUNT(*) n FROM transaction WHERE "
                     "sale > 0 AND time >= CURDATE() - INTERVAL 29 DAY GROUP BY d) x")
        for pair in rows.split(','):
            day, cups = pair.split('=')
            expected[day] = int(cups)
        self.open('/')
        self.wait_for(lambda: self.browser.execute_script(
            "return typeof Chart !== 'undefined' && !!Chart.getChart('cups-office')"),
            'Chart.js drew no chart')
        chart = self.browser.execute_script("""
            var canvas = document.getElementById('cups-office');
            var chart = Chart.getChart(canvas);
            var bars = chart.getDatasetMeta(0).data;
            return {days: canvas.dataset.days.split(','), cups: chart.data.datasets[0].data,
                    labels: chart.data.labels,
                    heights: bars.map(function (b) { return b.height; })};""")
        self.assertEqual(len(chart['days']), 30)
        self.assertEqual(chart['days'][-1], o.sql("SELECT DATE_FORMAT(CURDATE(), '%Y-%m-%d')"))
        self.assertEqual(chart['cups'], [expected.get(day, 0) for day in chart['days']])
        self.assertEqual(chart['labels'], [day[5:] for day in chart['days']])
        self.assertIn(2, chart['cups'], 'the day with two cups (12 days ago)')
        # Each bar as high as its cups: the same height per cup everywhere.
        per_cup = max(chart['heights']) / max(chart['cups'])
        self.assertGreater(per_cup, 5)
        for cups, height in zip(chart['cups'], chart['heights']):
            self.assertAlmostEqual(height, cups * per_cup, delta=1.0)
        # The same figures in the table beside it.
        figures = self.browser.execute_script(
            "return Array.from(document.querySelectorAll('table.figures td'))"
            ".map(function (td) { return td.textContent; })")
        self.assertEqual([int(n) for n in figures[1::2]], chart['cups'])
        self.picture('board')

    def test_a_name_like_a_script_shows_as_text(self):
        o = self.office
        o.run("INSERT INTO user VALUES ('evil', '<script>alert(1)</script>', "
              "'<img src=x onerror=alert(2)>')")
        o.run("INSERT INTO tag VALUES (4747, 'evil')")
        self.open('/')
        row = self.browser.find_element(
            By.XPATH, '//table[@id="balances"]//td[contains(., "alert(1)")]')
        self.assertEqual(row.text, '<script>alert(1)</script> <img src=x onerror=alert(2)>')
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, '#balances a'), [],
                         'nobody\'s page is linked from the board without a login')
        self.assert_no_alert()
        # Also where the page's own script writes it: the live list, from
        # the bus, when the kiosk greets them.
        mark = o.mark()
        o.sim('add 4747')
        self.assertTrue(o.kiosk_says(mark, '^status: added: evil '))
        self.wait_for(lambda: '<script>alert(1)</script>' in self.text('#drinkers'),
                      'the live list did not show the name')
        self.assertEqual(self.browser.find_elements(By.CSS_SELECTOR, '#drinkers img'), [])
        self.assert_no_alert()
        self.open(self.link_for('evil'))
        self.assertEqual(self.text('h1'), '<script>alert(1)</script> <img src=x onerror=alert(2)>')
        self.assert_no_alert()
        o.sim('remove 4747')

    def test_the_live_list_follows_the_kiosk_without_a_reload(self):
        o = self.office
        self.open('/')
        self.browser.execute_script("document.body.dataset.loadedOnce = 'yes'")
        self.assertNotIn('John Doe', self.text('#drinkers'))
        mark = o.mark()
        o.sim('add 1001')
        self.assertTrue(o.kiosk_says(mark, r'^status: added: jdoe \(John Doe\)$'))
        self.wait_for(lambda: 'John Doe' in self.text('#drinkers'),
                      'the live list did not show the greeted drinker')
        self.assertEqual(self.browser.execute_script('return document.body.dataset.loadedOnce'),
                         'yes', 'the page was loaded again')
        o.sim('remove 1001')

    def test_undo_takes_back_the_last_cup_of_a_touch_too_many(self):
        o = self.office
        mark = o.mark()
        o.sim('add 1003')
        self.assertTrue(o.kiosk_says(mark, r'^status: added: bnew '))
        self.assertTrue(o.ask('touch')['ok'])
        self.assertTrue(o.kiosk_says(mark, r'^sound: \\Sounds\\cash\.wav$'))
        o.sim('remove 1003')
        before = o.sql("SELECT paid - spent FROM balance WHERE uid = 'bnew'")
        sale = o.sql("SELECT MAX(id) FROM transaction WHERE uid = 'bnew' AND sale > 0")
        # The drinker's own link, on a phone.
        self.open(self.link_for('bnew'))
        self.assertEqual(self.text('h1'), 'Bob Newman')
        self.assertEqual(self.text('#balance'), pounds(before))
        self.assertNotIn('John Doe', self.text('main'))
        self.picture('person')
        self.submit(self.browser.find_element(By.ID, 'undo'))
        self.wait_for(lambda: self.browser.find_elements(By.ID, 'flash'), 'no answer shown')
        self.assertRegex(self.flash(), r'^undid the cup of bnew from \d+ minutes ago \(transaction '
                         + sale + r', sale £0\.50\); balance £')
        self.assertEqual(o.sql("SELECT CONCAT(sale, ' ', source) FROM voided WHERE id = " + sale),
                         '0.50 cuptally-web')
        self.assertEqual(o.sql("SELECT sale FROM transaction WHERE id = " + sale), '0.00')
        after = o.sql("SELECT paid - spent FROM balance WHERE uid = 'bnew'")
        self.assertEqual(float(after), float(before) + 0.5)
        self.assertEqual(self.text('#balance'), pounds(after))
        # Its older cups stay: the button is gone with the one it took.
        self.assertEqual(self.browser.find_elements(By.ID, 'undo'), [])

    def test_the_public_pages_fit_a_phone(self):
        self.at_width(390, ['/', self.link_for('jdoe'), '/login'])


class Manager(OfficeTest):
    """The manager's pages."""

    def test_a_login_opens_the_managers_pages(self):
        self.open('/')
        for button in self.browser.find_elements(By.ID, 'logout'):
            self.submit(button)  # logged in by an earlier test
        self.open('/manage/users')
        self.assertTrue(self.browser.current_url.startswith(self.base + '/login?next='))
        form = self.browser.find_element(By.ID, 'login')
        form.find_element(By.NAME, 'name').send_keys('alice')
        form.find_element(By.NAME, 'password').send_keys('not the password')
        self.submit(form.find_element(By.TAG_NAME, 'button'))
        self.assertEqual(self.text('#login-refused'), 'Wrong name or password.')
        form = self.browser.find_element(By.ID, 'login')
        form.find_element(By.NAME, 'password').send_keys(self.office.where['password'])
        self.submit(form.find_element(By.TAG_NAME, 'button'))
        self.wait_for(lambda: self.browser.current_url == self.base + '/manage/users',
                      'the login did not return to the page asked for')
        self.assertEqual(self.text('#logout'), 'Log out alice')
        self.assertIn('Maximiliane', self.text('#users'))
        self.picture('users')

    def test_a_payment_is_recorded_from_the_form(self):
        o = self.office
        self.login()
        self.open('/manage/ledger')
        self.browser.find_element(By.CSS_SELECTOR, '#pick-user input[name=uid]').send_keys('asmith')
        self.submit(self.browser.find_element(By.CSS_SELECTOR, '#pick-user button'))
        before = o.sql("SELECT paid - spent FROM balance WHERE uid = 'asmith'")
        self.assertEqual(self.text('#balance'), pounds(before))
        form = self.browser.find_element(By.ID, 'pay')
        form.find_element(By.NAME, 'amount').send_keys('5')
        form.find_element(By.NAME, 'note').send_keys('cash in the box')
        self.submit(form.find_element(By.TAG_NAME, 'button'))
        self.wait_for(lambda: self.browser.find_elements(By.ID, 'flash'), 'no answer shown')
        row = o.sql("SELECT MAX(id) FROM transaction WHERE uid = 'asmith'")
        after = o.sql("SELECT paid - spent FROM balance WHERE uid = 'asmith'")
        self.assertEqual(self.flash(), 'asmith paid £5.00 (transaction %s); balance %s'
                         % (row, pounds(after)))
        self.assertEqual(o.sql("SELECT CONCAT_WS('|', payment, sale IS NULL, note, source) "
                               "FROM transaction WHERE id = " + row),
                         '5.00|1|cash in the box|cuptally-web')
        self.assertEqual(self.text('#balance'), pounds(after))
        self.assertIn('cash in the box', self.text('#history'))
        # Back and sent again, the form is not booked twice.
        self.browser.back()
        self.browser.refresh()
        self.assertEqual(o.sql("SELECT COUNT(*) FROM transaction WHERE payment = 5.00 "
                               "AND uid = 'asmith'"), '1')
        self.picture('ledger')

    def test_the_export_is_read_by_a_spreadsheet(self):
        o = self.office
        o.run("INSERT INTO user VALUES ('zoe', 'Zoë', '=HYPERLINK(\"http://x\")')")
        o.run("INSERT INTO transaction VALUES (0, NOW(), 'zoe', 7.25, NULL, "
              "'cash, \"exact\"', 'test')")
        self.login()
        self.open('/manage/report')
        self.assertIn('Zoë', self.text('#report'))
        self.picture('report')
        for name in os.listdir(self.downloads):
            os.unlink(os.path.join(self.downloads, name))
        self.browser.find_element(By.ID, 'export').click()
        done = []

        def downloaded():
            names = [n for n in os.listdir(self.downloads) if n.endswith('.csv')]
            done[:] = names
            return bool(names)
        self.wait_for(downloaded, 'no CSV file was downloaded')
        self.assertRegex(done[0], r'^cuptally-\d{4}-\d\d-01-\d{4}-\d\d-\d\d\.csv$')
        with open(os.path.join(self.downloads, done[0]), 'rb') as f:
            data = f.read()
        self.assertTrue(data.startswith(b'\xef\xbb\xbf'), 'a byte order mark for spreadsheets')
        rows = list(csv.DictReader(io.StringIO(data.decode('utf-8-sig'), newline='')))
        self.assertEqual(list(rows[0].keys()),
                         ['id', 'time', 'uid', 'first', 'last', 'payment', 'sale', 'note',
                          'source', 'voided', 'voided_amount', 'void_note'])
        zoe = [r for r in rows if r['uid'] == 'zoe']
        self.assertEqual(len(zoe), 1)
        self.assertEqual(zoe[0]['first'], 'Zoë')
        self.assertEqual(zoe[0]['last'], '\'=HYPERLINK("http://x")')
        self.assertEqual(zoe[0]['payment'], '7.25')
        self.assertEqual(zoe[0]['note'], 'cash, "exact"')
        self.assertEqual(len(rows), int(o.sql(
            "SELECT COUNT(*) FROM transaction WHERE time >= DATE_FORMAT(CURDATE(), '%Y-%m-01')")))

    def test_a_post_without_the_csrf_token_is_refused(self):
        o = self.office
        self.login()
        self.open('/manage/ledger?uid=jdoe')
        before = o.sql("SELECT COUNT(*) FROM transaction")
        # A form like the page's, without its token: what another site's
        # page, or a script smuggled in, would send.
        self.browser.execute_script("""
            var form = document.createElement('form');
            form.method = 'post';
            form.action = '/manage/ledger';
            [['action', 'pay'], ['uid', 'jdoe'], ['amount', '100'],
             ['once', '0123456789abcdef0123456789abcdef']].forEach(function (f) {
                var input = document.createElement('input');
                input.type = 'hidden'; input.name = f[0]; input.value = f[1];
                form.appendChild(input);
            });
            document.body.appendChild(form);
            form.submit();""")
        self.wait_for(lambda: self.text('h1') == 'Refused', 'the post was not refused')
        self.assertIn('This form did not come from this page', self.text('main'))
        self.assertEqual(o.sql("SELECT COUNT(*) FROM transaction"), before)

    def test_a_new_tag_held_to_the_kiosk_is_given_by_a_click(self):
        o = self.office
        self.login()
        mark = o.mark()
        o.sim('add 9999')
        self.assertTrue(o.kiosk_says(mark, '^status: unrecognized tag: 9999$'))

        def listed():
            self.open('/manage/tags')
            return '9999' in self.text('#unknown-tags')
        self.wait_for(listed, 'the tags page did not list the tag the kiosk told')
        self.picture('tags')
        row = self.browser.find_element(By.XPATH, '//table[@id="unknown-tags"]//tr[td="9999"]')
        row.find_element(By.NAME, 'uid').send_keys('bnew')
        self.submit(row.find_element(By.TAG_NAME, 'button'))
        self.wait_for(lambda: self.browser.find_elements(By.ID, 'flash'), 'no answer shown')
        self.assertEqual(self.flash(), 'tag 9999 given to bnew (Bob Newman)')
        self.assertEqual(o.sql('SELECT uid FROM tag WHERE tagid = 9999'), 'bnew')
        # Held again, the kiosk greets its new owner.
        mark = o.mark()
        o.sim('remove 9999')
        o.sim('add 1001')
        self.assertTrue(o.kiosk_says(mark, '^status: added: jdoe '))
        o.sim('add 9999')
        self.assertTrue(o.kiosk_says(mark, r'^status: added: bnew \(Bob Newman\)$'))
        o.sim('clear')

    def test_a_drinkers_link_is_made_and_opens_their_page(self):
        self.login()
        self.open('/manage/users')
        search = self.browser.find_element(By.ID, 'find-user')
        search.find_element(By.NAME, 'q').send_keys('Maximiliane')
        self.submit(search.find_element(By.TAG_NAME, 'button'))
        rows = self.browser.find_elements(By.CSS_SELECTOR, '#users tbody tr')
        self.assertEqual(len(rows), 1)
        self.submit(rows[0].find_element(By.TAG_NAME, 'a'))
        self.submit(self.browser.find_element(By.CSS_SELECTOR, '#renew-link button'))
        self.wait_for(lambda: self.browser.find_elements(By.ID, 'link'), 'no link shown')
        link = self.browser.find_element(By.ID, 'link').get_attribute('href')
        self.assertRegex(link, r'^http://127\.0\.0\.1:\d+/my/[0-9a-f]{64}$')
        # The QR code: square, large enough for a phone's camera, drawn.
        qr = self.browser.find_element(By.CSS_SELECTOR, '#link-qr svg').rect
        self.assertGreaterEqual(qr['width'], 150)
        self.assertAlmostEqual(qr['width'], qr['height'], delta=1)
        self.picture('user')
        # Shown once: the page again tells only when it was made.
        self.open('/manage/user?uid=mmuster')
        self.assertEqual(self.browser.find_elements(By.ID, 'link'), [])
        # In a browser without the manager's session it opens their page.
        stranger = chromium(self.downloads)
        try:
            stranger.get(link)
            self.assertEqual(stranger.find_element(By.TAG_NAME, 'h1').text,
                             'Maximiliane Mustermann-Luedenscheid')
            self.assertEqual(stranger.find_elements(By.ID, 'logout'), [])
        finally:
            stranger.quit()
            shutil.rmtree(stranger.profile_dir, ignore_errors=True)

    def test_managers_audit_and_kiosks(self):
        o = self.office
        self.login()
        self.open('/manage/managers')
        form = self.browser.find_element(By.ID, 'add-manager')
        form.find_element(By.NAME, 'name').send_keys('carol')
        form.find_element(By.NAME, 'password').send_keys('carols password')
        form.find_element(By.NAME, 'again').send_keys('carols password')
        self.submit(form.find_element(By.TAG_NAME, 'button'))
        self.assertEqual(self.flash(), 'added manager carol')
        self.assertIn('carol', self.text('#managers'))
        self.picture('managers')
        self.open('/manage/audit')
        first = self.browser.find_element(By.CSS_SELECTOR, '#audit tbody tr')
        self.assertIn('added manager carol', first.text)
        self.assertIn('manager ' + o.where['manager'], first.text)
        self.picture('audit')
        # The kiosk of the office tells its state.
        self.open('/manage/kiosks')
        self.wait_for(lambda: self.open('/manage/kiosks') or
                      self.browser.find_elements(By.CSS_SELECTOR, '#kiosks tr.online'),
                      'the kiosk is not listed online')
        row = self.browser.find_element(By.CSS_SELECTOR, '#kiosks tr.online')
        self.assertIn('online 1.0a2', row.text)
        self.picture('kiosks')

    def test_the_managers_pages_fit_a_phone(self):
        self.login()
        self.at_width(390, ['/manage/users', '/manage/user?uid=mmuster', '/manage/tags',
                            '/manage/ledger?uid=jdoe', '/manage/report', '/manage/managers',
                            '/manage/audit', '/manage/kiosks'])


def euros(amount):
    """-3.50 as a German office writes it: 0,00_€."""
    return amount.replace('.', ',') + ' €'


def francs(amount):
    """-3.50 as a Swiss office writes it: CHF_0.00."""
    return ('-CHF ' + amount[1:]) if amount.startswith('-') else 'CHF ' + amount


# Each language with a currency of another form: what the configuration
# says, and what a person then reads. The amounts typed are in the office's
# own form.
LANGUAGES = [
    {'lang': 'en', 'config': '', 'money': pounds, 'typed': '£2.50',
     'board': 'The board', 'nobody': 'Nobody just now.', 'cups': 'Cups',
     'paid': '{uid} paid {amount} (transaction {id}); balance {balance}',
     'payment': 'payment {amount}'},
    {'lang': 'de', 'config': 'language de\ncurrency 0,00_€\n', 'money': euros,
     'typed': '2,50 €', 'board': 'Übersicht', 'nobody': 'Gerade niemand.', 'cups': 'Tassen',
     'paid': '{uid} hat {amount} gezahlt (Buchung {id}); Kontostand {balance}',
     'payment': 'Zahlung {amount}'},
    {'lang': 'fr', 'config': 'language fr\ncurrency CHF_0.00\n', 'money': francs,
     'typed': 'CHF 2.50', 'board': 'Le tableau', 'nobody': "Personne pour l'instant.",
     'cups': 'Cafés', 'paid': '{uid} a payé {amount} (opération {id}) ; solde {balance}',
     'payment': 'paiement {amount}'},
]

# A language made for the test from the template: every text as its
# catalogue gives it, between these marks. A text on a page without them
# was never looked up.
PSEUDO = 'en_XA'
OPEN, CLOSE = '\u27e6', '\u27e7'
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))


def pseudo_catalogues(folder):
    """Builds a catalogue of PSEUDO under folder with gettext's own tools."""
    english = os.path.join(folder, 'en.po')
    marked = os.path.join(folder, 'marked.po')
    target = os.path.join(folder, PSEUDO, 'LC_MESSAGES')
    os.makedirs(target)
    text = subprocess.run(['msgen', os.path.join(SOURCE, 'po', 'cuptally.pot')],
                          check=True, capture_output=True, text=True).stdout
    text = text.replace('nplurals=INTEGER; plural=EXPRESSION;', 'nplurals=2; plural=(n != 1);')
    with open(english, 'w') as f:
        f.write(text)
    subprocess.run(['msgattrib', '--clear-fuzzy', '-o', english, english], check=True)
    subprocess.run(['msgfilter', '--keep-header', '-i', english, '-o', marked, 'sed', '-e',
                    '1s/^/' + OPEN + '/', '-e', '$s/$/' + CLOSE + '/'], check=True)
    # Quietly: the made-up language's header is gettext's template's.
    made = subprocess.run(['msgfmt', '--check', '-o', os.path.join(target, 'cuptally.mo'),
                           marked], capture_output=True, text=True)
    if made.returncode != 0:
        raise RuntimeError('msgfmt refused the made-up catalogue:\n' + made.stderr)


class Languages(OfficeTest):
    """The page in each language, with its office's currency."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.pages = {}
        for language in LANGUAGES:
            if language['config']:
                cls.pages[language['lang']] = cls.office.ask(
                    'page ' + json.dumps({'config': language['config']}))['web']
            else:
                cls.pages[language['lang']] = cls.base
        cls.locales = tempfile.mkdtemp(prefix='cuptally-locales-')
        pseudo_catalogues(cls.locales)
        cls.pages[PSEUDO] = cls.office.ask('page ' + json.dumps(
            {'config': 'language %s\n' % PSEUDO, 'locales': cls.locales}))['web']

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        shutil.rmtree(cls.locales, ignore_errors=True)

    def use(self, lang):
        """Another page: the browser's cookies are for one host whatever the
        port, so those of the page before are dropped."""
        self.browser.delete_all_cookies()
        self.base = self.pages[lang]

    def csv_of_this_month(self):
        return self.browser.execute_async_script("""
            var done = arguments[arguments.length - 1];
            var today = new Date().toISOString().slice(0, 10);
            fetch('/manage/export.csv?from=' + today.slice(0, 8) + '01&to=' + today,
                  {credentials: 'same-origin'})
                .then(function (r) { return r.text(); }).then(done);""")

    def test_each_language_with_its_currency(self):
        o = self.office
        for language in LANGUAGES:
            with self.subTest(language=language['lang']):
                money = language['money']
                self.use(language['lang'])
                self.open('/')
                self.assertEqual(self.browser.find_element(By.TAG_NAME, 'html')
                                 .get_attribute('lang'), language['lang'])
                self.assertEqual(self.text('h1'), language['board'])
                debt = o.sql("SELECT paid - spent FROM balance WHERE uid = 'asmith'")
                row = self.browser.find_element(
                    By.XPATH, '//table[@id="balances"]//tr[td[contains(., "Alice Smith")]]')
                self.assertEqual(row.find_element(By.CSS_SELECTOR, 'td.money').text, money(debt))
                # The script's own words come from the page: the chart's
                # label, and the live list as it writes it after a poll.
                self.wait_for(lambda: self.browser.execute_script(
                    "return typeof Chart !== 'undefined' && !!Chart.getChart('cups-office')"),
                    'Chart.js drew no chart')
                self.assertEqual(self.browser.execute_script(
                    "return Chart.getChart('cups-office').data.datasets[0].label"),
                    language['cups'])
                self.browser.execute_script(
                    "document.querySelector('#drinkers li').dataset.fromServer = 'yes'")
                self.wait_for(lambda: self.browser.execute_script(
                    "var li = document.querySelector('#drinkers li');"
                    "return li && !li.dataset.fromServer"), 'the live list was not polled')
                self.assertEqual(self.text('#drinkers'), language['nobody'])
                # A payment typed in the office's form, told in its words
                # and money, booked as the amount it is.
                self.login()
                self.open('/manage/ledger?uid=asmith')
                form = self.browser.find_element(By.ID, 'pay')
                form.find_element(By.NAME, 'amount').send_keys(language['typed'])
                self.submit(form.find_element(By.TAG_NAME, 'button'))
                self.wait_for(lambda: self.browser.find_elements(By.ID, 'flash'),
                              'no answer shown')
                paid = o.sql("SELECT MAX(id) FROM transaction WHERE uid = 'asmith'")
                after = o.sql("SELECT paid - spent FROM balance WHERE uid = 'asmith'")
                self.assertEqual(o.sql('SELECT payment FROM transaction WHERE id = ' + paid),
                                 '2.50')
                self.assertEqual(self.flash(), language['paid'].format(
                    uid='asmith', amount=money('2.50'), id=paid, balance=money(after)))
                self.assertEqual(self.text('#balance'), money(after))
                self.assertIn(language['payment'].format(amount=money('2.50')),
                              self.text('#history'))
                # The accountant's file stays as programs read it.
                rows = list(csv.DictReader(io.StringIO(self.csv_of_this_month().lstrip('\ufeff'),
                                                       newline='')))
                self.assertEqual([r['payment'] for r in rows if r['id'] == paid], ['2.50'])
                if language['lang'] == 'de':
                    self.picture('ledger-de')

    def test_every_language_fits_a_phone(self):
        """Each language of po/LINGUAS, however long its words, on every page
        at 390 pixels: a language added is measured without a line here."""
        with open(os.path.join(SOURCE, 'po', 'LINGUAS')) as f:
            built = [w for line in f if not line.startswith('#') for w in line.split()]
        for lang in built:
            with self.subTest(language=lang):
                if lang not in self.pages:
                    self.pages[lang] = self.office.ask(
                        'page ' + json.dumps({'config': 'language %s\n' % lang}))['web']
                self.use(lang)
                self.login()
                self.at_width(390, ['/', '/manage/users', '/manage/user?uid=mmuster',
                                    '/manage/tags', '/manage/ledger?uid=asmith',
                                    '/manage/report', '/manage/managers', '/manage/audit',
                                    '/manage/kiosks', self.link_for('jdoe'), '/login'])

    def data_of_the_office(self):
        """Every text the pages show as it is stored: names, ids, notes,
        sources, managers, kiosks."""
        o = self.office
        data = {'Cuptally'}
        for query in ("SELECT GROUP_CONCAT(CONCAT_WS('\x1f', uid, first, last, "
                      "CONCAT_WS(' ', first, last)) SEPARATOR '\x1f') FROM user",
                      "SELECT GROUP_CONCAT(DISTINCT CONCAT_WS('\x1f', note, source) "
                      "SEPARATOR '\x1f') FROM transaction",
                      "SELECT GROUP_CONCAT(DISTINCT note SEPARATOR '\x1f') FROM voided",
                      "SELECT GROUP_CONCAT(name SEPARATOR '\x1f') FROM manager",
                      "SELECT GROUP_CONCAT(DISTINCT actor SEPARATOR '\x1f') FROM audit"):
            data.update(v for v in o.sql(query).split('\x1f') if v)
        data.update(self.browser.execute_script(
            "return Array.from(document.querySelectorAll('[data-kiosk]'))"
            ".map(function (e) { return e.dataset.kiosk; })"))
        return sorted(data, key=len, reverse=True)

    def unmarked(self):
        """The texts of the page that no catalogue gave: each element's text
        with the catalogue's texts and the stored data taken out, where
        letters remain. The audit's records are English by design (lang=en),
        and a command is a command."""
        texts = self.browser.execute_script("""
            var out = [document.title];
            var skip = 'script, style, code, [lang="en"]';
            document.querySelectorAll('body *').forEach(function (el) {
                if (el.closest(skip)) { return; }
                var own = Array.from(el.childNodes).some(function (n) {
                    return n.nodeType === 3 && n.textContent.trim() !== ''; });
                if (own) {
                    var copy = el.cloneNode(true);
                    copy.querySelectorAll(skip).forEach(function (s) { s.remove(); });
                    out.push(copy.textContent);
                }
                ['placeholder', 'aria-label', 'title', 'alt'].forEach(function (a) {
                    if (el.hasAttribute(a)) { out.push(el.getAttribute(a)); }
                });
            });
            return out;""")
        data = self.data_of_the_office()
        left = []
        for text in texts:
            rest = text
            inner = re.compile(re.escape(OPEN) + '[^' + OPEN + CLOSE + ']*' + re.escape(CLOSE))
            while inner.search(rest):
                rest = inner.sub('', rest)
            for d in data:
                rest = rest.replace(d, '')
            rest = re.sub(r'https?://\S+|\d{4}-\d\d-\d\d( \d\d:\d\d:\d\d)?', '', rest)
            if re.search('[A-Za-z]', rest):
                left.append((text.strip(), rest.strip()))
        return left

    def look_at(self, what):
        """Notes the page's texts that no catalogue gave, to be told all at once."""
        self.wait_for(lambda: self.browser.execute_script(
            'return document.readyState') == 'complete', 'the page did not load')
        self.not_looked_up += [(what, text) for text in self.unmarked()]

    def test_every_text_a_person_reads_comes_from_the_catalogues(self):
        o = self.office
        self.use(PSEUDO)
        self.not_looked_up = []
        # A retired user, and a cup young enough for its undo button.
        o.run("INSERT INTO retired VALUES ('mmuster', NOW()) ON DUPLICATE KEY UPDATE uid = uid")
        o.run("INSERT INTO transaction VALUES (0, NOW(), 'jdoe', NULL, 0.50, NULL, 'Cuptally')")
        link = self.link_for('jdoe')
        # Without a login: the board, its live list after a poll, the
        # drinker's page with its undo, the login, what is not there.
        self.open('/')
        self.assertEqual(self.browser.find_element(By.TAG_NAME, 'html').get_attribute('lang'),
                         'en-XA')
        self.browser.execute_script(
            "document.querySelector('#drinkers li').dataset.fromServer = 'yes'")
        self.wait_for(lambda: self.browser.execute_script(
            "var li = document.querySelector('#drinkers li');"
            "return li && !li.dataset.fromServer"), 'the live list was not polled')
        self.wait_for(lambda: self.browser.execute_script(
            "return typeof Chart !== 'undefined' && !!Chart.getChart('cups-office')"),
            'Chart.js drew no chart')
        self.assertIn(OPEN, self.browser.execute_script(
            "return Chart.getChart('cups-office').data.datasets[0].label"))
        self.look_at('the board')
        for path in (link, '/login', '/my/' + 'a' * 64, '/person?uid=jdoe', '/no/such/page'):
            self.open(path)
            self.look_at(path)
        # A manager's every page, and what a change says.
        self.login()
        for path in ('/', '/manage/users', '/manage/users?q=zzzz', '/manage/user?uid=jdoe',
                     '/manage/user?uid=mmuster', '/manage/user?uid=nobody', '/manage/tags',
                     '/manage/tags?q=zzzz', '/manage/ledger', '/manage/ledger?uid=nobody',
                     '/manage/ledger?uid=asmith', '/manage/report',
                     '/manage/report?from=2024-02-30', '/manage/audit',
                     '/manage/audit?kind=link&uid=jdoe', '/manage/kiosks', '/manage/managers',
                     '/person?uid=jdoe', '/person?uid=nobody', '/manage/export.csv?from=x'):
            self.open(path)
            self.look_at(path)
        self.open('/manage/user?uid=jdoe')
        self.submit(self.browser.find_element(By.CSS_SELECTOR, '#renew-link button'))
        self.look_at('a new link')
        for typed in ('2.50', 'abc', '-- 1'):
            self.open('/manage/ledger?uid=asmith')
            form = self.browser.find_element(By.ID, 'pay')
            form.find_element(By.NAME, 'amount').send_keys(typed)
            self.submit(form.find_element(By.TAG_NAME, 'button'))
            self.assertTrue(self.browser.find_elements(By.ID, 'flash'), typed)
            self.look_at('a payment of ' + typed)
        self.open('/manage/managers')
        form = self.browser.find_element(By.ID, 'add-manager')
        form.find_element(By.NAME, 'name').send_keys('dora')
        form.find_element(By.NAME, 'password').send_keys('doras password')
        form.find_element(By.NAME, 'again').send_keys('not the same')
        self.submit(form.find_element(By.TAG_NAME, 'button'))
        self.look_at('passwords that differ')
        old = self.browser.find_element(By.TAG_NAME, 'html')
        self.browser.execute_script("""
            var form = document.createElement('form');
            form.method = 'post';
            form.action = '/manage/ledger';
            document.body.appendChild(form);
            form.submit();""")
        self.wait_for(lambda: gone(old), 'the post was not answered')
        self.look_at('a form without its token')
        self.open('/')
        self.submit(self.browser.find_element(By.ID, 'logout'))
        self.look_at('logged out')
        self.assertEqual(self.not_looked_up, [])


if __name__ == '__main__':
    if len(sys.argv) < 3 or sys.argv[1] != '--stack':
        sys.exit(__doc__)
    STACK = sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)
