// The settings forms of every monitor kind, in headless Chromium against `kxservice debug`, signed
// in through the form and clicked to as a person does: each kind's form with the settings its test
// cannot do without emptied refuses the save, names every empty setting beside its field and in the
// form's notice, and keeps what was typed; a setting one mode needs is named in that mode only.
// An alert action posted by a browser that runs no script is refused by the server as its form
// would refuse it.
// Then the SmartGroup rule editor, which shows what the chosen mode uses, and a device's relations
// page, opened from the device's page, read for resource keys, template marks and bare numbers
// where a person reads words. Each page is kept as a screenshot at 1400 and 390 px.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness/daemon_fixture.h"
#include "harness/page_kit.h"
#include "harness/test_paths.h"
#include "walk_run.h"
#include "web_run_support.h"

namespace {

// What no page shows a person: resource keys, template marks and values a script did not have.
const char* const raw_marks_js = R"JS(["nv/", "ui/", "%s", "{{", "<%", "Rule 0", "undefined", "NaN", "null"])JS";

// The Python text is joined at start-up from three pieces. The text of chromium_path() stands
// before "import chromium", and raw_marks_js is spliced in as RAW, since a list of plain quoted
// strings reads the same in Python as in JavaScript. Namespace-scope strings in one file are built
// in order of definition, so raw_marks_js and walk_head must stay above the scripts that use them.
// The six arguments are unpacked at once, so a missing one ends the script at that line. What the
// steps find goes into w.report, the JSON that the test later reads by key.
const std::string browser_script = kx_test::chromium_path() + R"PY(
import json
import sys
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password, kinds = sys.argv[1:7]
kinds = json.loads(kinds)
w = chromium.Walk(profile, shots)
d, out, until = w.d, w.report, w.until

RAW = )PY" + std::string(raw_marks_js) + R"PY(


def raw_marks():
    """The marks of RAW the page in view shows a person, with the words around them."""
    text = d.execute_script('return document.body.innerText;')
    found = []
    for mark in RAW:
        at = text.find(mark)
        if at >= 0:
            found.append(text[max(0, at - 30):at + 30])
    return found


def device_page():
    """The page of the device "walk box", reached from the side menu."""
    return w.menu_then_link('m-devices', "document.getElementById('adddeviceform')", 'walk box',
                            "document.getElementById('addmonitor')", 'the device walk box')


def field(path):
    named = d.find_elements(By.CSS_SELECTOR, '#monform [name="object/%s"]' % path)
    return named[-1] if named else None


# The message beside each field the check marked, by the field's path.
MARKED = """
var seen = {};
document.querySelectorAll('#monform .invalid').forEach(function (f) {
  var note = f.nextElementSibling;
  seen[f.name.replace(/^object\\//, '')] = note && note.classList.contains('field-message') ? note.textContent : null;
});
return seen;
"""


def choose(path, value):
    """The setting at `path` set to `value` as a person does: a list's entry chosen, a box ticked
    or cleared, a text typed."""
    f = field(path)
    if f.tag_name == 'select':
        Select(f).select_by_value(value)
    elif f.get_attribute('type') == 'hidden':
        box = f.find_element(By.XPATH, 'following-sibling::input[@type="checkbox"]')
        if (f.get_attribute('value') == 'true') != (value == 'true'):
            box.click()
    else:
        f.clear()
        f.send_keys(value)


def refused(row, kind, paths, modes):
    """A new monitor of `kind` named by hand, put in `modes`, `paths` emptied, then Save: what the
    page said, kept as `row`."""
    if not w.new_monitor_form('walk box', kind) or not w.open_panels():
        return
    seen = {'missing': [p for p in list(paths) + list(modes) if field(p) is None]}
    name = field('nv/ui/name')
    name.clear()
    name.send_keys('Walk %s' % kind)
    for p, value in modes.items():
        if field(p) is not None:
            choose(p, value)
    for p in paths:
        if field(p) is not None:
            field(p).clear()
    before = d.current_url
    chromium.click_css(d, lambda line: out.setdefault('findings', []).append(line), '#save', 'Save')
    if until('the refusal of kind %s' % kind, 30, "document.getElementById('monerror').textContent.length > 0"):
        seen['marked'] = d.execute_script(MARKED)
        seen['notice'] = d.find_element(By.ID, 'monerror').text
        seen['name_kept'] = field('nv/ui/name').get_attribute('value')
        seen['stayed'] = d.current_url == before
        seen['raw'] = raw_marks()
    out.setdefault('kinds', {})[row] = seen
    if row == '10':
        w.shots_at_widths('form_words_kerberos_refused')
    if row == '202 env':
        w.shots_at_widths('form_words_process_env_refused')


def shown_settings():
    """The rule editor's settings a person sees, by the first word of their labels; the group
    picker as "picker"."""
    return d.execute_script("""
var seen = [];
document.querySelectorAll('#subform label, #subform .monpick').forEach(function (e) {
  if (!e.getClientRects().length) return;
  seen.push(e.tagName === 'LABEL' ? e.firstChild.textContent.trim() : 'picker');
});
return seen;""")


def rule_editor():
    """A new SmartGroup's first rule in its editor, kept, then opened again from the list."""
    if not w.menu_then_link('m-filterlist', "document.getElementById('addfilter')", 'Add SmartGroup',
                            "document.getElementById('sgform')", 'Add SmartGroup'):
        return
    d.find_element(By.ID, 'nv-ui-name').send_keys('Walk boxes')
    # Before its first rule the group says what rules do, rather than showing an empty table.
    out['no_rules'] = [e.text for e in d.find_elements(By.ID, 'norules')]
    out['empty_tables'] = len(d.find_elements(By.CSS_SELECTOR, '#rules'))
    d.find_element(By.ID, 'addrule').click()
    if not until('the rule editor', 60, "document.getElementById('subform')"):
        return
    out['new_legend'] = d.find_element(By.CSS_SELECTOR, '#subform legend').text
    column = Select(d.find_element(By.ID, 'sub-name'))
    out['new_column'] = column.first_selected_option.text
    out['columns'] = [o.text for o in column.options]
    out['new_raw'] = raw_marks()
    w.shots_at_widths('form_words_rule_new')
    column.select_by_visible_text('Address')
    d.find_element(By.ID, 'sub-regex').send_keys('^127')
    # Each mode shows what it uses; what was typed for another stays.
    mode = Select(d.find_element(By.ID, 'sub-mode'))
    out['shown'] = {'pattern': shown_settings()}
    for value, word in (('3', 'state'), ('1', 'group'), ('6', 'tag'), ('5', 'pattern again')):
        mode.select_by_value(value)
        out['shown'][word] = shown_settings()
        if value == '3':
            w.shots_at_widths('form_words_rule_state')
    out['typed_kept'] = [d.find_element(By.ID, 'sub-regex').get_attribute('value'),
                         Select(d.find_element(By.ID, 'sub-name')).first_selected_option.text]
    d.find_element(By.ID, 'subsave').click()
    if not until('the rule kept', 60, "document.querySelectorAll('#rules tr.rule').length === 1 && !document.getElementById('subform')"):
        return
    out['rule_row'] = d.find_element(By.CSS_SELECTOR, '#rules tr.rule').text
    out['list_raw'] = raw_marks()
    d.find_element(By.CSS_SELECTOR, '#rules tr.rule button.edit').click()
    if not until('the rule editor again', 60, "document.getElementById('subform')"):
        return
    out['kept_legend'] = d.find_element(By.CSS_SELECTOR, '#subform legend').text
    out['kept_column'] = Select(d.find_element(By.ID, 'sub-name')).first_selected_option.text
    out['kept_raw'] = raw_marks()
    w.shots_at_widths('form_words_rule_kept')


def relations():
    """The device's relations, opened from its page: its kind, parent and members in words."""
    if not device_page():
        return
    chromium.click_css(d, lambda line: out.setdefault('findings', []).append(line), 'a#relations', 'Relations')
    if not until('the relations', 60, "document.getElementById('relations')"):
        return
    text = lambda css: (chromium.first(d, css) or type('none', (), {'text': None})).text
    out['rel'] = {
        'title': d.title,
        'heading': text('#heading'),
        'kind': text('#typeid'),
        'parent': text('#parentid'),
        'members': [[c.text for c in r.find_elements(By.TAG_NAME, 'td')]
                    for r in d.find_elements(By.CSS_SELECTOR, '#children tr.member')],
        'history': w.texts('#history li.entry'),
        'raw': raw_marks(),
    }
    w.shots_at_widths('form_words_relations')
    # A member leads to its own relations.
    chromium.click_css(d, lambda line: out.setdefault('findings', []).append(line), '#children tr.member a', 'a member')
    if until('the member\'s relations', 60, "document.getElementById('relations') && "
                                            "document.getElementById('relations').getAttribute('data-id') === '10'"):
        out['rel']['member_heading'] = text('#heading')
        out['rel']['member_parent'] = text('#parentid')


def walk():
    chromium.resize(d, 1400, 900)
    w.login(base, user, password)
    if not until('the side menu', 60, "document.getElementById('m-devices')"):
        return
    for row, kind, paths, modes in kinds:
        refused(row, kind, paths, modes)
    rule_editor()
    relations()


w.run(walk)
)PY";

// The start of the walks signed in as one account: the browser, its report and waits.
const std::string walk_head = kx_test::chromium_path() + R"PY(
import sys
import chromium
from selenium.webdriver.common.by import By
from selenium.webdriver.support.ui import Select

base, profile, shots, user, password = sys.argv[1:6]
w = chromium.Walk(profile, shots)
d, out, until = w.d, w.report, w.until


def menu_link(link, phone):
    """The side menu's entry `link` clicked; on a phone the menu is opened with its button first."""
    d.execute_script('window.scrollTo(0, 0);')
    if phone:
        d.find_element(By.ID, 'menubutton').click()
        if not until('the open menu', 30, "document.body.classList.contains('menu-open')"):
            return False
    d.find_element(By.ID, link).click()
    return True


def beside(field_id):
    """The message standing right after the element `field_id`, or None."""
    return d.execute_script(
        "var n = document.getElementById(arguments[0]).nextElementSibling;"
        "return n && n.classList.contains('field-message') ? n.textContent : null;", field_id)


def at_both_widths(menu_id, *steps):
    """Signed in through the form, each of `steps` (given the width) at 1400 and then 390 px."""
    chromium.resize(d, 1400, 900)
    w.login(base, user, password)
    if not until('the side menu', 60, "document.getElementById('%s')" % menu_id):
        return
    for width in (1400, 390):
        for step in steps:
            step(width)
)PY";

// An operator on a phone, 390 px wide: the side menu opened with its button, the notes board, a
// note posted, then edited on its own page and saved; each page read for what a narrow screen
// hides (a page wider than the screen) and for resource keys, and kept at 1400 and 390 px.
const std::string phone_script = walk_head + R"PY(

RAW = )PY" + std::string(raw_marks_js) + R"PY(


def look(name):
    """What a person on the phone meets on the page in view: its title, words no page should show,
    and how far the page runs past the screen's right edge."""
    text = d.execute_script('return document.body.innerText;')
    out.setdefault('pages', {})[name] = {
        'title': d.title,
        'raw': [text[max(0, text.find(m) - 30):text.find(m) + 30] for m in RAW if m in text],
        'overflow': d.execute_script('return document.documentElement.scrollWidth - window.innerWidth;'),
    }
    w.shots_at_widths('form_words_phone_' + name)
    chromium.resize(d, 390, 844)


def menu(link):
    """The side menu opened with its button, as a phone shows it, and `link` clicked."""
    return menu_link(link, True)


def walk():
    chromium.resize(d, 390, 844)
    w.login(base, user, password)
    if not until('the menu button', 60, "document.getElementById('menubutton')"):
        return
    if not menu('m-notes') or not until('the notes', 60, "document.getElementById('noteadd')"):
        return
    look('notes_empty')
    d.find_element(By.ID, 'post').send_keys('Rack 4 is cabled again')
    d.find_element(By.ID, 'postnote').click()
    if not until('the note posted', 60, "document.querySelectorAll('#noterows tr.note').length === 1"):
        return
    out['posted'] = d.find_element(By.CSS_SELECTOR, '#noterows tr.note').text
    look('notes_one')
    d.find_element(By.CSS_SELECTOR, '#noterows tr.note a.edit').click()
    if not until('the note form', 60, "document.getElementById('noteform')"):
        return
    out['edit_text'] = d.find_element(By.ID, 'value').get_attribute('value')
    look('note_edit')
    box = d.find_element(By.ID, 'value')
    box.clear()
    box.send_keys('Rack 4 is cabled and labelled')
    d.find_element(By.ID, 'save').click()
    if until('the notes again', 60, "document.getElementById('noteadd') && document.querySelectorAll('#noterows tr.note').length === 1"):
        out['saved'] = d.find_element(By.CSS_SELECTOR, '#noterows tr.note').text


w.run(walk)
)PY";

