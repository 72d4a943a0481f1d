"""Words no person should have to read on a page: dotted template and property keys, lower-case
names joined by underscores (kind keys), icon codes such as "6_1", and the field names of records
as they are stored ("Failiffound", "Ssl ignoreca", "nv/addr").

key_words(text, fields) answers the offending words of a page's readable text; `fields` are the
record field paths ("nv/ssl/ignoreca") the page may show, from the record files and the names of
the page's form controls. A field segment counts as a stored name when it is no English word (the
Debian word list), so a label "Port" for "nv/port" is fine and "Headrequest" is not.
"""
import os
import re
import xml.etree.ElementTree as ET

# The first parts of the template, property and list keys of the interface.
KEY_PREFIXES = {'grp', 'mon', 'state', 'status', 'device', 'sel', 'xml', 'vs', 'alert', 'prof', 'user', 'site',
                'object', 'nv', 'ui', 'wiz', 'text_en', 'tokens', 'v8', 'html', 'page', 'kind', 'tpl', 'maint',
                'report', 'cfg', 'stats', 'rpt', 'dash', 'tools', 'help'}
# Words of the trade that are not in the general word list and read well as labels.
TRADE_WORDS = {'timeout', 'hostname', 'localhost', 'netmask', 'subnet', 'subnets', 'workgroup', 'filename',
               'uptime', 'traceroute', 'checksum', 'username', 'webmaster', 'telnet', 'dhcp', 'regex'}

# Settings the forms once showed as stored, whatever the page's records hold.
KNOWN_FIELDS = {'nv/failiffound', 'nv/headrequest', 'nv/ssl/ignoreca', 'nv/ssl/ignorecn', 'nv/usedelta', 'nv/useproxy',
                'nv/passiveftp', 'nv/checkcontent', 'nv/emailto', 'nv/emailfrom'}

_DICT = '/usr/share/dict/american-english'
_words = None


def english(word):
    global _words
    if _words is None:
        _words = set()
        if os.path.exists(_DICT):
            with open(_DICT, encoding='utf-8', errors='replace') as f:
                _words = {w.strip().lower() for w in f if "'" not in w}
    w = word.lower()
    return w in _words or w in TRADE_WORDS


def record_fields(folder):
    """The element paths below the root of every record file (*.x, *.xml) under `folder`, plain or
    in the protected form the store writes."""
    out = set()

    def walk(e, path):
        for c in e:
            if not isinstance(c.tag, str):
                continue
            p = path + '/' + c.tag if path else c.tag
            out.add(p)
            walk(c, p)

    for root, _, files in os.walk(folder):
        for name in files:
            if not name.endswith(('.x', '.xml')):
                continue
            path = os.path.join(root, name)
            try:
                walk(ET.parse(path).getroot(), '')
                continue
            except (ET.ParseError, OSError, ValueError):
                pass
            try:
                text = _unprotect(path)
                if text:
                    walk(ET.fromstring(text), '')
            except Exception:
                pass
    return out


def _unprotect(path):
    """The XML text of a record file in the protected form (record_file_reader.py), deciphered in
    this process when the cryptography package is there: a program run per file is slow."""
    import record_file_reader as r
    try:
        from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
    except ImportError:
        return r.plain(path)[0]
    data = open(path, 'rb').read()
    if len(data) < 24 or data[:8] != r.MAGIC:
        return None
    d = Cipher(algorithms.AES(bytes.fromhex(r.KEY)), modes.CTR(bytes(16))).decryptor()
    return d.update(data[24:]) + d.finalize()


_TOKEN = re.compile(r'[A-Za-z0-9_./@-]+')


def _stored_segments(fields):
    """Field segments (lower case, at least five letters) that are no word: shown alone, they are
    the stored name."""
    segs = set()
    for f in fields:
        for s in re.split(r'[/_]', f.lower()):
            if len(s) >= 5 and s.isalpha() and not english(s):
                segs.add(s)
    return segs


def key_words(text, fields=()):
    fields = set(fields) | KNOWN_FIELDS
    # A path shows as itself or as any tail of two parts or more ("object/nv/addr", "nv/addr").
    paths = set()
    for f in fields:
        parts = f.lower().split('/')
        paths.update('/'.join(parts[i:]) for i in range(len(parts) - 1))
    stored = _stored_segments(fields)
    out = []
    for m in _TOKEN.finditer(text):
        w = m.group(0).rstrip('./-')
        if not w or '@' in w:
            continue
        # An alert token ("%monitortype%", "%monitor[ui/name]%") is written to be typed as it is.
        before, after = text[m.start() - 1:m.start()], text[m.end():m.end() + 1]
        if before in ('%', '[') and after in ('%', ']'):
            continue
        head, dot, rest = w.partition('.')
        if dot and rest[:1].islower() and (head in KEY_PREFIXES or head.startswith(('v8_', 'si_'))):
            out.append(w)
            continue
        if re.fullmatch(r'\d+_\d+', w):
            out.append(w)  # an icon code
            continue
        plain = not re.search(r'[./-]', w)
        if plain and '_' in w.strip('_') and w[0].islower() and w == w.lower() and not w.endswith('_'):
            out.append(w)
            continue
        if '/' in w and w.lower() in paths:
            out.append(w)
            continue
        if plain and w.lower() in stored and (w == w.lower() or w == w.capitalize()):
            out.append(w)
    return out


