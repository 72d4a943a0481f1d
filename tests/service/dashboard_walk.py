"""Uses the dashboards in headless Chromium as a person would, signed in through the form: from the
first page the side menu's "Dashboards", the picker to a device's dashboard, the rows' links on to a
monitor's and a group's dashboard; in edit mode a performance chart is added, pointed at a monitor
through its settings and shown. As a viewer (no right to change dashboards, alerts or maintenance)
the same dashboards and the alert and maintenance lists offer no command the viewer may not use.
Usage: dashboard_walk.py JOB.json, the job holding base, user, password, profile, shots (folder),
tag, device (the name of a device with monitors), monitor (the name of one of its monitors),
editor (true: the account may change dashboards), records (the folder of the record files) and
charts (true: a reporting service runs, so the performance charts are drawn and their pixels read)
and group (the name of a group above the device, whose dashboard gets a chart too; optional).

Prints one line per finding and "done" at the end:
  seen <what> <text>              what a step found (titles of a dashboard, the page in view)
  words <word> (on <page>): <line>  a key or stored field name on a page (page_words.py)
  check <what>                    a step that went wrong: a page that says nothing after an action,
                                  "(No Value)", an unnamed item, two cells of one title, a value
                                  shown twice, an unlabelled count, overlapping or cut-off labels,
                                  a command the account may not use
  reply/failed/script ...         as chromium.PageLog reports them
"""
import json
import re
import sys
import time

import chromium
import page_words
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

job = json.load(open(sys.argv[1]))
base = job['base']


def say(line):
    print(line, flush=True)


d = chromium.start_logged(job['profile'])
log = chromium.PageLog(d, say)
fields = page_words.record_fields(job['records']) if job.get('records') else set()


def until(what, js, seconds=40):
    return chromium.until(d, say, what, js, seconds)


DRAWN = 'document.getElementById("dashboard") && document.getElementById("dashboard").hasAttribute("data-cells")'


def dashboard(what):
    """Waits for the dashboard in view; answers its heading."""
    until('the dashboard %s is drawn' % what, DRAWN)
    chromium.drawn(d)
    return d.find_element(By.ID, 'title').text


def shot(name):
    for width, height in ((1400, 900), (390, 844)):
        chromium.resize(d, width, height)
        d.save_screenshot('%s/%s-%s-%d.png' % (job['shots'], name, job['tag'], width))
        overlap(name, width)
    chromium.resize(d, 1400, 900)


# Texts of the page that stand over one another or run out of their box or past the window.
OVERLAP = r"""
var boxes = [], out = [];
document.querySelectorAll('#dashboard .kind, #dashboard td, #dashboard a, #dashboard h4, #dashboard .dash-count, #dash-show label').forEach(function (e) {
  var r = e.getBoundingClientRect();
  if (!r.width || !r.height || !e.textContent.trim()) return;
  if (e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflow !== 'visible') out.push('cut ' + e.textContent.trim());
  if (r.right > document.documentElement.clientWidth + 1) out.push('past the window ' + e.textContent.trim());
  if (e.tagName === 'A' || e.tagName === 'H4' || e.classList.contains('kind')) boxes.push([e, r]);
});
for (var i = 0; i < boxes.length; i++)
  for (var k = i + 1; k < boxes.length; k++) {
    var a = boxes[i][1], b = boxes[k][1];
    if (boxes[i][0].contains(boxes[k][0]) || boxes[k][0].contains(boxes[i][0])) continue;
    if (a.left < b.right - 1 && b.left < a.right - 1 && a.top < b.bottom - 1 && b.top < a.bottom - 1)
      out.push('over ' + boxes[i][0].textContent.trim() + ' / ' + boxes[k][0].textContent.trim());
  }
return out.slice(0, 10);
"""


def overlap(name, width):
    try:
        for o in d.execute_script(OVERLAP):
            say('check labels at %d px on %s: %s' % (width, name, o[:160]))
    except Exception as e:
        say('check the labels of %s could not be read: %r' % (name, e))