// An operator adds an account, a maintenance schedule and alert actions at 1400 and at 390 px,
// reaching each list from the side menu (the phone's opened with its button): an account without a
// name is refused beside the name field before it posts, both password fields still as typed; a
// schedule whose hour is 25 is refused by the server beside the hour field, with what was typed
// kept; e-mail, trap and own-text mail actions missing what they cannot send without are refused
// beside each such field, but not for a message they do not send. Mended, each is listed once saved.
const std::string account_script = walk_head + R"PY(


def menu(width, link):
    return menu_link(link, width < 600) and until('the list of ' + link, 60, "document.getElementById('add') || document.getElementById('new')")


def add_schedule(width):
    seen = out.setdefault('schedules', {}).setdefault(str(width), {})
    if not menu(width, 'm-maints'):
        return
    d.find_element(By.ID, 'add').click()
    if not until('the schedule form', 60, "document.getElementById('maint')"):
        return
    name = 'walk window %d' % width
    d.find_element(By.ID, 'nv-ui-name').send_keys(name)
    for box, value in (('start-hours', '25'), ('duration-hours', '1')):
        d.find_element(By.ID, box).clear()
        d.find_element(By.ID, box).send_keys(value)
    d.find_element(By.ID, 'save').click()
    if until('the schedule refused', 60, "document.getElementById('formerror')"):
        seen['beside'] = beside('start-hours')
        seen['notice'] = d.find_element(By.ID, 'formerror').text
        seen['typed'] = [d.find_element(By.ID, b).get_attribute('value') for b in ('nv-ui-name', 'start-hours')]
        seen['overflow'] = d.execute_script('return document.documentElement.scrollWidth - window.innerWidth;')
        w.shot('form_words_schedule_refused_%d' % width)
    d.find_element(By.ID, 'start-hours').clear()
    d.find_element(By.ID, 'start-hours').send_keys('2')
    d.find_element(By.ID, 'save').click()
    if until('the schedule listed', 60, "document.getElementById('add') && !document.getElementById('maint') && "
                                        "document.body.innerText.indexOf('%s') >= 0" % name):
        seen['listed'] = True


# The message beside each element the check marked, by the element's id.
MARKED_IDS = """
var seen = {};
document.querySelectorAll('.invalid').forEach(function (f) {
  var note = f.nextElementSibling;
  seen[f.id] = note && note.classList.contains('field-message') ? note.textContent : null;
});
return seen;
"""


def press(box):
    """The element `box` brought to the middle of the screen, clear of the header, and clicked."""
    e = d.find_element(By.ID, box)
    d.execute_script('arguments[0].scrollIntoView({block: "center"});', e)
    e.click()