# A label that names a measured quantity, and the units a person reads with one.
MEASURES = re.compile(r'\b(interval|timeout|time limit|delay|wait|age|period|duration|speed|size|width|height|'
                      r'average|free space|lasts|every)\b', re.I)
UNITS = re.compile(r'(\b(seconds?|minutes?|hours?|days?|weeks?|months?|ms|milliseconds?|bytes?|KB|MB|GB|kilobits|'
                   r'kilobytes|megabytes|pixels|baud|Mbit/s|percent|unit)\b|%)', re.I)


def unitless(labels):
    """The labels of number fields (text boxes holding a number or nothing) that name a measured
    quantity without its unit: where the walk can tell, a number stands with its unit."""
    return [l for l, value in labels if MEASURES.search(l) and not UNITS.search(l)
            and re.fullmatch(r'\s*-?[0-9.]*\s*', value or '')]


def input_labels(markup):
    """(label text, value) of every visible text box of an HTML document that stands inside a
    label element, the label's text without that of any list it holds."""
    import html.parser

    class Reader(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.labels = []  # open labels: [text, [values of their text boxes]]
            self.hidden = 0
            self.out = []

        def handle_starttag(self, tag, attrs):
            a = dict(attrs)
            if tag == 'label':
                self.labels.append(['', []])
            elif tag in ('select', 'script', 'style'):
                self.hidden += 1
            elif tag == 'input' and self.labels and (a.get('type') or 'text').lower() in ('text', 'number') \
                    and 'hidden' not in a:
                self.labels[-1][1].append(a.get('value') or '')

        def handle_endtag(self, tag):
            if tag == 'label' and self.labels:
                text, values = self.labels.pop()
                for v in values:
                    self.out.append((' '.join(text.split()), v))
            elif tag in ('select', 'script', 'style') and self.hidden:
                self.hidden -= 1

        def handle_data(self, d):
            if self.labels and not self.hidden:
                self.labels[-1][0] += d

    r = Reader()
    r.feed(markup)
    return r.out


def read_html(markup):
    """The visible text and the tooltips of an HTML document (scripts and styles left out), one
    piece a line, and the names of its form controls."""
    import html.parser

    VOID = {'area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'source', 'track', 'wbr'}

    class Reader(html.parser.HTMLParser):
        def __init__(self):
            super().__init__()
            self.open = []  # (tag, hides): scripts, styles and hidden elements hide what they hold
            self.out = []
            self.names = set()

        def hiding(self):
            return any(h for _, h in self.open)

        def handle_starttag(self, tag, attrs):
            a = dict(attrs)
            if tag not in VOID:
                self.open.append((tag, tag in ('script', 'style') or 'hidden' in a))
            if self.hiding() or 'hidden' in a:
                return
            for k, v in attrs:
                if k in ('title', 'alt', 'placeholder') and v:
                    self.out.append(v)
                elif k == 'name' and v and tag in ('input', 'select', 'textarea'):
                    self.names.add(v)

        def handle_startendtag(self, tag, attrs):
            self.handle_starttag(tag, attrs)
            if tag not in VOID and self.open and self.open[-1][0] == tag:
                self.open.pop()

        def handle_endtag(self, tag):
            for i in range(len(self.open) - 1, -1, -1):
                if self.open[i][0] == tag:
                    del self.open[i:]
                    break

        def handle_data(self, d):
            if not self.hiding():
                self.out.append(d)

    r = Reader()
    r.feed(markup)
    return '\n'.join(x.strip() for x in r.out if x.strip()), r.names


if __name__ == '__main__':
    # page_words.py FILE html|text [RECORDS]: the offending words of an HTML document's readable
    # text (its form controls naming fields too) or of a text, one a line, with the fields of the
    # record files under RECORDS. page_words.py FILE units: the labels of an HTML document's number
    # fields that name a measured quantity without its unit, one a line.
    import sys
    text = open(sys.argv[1], encoding='utf-8', errors='replace').read()
    if sys.argv[2] == 'units':
        for label in unitless(input_labels(text)):
            print(label)
        sys.exit(0)
    fields = record_fields(sys.argv[3]) if len(sys.argv) > 3 else set()
    if sys.argv[2] == 'html':
        text, names = read_html(text)
        fields |= names
    for w in key_words(text, fields):
        print(w)