def words(page):
    text = d.execute_script('return document.body.innerText;')
    names = set(d.execute_script('return [].map.call(document.querySelectorAll("[name]"),'
                                 ' function (e) { return e.getAttribute("name"); });'))
    lines = text.split('\n')
    for w in dict.fromkeys(page_words.key_words(text, fields | names)):
        line = next((l for l in lines if w in l), '')
        say('words %s (on %s): %s' % (w, page, line.strip()[:160]))
    for raw in ('true', 'false'):
        for l in lines:
            if re.search(r'(^|\s)%s(\s|$)' % raw, l):
                say('check a raw boolean on %s: %s' % (page, l.strip()[:160]))


# The chart pictures of a cell: each drawn into a canvas and its pixels read. A picture counts as
# drawn when it has at least 3 colours and a tenth of a percent of its pixels differ from the colour
# of its first pixel (the background).
PIXELS = r"""
var out = [];
document.querySelectorAll(arguments[0] + ' img.dash-chart-img').forEach(function (img) {
  if (!img.complete || !img.naturalWidth) { out.push({w: 0}); return; }
  var c = document.createElement('canvas');
  c.width = img.naturalWidth; c.height = img.naturalHeight;
  var g = c.getContext('2d');
  g.drawImage(img, 0, 0);
  var px = g.getImageData(0, 0, c.width, c.height).data, colours = {}, differ = 0;
  for (var i = 0; i < px.length; i += 4) {
    colours[px[i] + ',' + px[i + 1] + ',' + px[i + 2]] = 1;
    if (px[i] !== px[0] || px[i + 1] !== px[1] || px[i + 2] !== px[2]) differ++;
  }
  out.push({w: c.width, h: c.height, colours: Object.keys(colours).length, share: differ / (px.length / 4)});
});
return out;
"""


def chart_pictures(cell, what):
    """Waits for the pictures of a performance chart and says what their pixels hold."""
    ready = ('document.querySelector("%s img.dash-chart-img") && [].every.call(document.querySelectorAll('
             '"%s img.dash-chart-img"), function (i) { return i.complete && i.naturalWidth > 0; })' % (cell, cell))
    # The item says at once when there is nothing to draw or the drawing failed.
    said = ('/not recorded|could not be drawn|were not drawn|None of the chosen/.test((document.querySelector('
            '"%s .dash-chart") || {}).textContent || "")' % cell)
    if not until('the chart pictures of the %s' % what, '(%s) || (%s)' % (ready, said), 120) or \
            not d.execute_script('return !!(%s);' % ready):
        box = d.find_elements(By.CSS_SELECTOR, cell + ' .dash-chart')
        # What the page waits for: the render's event and the long polls still open.
        waiting = d.execute_script('return JSON.stringify({event: KX.nv.dashevt, polls: KX.aux.polls ?'
                                   ' Object.keys(KX.aux.polls).map(function (k) { return k + ":" +'
                                   ' KX.aux.polls[k].polls; }) : null});')
        say('check the chart of the %s draws no picture: %s %s' %
            (what, box[0].text if box else '(no chart item)', waiting))
        return
    # Its average reads as a report of the span writes it: four decimals, the unit right after them.
    for avg in d.find_elements(By.CSS_SELECTOR, cell + ' .dash-chart-avg'):
        say('seen average of the %s %s' % (what, avg.text))
        if not re.fullmatch(r'Average -?\d+\.\d{4}[^\d\s]*', avg.text.split(' over ')[0]):
            say('check the chart average of the %s is not written as a report writes it: %s' % (what, avg.text))
    pictures = d.execute_script(PIXELS, cell)
    for p in pictures:
        say('seen picture of the %s %dx%d, %d colours, %.1f %% drawn' %
            (what, p['w'], p.get('h', 0), p.get('colours', 0), 100 * p.get('share', 0)))
        if p['w'] == 0 or p['colours'] < 3 or p['share'] < 0.001:
            say('check the chart picture of the %s is empty' % what)