def typed(box, text):
    e = d.find_element(By.ID, box)
    e.clear()
    if text:
        e.send_keys(text)


def refused_action(kind, name, fill, breaks, untick):
    """A new action of `kind` (its words in the list) on the alert in view: `fill` typed, then
    `breaks`, the boxes `untick` cleared, then Save: what the form said."""
    Select(d.find_element(By.ID, 'addtype')).select_by_visible_text(kind)
    press('addaction')
    if not until('the form of a new ' + kind, 60, "document.getElementById('kind')"):
        return None
    typed('nv-ui-name', name)
    for box, text in list(fill) + list(breaks):
        typed(box, text)
    for box in untick:
        if d.find_element(By.ID, box).is_selected():
            press(box)
    before = d.current_url
    press('save')
    if not until('the refusal of ' + kind, 30, "document.getElementById('actionerror').textContent.length > 0"):
        return None
    return {'marked': d.execute_script(MARKED_IDS), 'stayed': d.current_url == before,
            'name_kept': d.find_element(By.ID, 'nv-ui-name').get_attribute('value')}


TRAP_FILL = [('nv-addr', '127.0.0.1'), ('nv-community', 'public'), ('nv-fromaddr', '192.0.2.1')] + [
    ('content-%s-%s' % (m, f), v) for m in ('good', 'bad', 'info')
    for f, v in (('specific', '1'), ('varoid', '1.3.6.1.2.1.1.3.0'), ('fromoid', '1.3.6.1.4.1.9999'))]


def add_actions(width):
    seen = out.setdefault('actions', {}).setdefault(str(width), {})
    if not menu(width, 'm-alerts'):
        return
    press('new')
    if not until('the new alert form', 60, "document.getElementById('addtype')"):
        return
    typed('nv-ui-name', 'walk alert %d' % width)
    seen['mail'] = refused_action('E-mail', 'walk mail %d' % width, [], [('nv-sendmail-emailto', ''), ('nv-emailfrom', '')], [])
    if seen['mail'] is None:
        return
    w.shot('form_words_mail_action_refused_%d' % width)
    typed('nv-sendmail-emailto', 'ops@example.test')
    typed('nv-emailfrom', 'kx@example.test')
    press('save')
    if not until('the alert again', 60, "document.getElementById('addtype') && "
                                        "document.body.innerText.indexOf('walk mail %d') >= 0" % width):
        return
    seen['mail_listed'] = True
    seen['trap'] = refused_action('SNMP trap', 'walk trap %d' % width, TRAP_FILL,
                                  [('nv-addr', ''), ('nv-fromaddr', '300.1.1.1'), ('content-bad-specific', 'x1'),
                                   ('content-good-varoid', '')], ['content-good-enabled'])
    if seen['trap'] is None:
        return
    w.shot('form_words_trap_action_refused_%d' % width)
    press('cancel')
    if not until('the alert after the trap', 60, "document.getElementById('addtype')"):
        return
    seen['custom'] = refused_action('E-mail with its own text', 'walk text %d' % width,
                                    [('nv-sendmail-emailto', 'ops@example.test'), ('nv-emailfrom', 'kx@example.test'),
                                     ('content-info-text', 'Subject: news')],
                                    [('content-bad-text', ''), ('content-good-text', '')], ['content-good-enabled'])


def add_account(width):
    seen = out.setdefault('widths', {}).setdefault(str(width), {})
    chromium.resize(d, width, 900 if width > 600 else 844)
    if not menu(width, 'm-users'):
        return
    d.find_element(By.ID, 'add').click()
    if not until('the account form', 60, "document.getElementById('userform')"):
        return
    for box in ('pw', 'cpw'):
        d.find_element(By.ID, box).send_keys('Secret 9')
    before = d.current_url
    d.find_element(By.ID, 'save').click()
    if until('the refusal', 30, "document.getElementById('usererror') && "
                                "document.getElementById('usererror').textContent.length > 0"):
        seen['beside'] = beside('name')
        seen['notice'] = d.find_element(By.ID, 'usererror').text
        seen['typed'] = [d.find_element(By.ID, b).get_attribute('value') for b in ('pw', 'cpw')]
        seen['stayed'] = d.current_url == before
        seen['overflow'] = d.execute_script('return document.documentElement.scrollWidth - window.innerWidth;')
        w.shot('form_words_account_refused_%d' % width)
    name = 'walk op %d' % width
    d.find_element(By.ID, 'name').send_keys(name)
    d.find_element(By.ID, 'save').click()
    if until('the account listed', 60, "document.getElementById('add') && !document.getElementById('userform') && "
                                       "document.body.innerText.indexOf('%s') >= 0" % name):
        seen['listed'] = True
        w.shot('form_words_account_listed_%d' % width)


w.run(lambda: at_both_widths('m-users', add_account, add_schedule, add_actions))
)PY";

// An operator types a new SNMP trap action whose sender address is no IPv4 address: the form's
// script refuses it beside that field before it posts; with scripts turned off (once signed in,
// the form loaded afresh) it is posted as typed, and the server refuses it on the form again with
// the same sentence beside that field and above the buttons, with what was typed kept; mended, the
// action is listed once saved.
const std::string scriptless_script = walk_head + R"PY(


def refused_without_script(width):
    seen = out.setdefault('scriptless', {}).setdefault(str(width), {})
    chromium.resize(d, width, 900 if width > 600 else 844)
    if not menu_link('m-alerts', width < 600) or not until('the alerts', 60, "document.getElementById('new')"):
        return
    d.find_element(By.ID, 'new').click()
    if not until('the new alert form', 60, "document.getElementById('addtype')"):
        return
    d.find_element(By.ID, 'nv-ui-name').send_keys('scriptless alert %d' % width)
    Select(d.find_element(By.ID, 'addtype')).select_by_visible_text('SNMP trap')
    d.find_element(By.ID, 'addaction').click()
    if not until('the trap form', 60, "document.getElementById('kind')"):
        return
    name = 'scriptless trap %d' % width
    fill = [('nv-ui-name', name), ('nv-addr', '127.0.0.1'), ('nv-community', 'public'), ('nv-fromaddr', '300.1.1.1')]
    fill += [('content-%s-%s' % (m, f), v) for m in ('good', 'bad', 'info')
             for f, v in (('specific', '1'), ('varoid', '1.3.6.1.2.1.1.3.0'), ('fromoid', '1.3.6.1.4.1.9999'))]

    def typed_and_saved():
        for box, text in fill:
            e = d.find_element(By.ID, box)
            e.clear()
            e.send_keys(text)
        d.find_element(By.ID, 'save').click()

    # With its script the form refuses before it posts.
    before = d.current_url
    typed_and_saved()
    if until('the refusal of the form', 30, "document.getElementById('actionerror').textContent.length > 0"):
        seen['beside_script'] = beside('nv-fromaddr')
        seen['stayed_script'] = d.current_url == before
    d.execute_cdp_cmd('Emulation.setScriptExecutionDisabled', {'value': True})
    d.refresh()
    if not until('the trap form without script', 60, "document.getElementById('nv-fromaddr')"):
        return
    seen['script_ran'] = d.execute_script("return !!window.kxValidate;")
    typed_and_saved()
    if not until('the refusal from the server', 60, "document.getElementById('actionerror') && "
                                                    "document.getElementById('actionerror').textContent.length > 0"):
        return
    seen['beside'] = beside('nv-fromaddr')
    seen['notice'] = d.find_element(By.ID, 'actionerror').text
    seen['typed'] = [d.find_element(By.ID, b).get_attribute('value') for b in ('nv-ui-name', 'nv-fromaddr')]
    seen['overflow'] = d.execute_script('return document.documentElement.scrollWidth - window.innerWidth;')
    w.shot('form_rules_trap_refused_without_script_%d' % width)
    e = d.find_element(By.ID, 'nv-fromaddr')
    e.clear()
    e.send_keys('192.0.2.1')
    d.find_element(By.ID, 'save').click()
    if until('the trap listed', 60, "document.getElementById('addtype') && "
                                    "document.body.innerText.indexOf('%s') >= 0" % name):
        seen['listed'] = True
    # The page in view runs its scripts again once loaded afresh.
    d.execute_cdp_cmd('Emulation.setScriptExecutionDisabled', {'value': False})
    d.refresh()
    until('the alert with its scripts', 60, "!!window.kxValidate || document.readyState === 'complete'")


w.run(lambda: at_both_widths('m-alerts', refused_without_script))
)PY";

// An operator's inline help in the SmartGroup rule editor: off at first, each help item hidden
// with a Help button beside it; one shown by its button stays shown when the editor is opened
// again, and once My Settings shows inline help every item of the editor shows.
const std::string help_script = walk_head + R"PY(

# Each help item of the page by its item: whether it shows, and the words of its button.
HELP = """
var seen = {};
document.querySelectorAll('[data-helpitem]').forEach(function (h) {
  var b = h.previousElementSibling;
  seen[h.getAttribute('data-helpitem')] = {shown: !h.hidden, button: b && b.classList.contains('help-toggle') ? b.textContent : null};
});
return seen;
"""


def rule_editor(name):
    if not w.menu_then_link('m-filterlist', "document.getElementById('addfilter')", 'Add SmartGroup',
                            "document.getElementById('sgform')", 'Add SmartGroup'):
        return False
    d.find_element(By.ID, 'nv-ui-name').send_keys(name)
    d.find_element(By.ID, 'addrule').click()
    return until('the rule editor', 60, "document.getElementById('subform') && document.querySelector('.help-toggle')")


def walk():
    chromium.resize(d, 1400, 900)
    w.login(base, user, password)
    if not until('the side menu', 60, "document.getElementById('m-filterlist')"):
        return
    if not rule_editor('Walk help'):
        return
    out['first'] = d.execute_script(HELP)
    button = d.find_element(By.CSS_SELECTOR, '[data-helpitem="filters/regex"]').find_element(By.XPATH, 'preceding-sibling::button[1]')
    button.click()
    if not until('the choice kept', 30, "document.querySelector('.help-toggle[data-kept]')"):
        return
    out['kept'] = button.get_attribute('data-kept')
    out['clicked'] = d.execute_script(HELP)
    w.shots_at_widths('form_words_help_one')
    d.refresh()
    if not until('the rule editor again', 60, "document.getElementById('subform') && document.querySelector('.help-toggle')"):
        return
    out['again'] = d.execute_script(HELP)
    d.find_element(By.ID, 'subcancel').click()
    if not until('the SmartGroup', 60, "document.getElementById('sgform') && !document.getElementById('subform')"):
        return
    if not w.my_setting('ihelpdefault', 'Shown'):
        return
    if not rule_editor('Walk help two'):
        return
    out['all'] = d.execute_script(HELP)
    w.shots_at_widths('form_words_help_all')


w.run(walk)
)PY";

// googletest builds a new fixture object for each TEST_F, so the tests share no svc_: each writes
// its configuration, starts the service itself and walks it with one script.
class FormWordsWalkRun : public kx_test::daemon_fixture {
 protected:
  // Its inst.dir is used before start() is called: the tests write their records under inst.dir +
  // "/config/" first, so that these are in place when the service comes up. Its out is what is
  // printed when the start fails.
  kxtest::web_service_run svc_;
};

// Each kind by the settings its form must not save empty, and the words that name each in its
// message ("The port" names a port that is not a number from 1 to 65535). A row of one mode sets
// the settings that choose it first, and empties settings of other modes that must not be named.
struct kind_needs {
  // The number as text, since the script hands it to new_monitor_form() and types it into the
  // monitor's name, "Walk 202" for kind 202. Several rows may share one kind.
  const char* kind;
  // Must be complete for the row: the number of marked fields is compared with the size of this
  // map, so a setting that is marked but not listed fails as surely as one that is listed but not
  // marked.
  std::map<std::string, std::string> named;  // path below "object" -> the message's start
  // Applied before any field is emptied. For a ticked box the value is "true" or "false", and for
  // a list it is the entry's value, which may be the empty string as in "33 ungrouped". The
  // default of {} lets a row end after its second member.
  std::map<std::string, std::string> modes = {};   // path -> the value chosen before emptying
  // Nothing compares these paths by name. One that the form marks by mistake shows up as a
  // surplus: "202 exit code" names two settings and empties four, so the form must mark exactly
  // two.
  std::vector<std::string> also_emptied = {};      // emptied, but not needed in this mode
  // It is the key of the row's result in the report, so it must be unique: a second row with the
  // same key would overwrite the first one's result. Kind 202 has three rows, "202", "202 env" and
  // "202 exit code". The script also compares it with "10" and "202 env" to decide which refusals
  // to keep as screenshots, so renaming the latter drops its pictures.
  const char* row = nullptr;                       // the row's name when it is not the kind's
};

// The pair most network kinds need. "The port" is not the start of an "is empty" message like the
// others: the check below recognises the path nv/port and expects a whole sentence about the
// range.
const std::map<std::string, std::string> address_port = {{"nv/addr", "The address"}, {"nv/port", "The port"}};

// Merges two sets of needs into one. The first is taken by value, so adding to it leaves the
// caller's map alone. For kind 10 the account and realm are joined by the default address and
// port, four entries in all; kind 201 passes target as the base instead and so gets the log file
// and the target computer, without address or port.
std::map<std::string, std::string> with(std::map<std::string, std::string> more,
                                        const std::map<std::string, std::string>& base = address_port) {
  // insert() skips a key that is already there, so where both maps name a path the words given in
  // the first argument win over those of the base.
  more.insert(base.begin(), base.end());
  return more;
}