# The fields of the page in view that a person sees without a word naming them.
UNLABELLED = """return [].filter.call(document.querySelectorAll('input:not([type=hidden]), select, textarea'),
  function (e) { return e.getClientRects().length && !(e.labels && e.labels.length) && !e.getAttribute('aria-label')
    && !e.closest('.monpick'); }).map(function (e) { return e.outerHTML.slice(0, 120); });"""


def column_width():
    """In edit mode every field says what it is; the first column's width typed into its field is
    kept, and the field shows it when the layout is edited again."""
    click('#webr-tools .editmode', 'Edit layout')
    for f in d.execute_script(UNLABELLED):
        say('check an edit field without a label: %s' % f)
    field = d.find_elements(By.CSS_SELECTOR, '#dashboard .dash-col label.webr-width input')
    if not field:
        say('check no column width field in edit mode')
        return
    say('seen width field %s [%s]' % (field[0].find_element(By.XPATH, '..').text.strip(), field[0].get_attribute('value')))
    field[0].clear()
    field[0].send_keys('420')
    d.execute_script('arguments[0].dispatchEvent(new Event("change"));', field[0])
    until('the dashboard drawn with the new width',
          DRAWN + ' && (document.querySelector("#dashboard .dash-col") || {}).getAttribute'
          ' && document.querySelector("#dashboard .dash-col").getAttribute("data-width") === "420"')
    dashboard('with the new width')
    click('#webr-tools .editmode', 'Edit layout')
    field = d.find_elements(By.CSS_SELECTOR, '#dashboard .dash-col label.webr-width input')
    say('seen width kept [%s]' % (field[0].get_attribute('value') if field else ''))


def group_chart(group):
    """A performance chart added on a group's dashboard and pointed at a monitor below it draws its
    pictures too."""
    menu('#m-dashboard', 'the dashboards')
    dashboard('home for the group')
    if not chromium.choose_named(d, until, 'dash-target', group):
        say('check %s cannot be chosen in the walk of the containers' % group)
    leave('the show button', lambda: click('#dash-go', 'show button'))
    until('the group dashboard', '/tid=/.test(location.href)')
    dashboard('group for editing')
    before = len(d.find_elements(By.CSS_SELECTOR, '#dashboard .dash-cell'))
    Select(d.find_element(By.ID, 'webr-kind')).select_by_value('performance_chart')
    click('#webr-tools .add', 'Add button')
    until('the chart added to the group', DRAWN + ' && document.querySelectorAll("#dashboard .dash-cell").length > %d'
          % before)
    dashboard('group with the chart')
    cell = '#dashboard .dash-cell[data-kind=performance_chart]'
    if not until('the group\'s chart cell', 'document.querySelector("%s")' % cell):
        return
    if not d.find_elements(By.CSS_SELECTOR, cell + ' .webr.settings'):
        click('#webr-tools .editmode', 'Edit layout')
    d.find_element(By.CSS_SELECTOR, cell + ' .webr.settings').click()
    if not until('the settings of the group\'s chart', 'document.querySelector("%s #webr-id")' % cell):
        return
    if not chromium.pick_monitor(d, until, 'webr-id', [job['device_group'], job['device']], job['monitor']):
        return
    d.find_element(By.CSS_SELECTOR, cell + ' #webr-save').click()
    until('the group\'s chart with its monitor', DRAWN + ' && document.querySelector("%s .dash-chart")' % cell)
    say('seen group chart %s' % d.find_element(By.CSS_SELECTOR, cell).text.replace('\n', ' / '))
    if job.get('charts'):
        chart_pictures(cell, 'group')
        shot('dash-group-chart')
    log.drain('the group\'s chart')