// The table that drives both sides of the first test: the script receives the paths and modes, and
// the checks use the words. The plain rows come first, one for each kind, followed by the rows
// that put a kind in a certain mode, so a kind with modes is opened more than once.
std::vector<kind_needs> every_kind() {
  std::vector<kind_needs> v;
  // Kinds that need the address and the port and nothing else. A kind that gains another required
  // setting has to move from this list to a row of its own below, because one more marked field
  // makes the count differ.
  for (const char* k : {"0", "1", "2", "3", "4", "5", "7", "8", "9", "11", "13", "14", "15", "17", "25", "26", "28",
                        "30", "31", "32"})
    v.push_back({k, address_port});
  // Not a full row by itself: the kinds that use it pass it through with(), so their forms must
  // name the address and the port as well.
  const std::map<std::string, std::string> url = {{"nv/url", "The URL"}};
  // Both mail kinds, 21 and 23, add the address and port to these two, so four fields are emptied
  // and four messages expected.
  const std::map<std::string, std::string> mail = {{"nv/emailto", "The recipient address"},
                                                   {"nv/emailfrom", "The sender address"}};
  // Serves in two roles: as the whole need of kinds 209, 210, 214 and 215, and as the base in
  // place of address_port for kind 201.
  const std::map<std::string, std::string> target = {{"nv/target", "The target computer"}};
  // Shared by kinds 39 and 40. It holds the address but no port, so it is used as it stands and
  // not through with().
  const std::map<std::string, std::string> sensor = {{"nv/addr", "The address"},
                                                     {"nv/instance/handle", "The instance"},
                                                     {"nv/thold/avgmin", "The lowest average"},
                                                     {"nv/thold/avgmax", "The highest average"}};
  // Each row is brace-initialised in member order: kind, named, modes, also_emptied, row. A row
  // that gives a name must therefore spell out {} for an empty also_emptied, as "33 grouped" does.
  // A needed setting that a row leaves out is expected to be filled already: "24 v3" lists neither
  // address nor port, so the new form must open with values its own check accepts, or more than
  // two fields would be marked.
  v.insert(v.end(), {
      {"6", with(url)},
      {"10", with({{"nv/account", "The account"}, {"nv/realm", "The realm"}})},
      {"12", with({{"nv/download", "The amount to read"}, {"nv/thold/avgmin", "The lowest average"}})},
      {"16", {{"nv/addr", "The address"}}},
      {"18", {{"nv/port", "The port"}, {"nv/queryaddr", "The name to resolve"}}},
      {"19", with(url)},
      {"20", with(url)},
      {"21", with(mail)},
      {"22", with(url)},
      {"23", with(mail)},
      {"24", with({{"nv/community", "The SNMP community"}, {"nv/oid", "The OID"}})},
      {"27", with(url)},
      {"29", with({{"nv/community", "The SNMP community"}})},
      {"33", with({{"nv/proto", "The protocol"}})},
      {"34", {{"nv/ui/name", "The monitor needs a name"}}},
      {"35", {{"nv/tactic", "The method"}}},
      {"36", {{"nv/instance/handle", "The instance"}}},
      {"37", {{"nv/instance/handle", "The instance"}}},
      {"38", {{"nv/tactic", "The method"}, {"nv/thold/avgmin", "The lowest average charge"}}},
      {"39", sensor},
      {"40", sensor},
      {"41", {{"nv/addr", "The address"}, {"nv/instance/handle", "The instance"}}},
      {"42", with({{"nv/community", "The SNMP community"}})},
      {"200", {{"nv/tactic", "The method"}, {"nv/instance/handle", "The instance"},
               {"nv/thold/avgmin", "The least free space"}}},
      {"201", with({{"nv/info/logfile", "The log file"}}, target)},
      {"202", {{"nv/file", "The file"}}},
      {"203", {{"nv/file", "The file"}}},
      {"206", {{"nv/instance/handle", "The instance"}}},
      {"207", {{"nv/provider", "The provider"}, {"nv/kind", "The kind"}}},
      {"208", {{"nv/provider", "The provider"}, {"nv/kind", "The kind"}, {"nv/querystring", "The query"},
               {"nv/maxrows", "The most rows read"}}},
      {"209", target},
      {"210", target},
      {"211", {{"nv/ui/name", "The monitor needs a name"}}},
      {"212", {{"nv/file", "The file"}}},
      {"213", {{"nv/ui/name", "The monitor needs a name"}}},
      {"214", target},
      {"215", target},
      {"216", {{"nv/server", "The server"}, {"nv/namespace", "The WMI namespace"}, {"nv/class", "The WMI class"},
               {"nv/property", "The property"}}},
      {"217", {{"nv/vozi/target", "The ESX host or vCenter"}, {"nv/vozi/metric", "The metric"}}},
      // The settings of one mode: needed in it, not in the others.
      {"202", {{"nv/file", "The file"}, {"nv/envname", "The environment variable"},
               {"nv/envvalue", "The expected value"}},
       {{"nv/checkenv", "true"}}, {"nv/retvalue"}, "202 env"},
      {"202", {{"nv/file", "The file"}, {"nv/retvalue", "The expected return value"}},
       {{"nv/checkenv", "false"}}, {"nv/envname", "nv/envvalue"}, "202 exit code"},
      {"33", {{"nv/groupid", "The group id"}, {"nv/proto", "The protocol"}}, {{"nv/groupmode", "members"}}, {},
       "33 grouped"},
      {"33", {{"nv/proto", "The protocol"}}, {{"nv/groupmode", ""}}, {"nv/groupid"}, "33 ungrouped"},
      {"29", {{"nv/snmpv3cred/monitoring", "The SNMPv3 credential is not chosen"}}, {{"nv/snmpver", "3"}}, {},
       "29 v3"},
      {"24", {{"nv/oid", "The OID"}, {"nv/snmpv3cred/monitoring", "The SNMPv3 credential is not chosen"}},
       {{"nv/snmpver", "3"}}, {}, "24 v3"},
  });
  return v;
}

// One browser session covers three subjects in turn: every row of the table, then the rule editor,
// then the relations pages. The script only records what it saw; the judging is done here after it
// has ended, so most checks are EXPECTs and one run can report several differences.
TEST_F(FormWordsWalkRun, EveryKindNamesEachEmptySettingItNeedsAndTheRuleEditorSpeaksInWords) {
  // GTEST_SKIP returns from the test body, so on a machine without the browser the test counts as
  // skipped, and neither configuration is written nor a service started.
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  // The trailing slash is part of the value, since the record paths are appended directly, as in c
  // + "groups/4.x".
  const std::string c = svc_.inst.dir + "/config/";
  kxtest::write_walk_admin(c);
  // The script finds this device by its visible name, both to add the new monitors and to reach
  // the relations page, so "walk box" must match the text in browser_script. The link to the
  // monitor is written on both sides: this record lists 10 in its col, and monitor 10 names 4 as
  // its parentid. The script also waits for data-id 10 after following the member's link, so the
  // two ids cannot be changed here alone.
  kxtest::write_file(c + "groups/4.x", "<device><id>4</id><typeid>3899973</typeid><nv><ui><name>walk box</name></ui>"
                                       "<addr>127.0.0.1</addr></nv><parentid>1</parentid><col><u0>10</u0></col></device>");
  // Disabled: its relations show it without a probe running.
  kxtest::write_file(c + "monitors/10.x",
                     "<monitor><id>10</id><typeid>31</typeid><enabled>false</enabled><testing><up>60</up><warn>60</warn>"
                     "<down>60</down><lost>60</lost></testing><notifyfailures>1</notifyfailures><maxalerts>5</maxalerts>"
                     "<maxtest>5</maxtest><nv><ui><name>port nine</name></ui><addr>127.0.0.1</addr><port>9</port></nv>"
                     "<parentid>4</parentid></monitor>");
  // An ASSERT, because without a running service the walk could only run out its waits. The
  // service's own output is printed as the reason.
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  // Built once and used twice, to make the script's table and to judge its report, so what was
  // asked and what is expected cannot drift apart.
  const std::vector<kind_needs> kinds = every_kind();
  // Becomes a JSON array of four-element arrays, which walk() in the script takes apart as row,
  // kind, paths, modes. The order of the elements below must match that loop.
  nlohmann::json table = nlohmann::json::array();
  for (const kind_needs& k : kinds) {
    // Created as an array explicitly because it may stay empty: row "29 v3" names a credential
    // alone, which is not emptied. A default json value would be written as null, and the script's
    // list(paths) fails on None, while [] passes through.
    nlohmann::json paths = nlohmann::json::array();
    // Two sorts of needed setting are left for the form as they are. One that the row has just set
    // through modes must keep that value. A path holding "cred/" is a choice from a list, which
    // WebDriver cannot clear like a text, and it is expected to be unchosen in a new form. So "24
    // v3" empties nv/oid only, yet expects messages for both nv/oid and nv/snmpv3cred/monitoring.
    for (const auto& [path, words] : k.named)
      if (k.modes.count(path) == 0 && path.find("cred/") == std::string::npos) paths.push_back(path);
    // The script is not told which paths are needed and which are not; it empties them alike. For
    // "202 exit code" it gets nv/file, nv/retvalue, nv/envname and nv/envvalue, and only the first
    // two may be marked.
    for (const std::string& path : k.also_emptied) paths.push_back(path);
    // A braced list turns into a JSON object only when every element is a pair that starts with a
    // string; this one starts with a plain string, so it stays an array. An empty modes map is
    // written as {}, which the script's modes.items() accepts.
    table.push_back({k.row ? k.row : k.kind, k.kind, paths, k.modes});
  }
  // The table travels as a single command-line argument, the sixth the script reads. The single
  // quotes keep its double quotes and spaces together, so no row name, path or mode value may
  // contain an apostrophe. The expected words are not part of the table and are free of that
  // limit.
  const nlohmann::json seen = kxtest::walk_report(svc_, browser_script, "formwords", "'" + table.dump() + "'");
  // Formatted once and attached to the checks, so that a failure shows the whole report and not
  // just the one value that differed.
  const std::string all = seen.dump(2);
  // This is a key at the top level of the report. The list of the same name that refused() makes
  // for each row lies below "kinds" and is checked in the loop.
  EXPECT_FALSE(seen.contains("missing")) << all;
  // The script creates this key when click_css hands its callback a first line, so the key being
  // absent means that no such click had anything to report.
  EXPECT_FALSE(seen.contains("findings")) << all;

  for (const kind_needs& k : kinds) {
    // Must be worked out as it was for the table above, since the script files the result under
    // exactly this text.
    const std::string row = k.row ? k.row : k.kind;
    SCOPED_TRACE("kind " + row);
    // Falls back to null when the row is not in the report, which happens when the form or its
    // panels did not open and refused() returned before recording anything.
    const nlohmann::json got = seen.value("kinds", nlohmann::json::object()).value(row, nlohmann::json());
    // Stops the whole test, not just this row: the remaining rows, the rule editor and the
    // relations are then not judged, and the printed report is the place to look for them.
    ASSERT_TRUE(got.is_object()) << all;
    // Reading a const json with [] requires the key to exist. It does, because refused() creates
    // its record with this key already in it. A path that the form lacks is listed here and passed
    // over by the script, so a renamed field shows as a missing one and not as a Python error.
    EXPECT_EQ(got["missing"], nlohmann::json::array()) << "fields the form does not show";
    // The script compares the address of the page before the save with the one after the refusal
    // appeared. The value is not recorded at all if no refusal came within the wait, so the
    // default of false makes that case fail too.
    EXPECT_EQ(got.value("stayed", false), true) << "the refused form was posted";
    // True for kinds 34, 211 and 213, where the name is itself the needed setting. The script
    // types a name in every form first and then empties the listed paths, so in these rows the
    // name is typed and removed again.
    const bool unnamed = k.named.count("nv/ui/name") > 0;
    // Built from the kind and not from the row, because that is what the script types: row "202
    // env" expects "Walk 202".
    EXPECT_EQ(got.value("name_kept", ""), unnamed ? std::string() : std::string("Walk ") + k.kind) << "what was typed is kept";
    EXPECT_EQ(got.value("raw", nlohmann::json::array()), nlohmann::json::array());
    // The keys are paths without the leading "object/", which the script strips from the field
    // names so that they compare directly with named. A marked field with no message right after
    // it has null as its value.
    const nlohmann::json marked = got.value("marked", nlohmann::json::object());
    // Together with the loop below this makes the match exact: the loop finds a message for each
    // expected path, and the equal count leaves no room for others. In "33 ungrouped" nv/groupid
    // is emptied but one mark is expected, so naming the group id as well would give two.
    EXPECT_EQ(marked.size(), k.named.size()) << marked.dump();
    const std::string notice = got.value("notice", "");
    // A new monitor has no stored name yet, so the messages name the setting alone.
    for (const auto& [path, words] : k.named) {
      // A field that is not marked, or is marked without a message, becomes an empty string here.
      // The comparisons that follow then fail, whereas the search in the notice would not, since
      // an empty string is found in any text.
      const std::string message = marked.contains(path) && marked[path].is_string() ? marked[path].get<std::string>() : "";
      if (path == "nv/port") {
        // Compared in full, as the table holds only "The port". An emptied port and one outside
        // the range are thus answered by the same sentence.
        EXPECT_EQ(message, "The port must be a number from 1 to 65535");
      } else if (path == "nv/ui/name") {
        // Here the table holds the complete message, so it is compared whole and needs no advice
        // after it.
        EXPECT_EQ(message, words);
      } else {
        // A record chosen from a list is "not chosen"; a text is "empty".
        const std::string start = words.find(" is ") != std::string::npos ? words + ": " : words + " is empty: ";
        // rfind with position 0 can match at the very start only, so it tests for a prefix. For
        // "The address" the start is "The address is empty: ", and for "The SNMPv3 credential is
        // not chosen", which contains " is ", it is those same words and ": ".
        EXPECT_EQ(message.rfind(start, 0), 0u) << path << ": " << message;
        // " is empty: " takes 11 characters after the words, so a total above words + 20 leaves at
        // least 10 for the advice that follows. A message that ended at the colon would pass the
        // prefix test and fail here.
        EXPECT_GT(message.size(), words.size() + 20) << "it says what to enter: " << message;
      }
      // The notice above the buttons lists every refusal, not only the first.
      EXPECT_NE(notice.find(message), std::string::npos) << notice;
    }
  }

  // The rule editor names a new rule and its column in words; kept, the rule is named by its place
  // in the list, from 1, as a person counts the rows.
  EXPECT_EQ(seen.value("no_rules", nlohmann::json::array()),
            nlohmann::json::array({"No rules yet. Add a rule to choose what the SmartGroup holds: the rules run in "
                                   "their order, each adding or removing what it matches."}))
      << all;
  // The default of -1 makes the check fail when the script never reached the group's form, where 0
  // would have hidden it.
  EXPECT_EQ(seen.value("empty_tables", -1), 0) << all;
  // Read before anything is typed or kept, so the rule has no place in a list yet.
  EXPECT_EQ(seen.value("new_legend", ""), "New rule") << all;
  // The entry already selected when the editor opens; the script changes it to "Address" only
  // after reading this.
  EXPECT_EQ(seen.value("new_column", ""), "Name") << all;
  // Read after the rule was kept and its Edit button pressed in the list.
  EXPECT_EQ(seen.value("kept_legend", ""), "Rule 1 of the list") << all;
  // The column was chosen in the first editor, so finding it again after reopening shows that the
  // choice was stored with the rule and did not fall back to "Name".
  EXPECT_EQ(seen.value("kept_column", ""), "Address") << all;
  // "pattern" is read in the mode a new rule starts in, before the script selects any; the other
  // four follow its changes of mode in turn. Only elements with a box on the page are counted, and
  // each list is in page order, so a label that moves fails as well as one that appears or
  // vanishes. "picker" stands for the group picker, which is no label.
  EXPECT_EQ(seen.value("shown", nlohmann::json::object()), nlohmann::json::parse(R"({
      "pattern": ["Mode", "Column tested", "Pattern"], "state": ["Mode", "State"],
      "group": ["Mode", "Group", "picker"], "tag": ["Mode", "Tag", "Pattern"],
      "pattern again": ["Mode", "Column tested", "Pattern"]})")) << all;
  // Read after the editor has gone through the state, group and tag modes and back, so it shows
  // that changing the mode hides the settings without clearing them.
  EXPECT_EQ(seen.value("typed_kept", nlohmann::json::array()), nlohmann::json::parse(R"(["^127", "Address"])")) << all;
  // Only part of the row is compared, since its text also runs through the other cells.
  EXPECT_NE(seen.value("rule_row", "").find("Add by pattern Address"), std::string::npos) << all;
  // These are the new editor, the list with the kept rule, and the editor opened again. A page
  // never reached passes here by the default, but its legend or row text, checked above, would
  // then be empty and fail.
  for (const char* page : {"new_raw", "list_raw", "kept_raw"})
    EXPECT_EQ(seen.value(page, nlohmann::json::array()), nlohmann::json::array()) << page << " " << all;
  // The device's page leads to its relations, which name its kind, parent, members and the
  // records shown before by what a person knows them as.
  const nlohmann::json rel = seen.value("rel", nlohmann::json::object());
  // Read on the device's own relations page. The members' keys further down come from the second
  // page, which the script opens by following the link in the member table.
  EXPECT_EQ(rel.value("title", ""), "Relations") << all;
  EXPECT_EQ(rel.value("heading", ""), "Relations of device walk box") << all;
  EXPECT_EQ(rel.value("kind", ""), "Device") << all;
  // A device may sit in several groups: it names no single parent.
  EXPECT_TRUE(rel.contains("parent") && rel["parent"].is_null()) << all;
  // One table row with two cells, the name from monitor 10's record and its kind as a word. The
  // record is written disabled, and a disabled member must be listed all the same.
  EXPECT_EQ(rel.value("members", nlohmann::json::array()), nlohmann::json::parse(R"([["port nine", "telnet"]])")) << all;
  // The script reads the history while the device's page is in view, before it goes on to the
  // member, so the device is the single entry. The J in the raw string's delimiter is needed: the
  // text contains a closing bracket followed by a quote, which would end a plain raw string early.
  EXPECT_EQ(rel.value("history", nlohmann::json::array()), nlohmann::json::parse(R"J(["walk box (Device)"])J")) << all;
  EXPECT_EQ(rel.value("raw", nlohmann::json::array()), nlohmann::json::array()) << all;
  // Recorded only once the page shows data-id 10, so an empty value here means that the member's
  // link did not lead to that monitor's relations.
  EXPECT_EQ(rel.value("member_heading", ""), "Relations of monitor port nine") << all;
  // The counterpart to the device: a monitor belongs to a single device, so its page does name a
  // parent, with the kind in brackets after the name.
  EXPECT_EQ(rel.value("member_parent", ""), "walk box (Device)") << all;
  // Goes through every column the rule editor offers, and not just the two that the script
  // selects.
  for (const auto& column : seen.value("columns", nlohmann::json::array())) {
    const std::string word = column.get<std::string>();
    // A dot, a slash or an underscore marks a setting's path rather than a word: "nv/ui/name"
    // would be caught by its first slash, while "Address" passes.
    EXPECT_EQ(word.find_first_of("./_"), std::string::npos) << word;
  }
}

}  // namespace