def read_dashboard(page):
    """What a person finds wrong on a dashboard: the checks of the module's head."""
    words(page)
    # Read in one step each: the page's refresh may draw a cell again between two reads of it.
    titles = d.execute_script('return [].map.call(document.querySelectorAll("#dashboard .dash-cell > .kind"),'
                              ' function (e) { return e.innerText; });')
    say('seen titles %s' % ' | '.join(titles))
    for t in set(titles):
        if titles.count(t) > 1:
            say('check two cells titled %r on %s' % (t, page))
        if re.match(r'^Item\b', t):
            say('check an unnamed item %r on %s' % (t, page))
    text = d.find_element(By.ID, 'dashboard').text
    if '(No Value)' in text:
        say('check "(No Value)" on %s' % page)
    for m in re.finditer(r'(\d+(?:\.\d+)?)\s*%?\s+\1(?!\d)', text):
        say('check a value shown twice on %s: %r' % (page, m.group(0)))
    # The rows of a table stand in the same columns, and a row without a value draws no bar.
    for cell, counts in d.execute_script(
            'return [].map.call(document.querySelectorAll("#dashboard table.dash-table"), function (t) {'
            ' return [t.closest(".dash-cell").getAttribute("data-kind"), [].map.call(t.rows, function (r) {'
            ' return r.cells.length; })]; });'):
        if len(set(counts)) > 1:
            say('check rows of %s cells in one table of %s on %s' % ('/'.join(map(str, counts)), cell, page))
    for cell in d.execute_script('return [].filter.call(document.querySelectorAll("#dashboard .dash-bar"),'
                                 ' function (b) { var c = b.closest("tr").querySelector(".c-result"); return c && !c.textContent; })'
                                 '.map(function (b) { return b.closest(".dash-cell").getAttribute("data-kind"); });'):
        say('check a bar beside no value in %s on %s' % (cell, page))
    # Every cell of a count names what it counts.
    for text in d.execute_script('return [].map.call(document.querySelectorAll("#dashboard table:not(.dash-pairs) td"),'
                                 ' function (e) { return e.innerText; });'):
        if re.fullmatch(r'\s*\d+(\.\d+)?\s*', text):
            say('check an unlabelled number %r on %s' % (text, page))


def click(css, what):
    found = d.find_elements(By.CSS_SELECTOR, css)
    if not found:
        say('check no %s (%s) on %s' % (what, css, d.current_url))
        return False
    found[0].click()
    return True


def leave(what, act):
    """Does `act` (a click that opens another page) and waits until the page it was on is gone, so
    that the old page's drawn dashboard or list is not taken for the new one's."""
    d.execute_script('window.kxWalkLeaving = true;')
    act()
    return until('the page after %s' % what, '!window.kxWalkLeaving')


def click_shown(css, text=None):
    """Clicks the first element of `css` (that reads `text`, when given) as the page shows it now: one
    the page's refresh drew again between finding and clicking it is looked up anew. False when
    there is none."""
    for _ in range(5):
        e = d.execute_script('var t = arguments[1]; return [].filter.call(document.querySelectorAll(arguments[0]),'
                             ' function (a) { return t === null || a.textContent === t; })[0] || null;', css, text)
        if e is None:
            return False
        try:
            e.click()
            return True
        except StaleElementReferenceException:
            continue
    return False


def link(text):
    """Opens the first link of the dashboard that reads `text`."""
    if leave('the link %s' % text, lambda: click_shown('#dashboard a.dash-link', text) or
             say('check no link %r on the dashboard %s' % (text, d.current_url))):
        return True
    return False


def menu(css, what):
    """Opens a page of the side menu."""
    return leave(what, lambda: d.find_element(By.CSS_SELECTOR, css).click())