namespace {

// The script works at 390 by 844 from the sign-in on, so the menu has to be opened with its
// button. Each step waits for the one before it and the walk returns at the first wait that fails;
// what was not reached is then absent from the report, and the defaults below are chosen to fail
// in that case.
TEST_F(FormWordsWalkRun, AnOperatorOnAPhonePostsAndEditsANoteWithinTheScreen) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::write_walk_admin(svc_.inst.dir + "/config/");
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  // The last argument is empty because walk_head unpacks exactly five arguments. An extra one
  // would not reach the script, which cuts the list at that number.
  const nlohmann::json seen = kxtest::walk_report(svc_, phone_script, "formwordsphone", "");
  const std::string all = seen.dump(2);
  const nlohmann::json pages = seen.value("pages", nlohmann::json::object());
  // The pages are the empty notes board, the board with one note, and the note's edit form. A walk
  // that stopped early leaves fewer, which this count catches before the loop passes over a short
  // list.
  EXPECT_EQ(pages.size(), 3u) << all;
  // Each entry was taken by look() at phone width before the screenshots changed the size. look()
  // sets the window back to 390 by 844 afterwards, which the next steps rely on.
  for (const auto& [name, page] : pages.items()) {
    EXPECT_FALSE(page.value("title", "").empty()) << name;
    EXPECT_EQ(page.value("raw", nlohmann::json::array()), nlohmann::json::array()) << name;
    // Nothing but a table's own box may run past a 390 px screen.
    EXPECT_LE(page.value("overflow", 1000), 0) << name << " " << all;
  }
  // Searched for and not compared whole, because the row's text may hold other cells besides the
  // note.
  EXPECT_NE(seen.value("posted", "").find("Rack 4 is cabled again"), std::string::npos) << all;
  // Taken from the input box itself, so it can be compared exactly: the form must open with the
  // note as it was posted.
  EXPECT_EQ(seen.value("edit_text", ""), "Rack 4 is cabled again") << all;
  // The script records this only when the board again holds exactly one note, so an edit that
  // added a second note instead of changing the first would leave it empty.
  EXPECT_NE(seen.value("saved", "").find("Rack 4 is cabled and labelled"), std::string::npos) << all;
}

}  // namespace

namespace {

// Three steps run in one signed-in session, first all at 1400 px and then all at 390 px. In each,
// something is entered wrongly, the refusal is read, and then only the wrong part is mended. That
// the record is listed afterwards therefore also proves that the rest of what was typed had
// survived the refusal.
TEST_F(FormWordsWalkRun, AccountsSchedulesAndAlertActionsAreRefusedBesideTheFieldAtFaultKeepingWhatWasTyped) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::write_walk_admin(svc_.inst.dir + "/config/");
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  // add_account comes first in the script's list of steps and is the one that sets the window
  // size; add_schedule and add_actions work at the size it leaves. A change to the order of the
  // steps has to take the resizing along.
  const nlohmann::json seen = kxtest::walk_report(svc_, account_script, "formwordsaccount", "");
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen.value("waits", nlohmann::json::array()), nlohmann::json::array()) << all;
  // What stands beside a field: its message, or none.
  const auto beside = [](const nlohmann::json& j) {
    // The script returns None when no message follows the field, which arrives here as null and
    // cannot be read as a string, hence the test of the type. "(none)" equals no expected message,
    // so a missing message fails and reads clearly in the output.
    return j.contains("beside") && j["beside"].is_string() ? j["beside"].get<std::string>() : std::string("(none)");
  };
  // Strings, because the script files its results under str(width), and the same text ends each
  // record's name. The records of the first pass are still there in the second, so the width in
  // the name is what tells a newly saved one from them.
  for (const char* width : {"1400", "390"}) {
    SCOPED_TRACE(std::string("at ") + width + " px");
    const nlohmann::json got = seen.value("widths", nlohmann::json::object()).value(width, nlohmann::json::object());
    // The message beside the field has no full stop; the notice is the same sentence with one.
    // Both are checked from this one string.
    const std::string message = "The account needs a name: type the name it signs in with";
    EXPECT_EQ(beside(got), message) << all;
    // Unlike the schedule's notice below, it has no "Not saved. " in front: here the form refuses
    // before it posts.
    EXPECT_EQ(got.value("notice", ""), message + ".") << all;
    // Both password boxes, in the order pw, cpw. The script does not fill them again, so the save
    // that follows depends on these values being kept.
    EXPECT_EQ(got.value("typed", nlohmann::json::array()), nlohmann::json::parse(R"(["Secret 9", "Secret 9"])")) << all;
    EXPECT_TRUE(got.value("stayed", false)) << all;
    EXPECT_LE(got.value("overflow", 1000), 0) << all;
    // Set when the list is back, the account form is gone and the new name is in the page's text.
    // Only the name was added after the refusal.
    EXPECT_TRUE(got.value("listed", false)) << "the account is listed once saved: " << all;
    // The schedule's record. Its form is posted and answered by the server, so there is no
    // "stayed" to check; what matters is that the answer shows the form again.
    const nlohmann::json window = seen.value("schedules", nlohmann::json::object()).value(width, nlohmann::json::object());
    // Names the field by its label and repeats the value as it was entered. The hour 25 lies
    // outside 0 to 23, while the other box the script fills, a duration of 1 hour, must draw no
    // complaint.
    const std::string hour = "Starts at hour: \"25\" is not an hour from 0 to 23";
    EXPECT_EQ(beside(window), hour) << all;
    // The sentence beside the field, set between "Not saved. " and a full stop.
    EXPECT_EQ(window.value("notice", ""), "Not saved. " + hour + ".") << all;
    // The name and the hour, as the server put them back into the form: "walk window 1400" and
    // "25" in the first pass. The wrong hour is kept as well, so that it can be corrected instead
    // of typed anew.
    EXPECT_EQ(window.value("typed", nlohmann::json::array()),
              nlohmann::json::array({std::string("walk window ") + width, "25"})) << all;
    EXPECT_LE(window.value("overflow", 1000), 0) << all;
    // The script changes the hour alone, from 25 to 2, and saves again.
    EXPECT_TRUE(window.value("listed", false)) << "the schedule is listed once saved: " << all;
    // An e-mail action names both empty addresses; a trap action its receiver, a sender address
    // that is no IPv4 address and a message's specific trap that is no number, but not the fields
    // of a message it does not send.
    const nlohmann::json actions = seen.value("actions", nlohmann::json::object()).value(width, nlohmann::json::object());
    // For the mail action the script first empties both addresses, so it does not matter whether
    // the new form suggests any.
    const nlohmann::json mail = actions.value("mail", nlohmann::json::object());
    // The keys are element ids here, not setting paths, and the two objects are compared whole, so
    // a third marked field fails as well.
    EXPECT_EQ(mail.value("marked", nlohmann::json::object()), nlohmann::json::parse(R"({
        "nv-sendmail-emailto": "The recipient address is empty: enter the addresses the alert is mailed to, separated by commas",
        "nv-emailfrom": "The sender address is empty: enter the address the alert is sent from"})")) << all;
    EXPECT_TRUE(mail.value("stayed", false)) << all;
    // The name typed before the refusal, "walk mail 1400" in the first pass, is still in its box.
    EXPECT_EQ(mail.value("name_kept", ""), std::string("walk mail ") + width) << all;
    // Both addresses were typed into the refused form and saved from there, and the alert's page
    // then showed the action's name.
    EXPECT_TRUE(actions.value("mail_listed", false)) << "the mail action is listed once saved: " << all;
    const nlohmann::json trap = actions.value("trap", nlohmann::json::object());
    EXPECT_EQ(trap.value("marked", nlohmann::json::object()), nlohmann::json::parse(R"({
        "nv-addr": "The trap receiver is empty: enter the host the trap is sent to",
        "nv-fromaddr": "The sender address must be an IPv4 address, such as 192.0.2.1: the trap names it as its agent",
        "content-bad-specific": "The specific trap for a failure must be a whole number, such as 1"})")) << all;
    // After this refusal the script presses Cancel, so the trap action is not saved and the next
    // action starts from the alert's page.
    EXPECT_TRUE(trap.value("stayed", false)) << all;
    // The texts for "bad" and "good" are both emptied and the one for "info" is filled. As "good"
    // is unticked, the failure message is the only one left to name.
    EXPECT_EQ(actions.value("custom", nlohmann::json::object()).value("marked", nlohmann::json::object()),
              nlohmann::json::parse(R"({"content-bad-text":
                  "The message for a failure is empty: enter the mail to send with its own header lines, or untick Send"})"))
        << all;
  }
}

}  // namespace

namespace {

TEST_F(FormWordsWalkRun, AnAlertActionIsRefusedBesideTheFieldAtFaultWithItsScriptAndWithoutByTheServer) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::write_walk_admin(svc_.inst.dir + "/config/");
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  const nlohmann::json seen = kxtest::walk_report(svc_, scriptless_script, "formrulesscriptless", "");
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen.value("waits", nlohmann::json::array()), nlohmann::json::array()) << all;
  // One string judges both refusals, which is the point of the test: the rule in the script and
  // the rule on the server have to use the same words.
  const std::string said = "The sender address must be an IPv4 address, such as 192.0.2.1: the trap names it as its agent";
  // Both halves run at each width. The script turns scripting on again and reloads the page at the
  // end of the first pass, because the second pass begins with the refusal that needs the form's
  // script.
  for (const char* width : {"1400", "390"}) {
    SCOPED_TRACE(std::string("at ") + width + " px");
    const nlohmann::json got = seen.value("scriptless", nlohmann::json::object()).value(width, nlohmann::json::object());
    // The form's own check, before it posts, says the same beside the same field.
    EXPECT_EQ(got.value("beside_script", ""), said) << all;
    // The page's address was unchanged when the message appeared, so this first refusal came from
    // the form and not from the server.
    EXPECT_TRUE(got.value("stayed_script", false)) << all;
    // Asked after scripts were turned off and the form reloaded: window.kxValidate must not exist.
    // Without this check the second refusal could have come from the form's script again and would
    // say nothing about the server. The default of true makes a walk that never got this far fail.
    EXPECT_FALSE(got.value("script_ran", true)) << "the form's script ran: " << all;
    // This message was written into the page by the server, beside the same field that the script
    // marks.
    EXPECT_EQ(got.value("beside", ""), said) << all;
    // The server puts "Not saved. " before the sentence and a full stop after it, as it does for a
    // schedule.
    EXPECT_EQ(got.value("notice", ""), "Not saved. " + said + ".") << all;
    // The form was reloaded and filled again before it was posted, so these values come from the
    // server's answer: the action's name and the address as it was entered, still 300.1.1.1.
    EXPECT_EQ(got.value("typed", nlohmann::json::array()),
              nlohmann::json::array({std::string("scriptless trap ") + width, "300.1.1.1"})) << all;
    EXPECT_LE(got.value("overflow", 1000), 0) << all;
    EXPECT_TRUE(got.value("listed", false)) << "the action is listed once saved: " << all;
  }
}

}  // namespace

namespace {

// The editor's help items are read four times: when first opened, after one Help button was
// pressed, after the page was reloaded, and in another new group once the account's setting was
// changed. The four readings are compared whole, so an item that is added to or removed from the
// editor has to be entered in each of them.
TEST_F(FormWordsWalkRun, InlineHelpFollowsMySettingsAndEachItemsOwnButton) {
  if (!kx_test::browser_ready()) GTEST_SKIP() << "needs chromium, chromium-driver and python3-selenium";
  kxtest::write_walk_admin(svc_.inst.dir + "/config/");
  ASSERT_TRUE(svc_.start()) << kxtest::read_all(svc_.out);
  const nlohmann::json seen = kxtest::walk_report(svc_, help_script, "formwordshelp", "");
  const std::string all = seen.dump(2);
  EXPECT_EQ(seen.value("waits", nlohmann::json::array()), nlohmann::json::array()) << all;
  // Builds what the script's HELP reads for one item. The button's words go with the state, "Help"
  // while the item is hidden and "Hide help" while it shows; an item without a button would be
  // read as null and match neither.
  const auto item = [](bool shown) { return nlohmann::json{{"shown", shown}, {"button", shown ? "Hide help" : "Help"}}; };
  const nlohmann::json hidden = item(false), shown = item(true);
  // Inline help is off until the account turns it on: each item waits behind its button.
  EXPECT_EQ(seen.value("first", nlohmann::json::object()),
            (nlohmann::json{{"filters/status", hidden}, {"filters/name", hidden}, {"filters/tagname", hidden},
                            {"filters/regex", hidden}})) << all;
  // The value of data-kept on the pressed button. The script waits for this attribute before it
  // reloads the page, so that the reload cannot overtake the keeping of the choice.
  EXPECT_EQ(seen.value("kept", ""), "true") << all;
  // One item differs from the first reading, the one whose button was pressed. The same value
  // serves for the readings before and after the reload.
  const nlohmann::json one{{"filters/status", hidden}, {"filters/name", hidden}, {"filters/tagname", hidden},
                           {"filters/regex", shown}};
  // Pressing one button must leave the other three items hidden.
  EXPECT_EQ(seen.value("clicked", nlohmann::json::object()), one) << all;
  // A reload discards whatever the page itself remembered, so the item can show again only if the
  // choice was stored outside the page.
  EXPECT_EQ(seen.value("again", nlohmann::json::object()), one) << "the item's own choice is kept: " << all;
  // Read in a second new SmartGroup after the account's setting was changed to "Shown".
  // filters/regex was already shown by its own button, so the other three items, whose buttons
  // were not touched, are the ones that prove the setting works.
  EXPECT_EQ(seen.value("all", nlohmann::json::object()),
            (nlohmann::json{{"filters/status", shown}, {"filters/name", shown}, {"filters/tagname", shown},
                            {"filters/regex", shown}})) << all;
}

}  // namespace