try:
    d.set_window_size(1400, 900)
    chromium.sign_in(d, base, job['user'], job['password'])
    until('the first page', 'document.readyState === "complete" && document.body.innerText.length > 0')
    if not d.find_elements(By.ID, 'sidemenu') and d.find_elements(By.ID, 'dismiss'):
        # The getting-started page of a fresh installation: dismissed, then the first page again.
        d.find_element(By.ID, 'dismiss').click()
        until('the getting-started page dismissed', '/not be shown again/.test(document.body.innerText)')
        d.get(base + '/cfg/cgi?sid=%s&area=self&action=firstpage' % chromium.session_of(d.current_url))
    until('the first page', 'document.getElementById("sidemenu")')
    log.drain('the first page')

    # From the first page, the side menu's dashboards: the home dashboard.
    if click('#m-dashboard', 'way to the dashboards'):
        say('seen home %s' % dashboard('home'))
        read_dashboard('the home dashboard')
        shot('dash-home')
        log.drain('the home dashboard')
        editing = len(d.find_elements(By.CSS_SELECTOR, '#webr-tools .editmode')) > 0
        if editing != job['editor']:
            say('check the layout commands %s for this account' % ('show' if editing else 'are missing'))

        # The picker shows a device's dashboard, with its monitors as links.
        if not chromium.choose_named(d, until, 'dash-target', job['device']):
            say('check %s cannot be chosen in the walk of the containers' % job['device'])
        leave('the show button', lambda: click('#dash-go', 'show button'))
        until('the device dashboard', '/tid=/.test(location.href)')
        say('seen device %s' % dashboard('device'))
        read_dashboard('the device dashboard')
        for kind in ('details_device', 'details_tags'):
            cells = d.find_elements(By.CSS_SELECTOR, '#dashboard [data-kind=%s]' % kind)
            say('seen %s %s' % (kind, ' | '.join(c.text.replace('\n', ' / ') for c in cells)))
        shot('dash-device')
        log.drain('the device dashboard')
        if link(job['monitor']):
            say('seen monitor %s' % dashboard('monitor'))
            # A monitor's own dashboard charts its statistics.
            if job.get('charts'):
                chart_pictures('#dashboard .dash-cell[data-kind=performance_chart]', 'monitor')
            read_dashboard('the monitor dashboard')
            shot('dash-monitor')
            log.drain('the monitor dashboard')

        # The home dashboard's members lead on to a group and from there to the device.
        menu('#m-dashboard', 'the dashboards')
        dashboard('home again')
        if not leave('a member', lambda: click_shown('#dashboard [data-kind=memberlist] a.dash-link')):
            say('check the members of the home dashboard are no links')
        else:
            until('a member group dashboard', '/tid=/.test(location.href)')
            say('seen member %s' % dashboard('member'))
            log.drain('a member dashboard')

        if job['editor']:
            # A performance chart added on the device's dashboard asks for its monitor, then shows it.
            menu('#m-dashboard', 'the dashboards')
            dashboard('home for editing')
            if not chromium.choose_named(d, until, 'dash-target', job['device']):
                say('check %s cannot be chosen in the walk of the containers' % job['device'])
            leave('the show button', lambda: click('#dash-go', 'show button'))
            until('the device dashboard', '/tid=/.test(location.href)')
            dashboard('device for editing')
            before = len(d.find_elements(By.CSS_SELECTOR, '#dashboard .dash-cell'))
            offered = [o.get_attribute('value') for o in d.find_elements(By.CSS_SELECTOR, '#webr-kind option')]
            say('seen offered %s' % ' '.join(offered))
            Select(d.find_element(By.ID, 'webr-kind')).select_by_value('performance_chart')
            click('#webr-tools .add', 'Add button')
            until('the added chart', DRAWN + ' && document.querySelectorAll("#dashboard .dash-cell").length > %d' % before)
            dashboard('with the chart')
            cell = '#dashboard .dash-cell[data-kind=performance_chart]'
            if until('the chart cell', 'document.querySelector("%s")' % cell):
                say('seen new %s' % d.find_element(By.CSS_SELECTOR, cell).text.replace('\n', ' / '))
                click('#webr-tools .editmode', 'Edit layout')
                d.find_element(By.CSS_SELECTOR, cell + ' .webr.settings').click()
                if until('the settings of the chart', 'document.querySelector("%s #webr-id")' % cell):
                    chromium.pick_monitor(d, until, 'webr-id', [job['device_group'], job['device']], job['monitor'])
                    d.find_element(By.CSS_SELECTOR, cell + ' #webr-save').click()
                    until('the chart with its monitor',
                          DRAWN + ' && document.querySelector("%s .dash-chart")' % cell)
                    say('seen chart %s' % d.find_element(By.CSS_SELECTOR, cell).text.replace('\n', ' / '))
                    if job.get('charts'):
                        chart_pictures(cell, 'device')
                        shot('dash-device-chart')
            read_dashboard('the device dashboard with a chart')
            log.drain('the chart')
            column_width()
            log.drain('the column width')
            if job.get('group'):
                group_chart(job['group'])
    else:
        say('check the dashboards are not in the menu')

    # The alert and maintenance lists offer only the commands the account may use.
    for page, path, commands in (
            ('alerts', 'area=alerts&action=list', ['#enable', '#disable', '#clone', '#del', '#new', '#rows a.name']),
            ('maintenance', 'area=maints&action=list', ['#clone', '#del', '#add', '#editinternal', '#rows a.name'])):
        way = {'alerts': '#m-alerts', 'maintenance': '#m-maints'}[page]
        if not d.find_elements(By.CSS_SELECTOR, way):
            say('seen %s not in the menu' % page)
            continue
        menu(way, 'the %s list' % page)
        until('the %s list' % page, 'document.getElementById("rows")')
        words('the %s list' % page)
        shown = [c for c in commands if d.find_elements(By.CSS_SELECTOR, c)]
        say('seen %s commands %s' % (page, ' '.join(shown)))
        if not job['editor'] and shown:
            say('check the viewer is offered %s on the %s list' % (' '.join(shown), page))
        shot('dash-%s' % page)
        log.drain('the %s list' % page)
    if job['editor']:
        # A window that happens once asks for its day and its start once; saved, the list shows it
        # at that time.
        menu('#m-maints', 'the maintenance list')
        until('the maintenance list', 'document.getElementById("rows")')
        click('#add', 'way to a new schedule')
        until('the schedule form', 'document.getElementById("maint")')
        Select(d.find_element(By.ID, 'type')).select_by_value('once')
        asked = [e.text for e in d.find_elements(By.CSS_SELECTOR, '#window label:has(input[type=text])')
                 if e.is_displayed()]
        say('seen once asks %s' % ' | '.join(a.replace('\n', ' ') for a in asked))
        day = time.strftime('%Y/%m/%d', time.gmtime(time.time() + 86400 * 2))
        for css, value in (('#nv-ui-name', 'Once only'), ('#activefrom', day), ('#start-hours', '9'),
                           ('#start-minutes', '30'), ('#duration-hours', '1')):
            e = d.find_element(By.CSS_SELECTOR, css)
            e.clear()
            e.send_keys(value)
        zones = Select(d.find_element(By.ID, 'tz'))
        say('seen zone chosen %s' % zones.first_selected_option.text)
        labels = [o.text for o in zones.options]
        twice = sorted({t for t in labels if labels.count(t) > 1})
        if twice:
            say('check the zone list names %s twice' % ' | '.join(twice))
        zones.select_by_visible_text('UTC, Atlantic/Reykjavik (UTC+00:00)')
        leave('the save', lambda: d.find_element(By.ID, 'save').click())
        until('the list after the save', 'document.getElementById("rows")')
        rows = [r.text for r in d.find_elements(By.CSS_SELECTOR, '#rows tr') if 'Once only' in r.text]
        say('seen once row %s' % (rows[0].replace('\n', ' ') if rows else '(none)'))
except Exception as e:
    say('check the walk stopped: %r' % e)
finally:
    d.quit()
print('done', flush=True)
