#!/usr/bin/python3
"""Reads report pages and packages with Python's own readers and prints what it found, one
"key<TAB>value" line per fact (nested keys joined by ".", CR LF tab written as \\r \\n \\t).

page FILE: html.parser view (title, head tags, texts by class, style text, the rows of every table
by id, each row a list of its cells' texts with "@class" first, a div's style width as "[w ...]", the
titles and text of abbr elements, the report's top elements as "blocks")
plus html5lib errors.
zip FILE: zipfile view (entries, CRC check, end record, every picture as Pillow reads it).
mime FILE: email view (content type, parts, decoded page, cid references).
"""
import email
import email.policy
import html.parser
import re
import struct
import sys
import zipfile


class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.title = None
        self.head_tags = []
        self.by_class = {}
        self.style = ""
        self.ids = {}
        self.in_head = True
        self.imgs = []
        self.tables = {}
        self.table_widths = {}
        self.table = None  # rows of the table being read
        self.row = None
        self.cell = None
        self.abbrs = []  # [abbr title, span title, text] of every abbr element
        self.abbr = None
        self.blocks = []  # the report's top elements, "tag.class#id", without its break lines
        self.report_depth = None
        self.container = None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        # The cells stand in the report's div, or in the one cell of a layout table around them.
        if self.container is not None and len(self.stack) == self.container:
            wrapper = self.container == self.report_depth + 1 and tag == "table" and not a.get("id")
            if not wrapper and not (tag == "div" and a.get("class") == "break"):
                self.blocks.append("%s.%s#%s" % (tag, a.get("class") or "", a.get("id") or ""))
        if tag == "td" and self.report_depth is not None and self.container == self.report_depth + 1 and \
                [t for t, _, _ in self.stack[self.report_depth + 1:]] in (["table", "tr"], ["table", "tbody", "tr"]):
            self.container = len(self.stack) + 1
        if tag == "div" and a.get("class") == "kx8rpt" and self.report_depth is None:
            self.report_depth = len(self.stack)
            self.container = len(self.stack) + 1
        if tag == "body":
            self.in_head = False
        if self.in_head and tag not in ("html", "head"):
            self.head_tags.append(tag)
        if tag == "div" and self.cell is not None and "width" in (a.get("style") or ""):
            w = re.search(r"width:\s*([^;]+)", a.get("style"))
            if w:
                self.cell.append("[w " + w.group(1).strip() + "]")
        if tag == "abbr":
            self.abbr = [a.get("title"), None, ""]
            self.abbrs.append(self.abbr)
        elif tag == "span" and self.abbr is not None:
            self.abbr[1] = a.get("title")
        if tag == "img":
            self.imgs.append(a.get("src"))
            if self.cell is not None:
                self.cell.append("[img " + (a.get("alt") or "") + "]")
        if tag == "table":
            self.table = self.tables.setdefault(a.get("id") or "", [])
            self.table_widths[a.get("id") or ""] = a.get("width")
        elif tag == "tr" and self.table is not None:
            self.row = ["@" + (a.get("class") or "")]
            self.table.append(self.row)
        elif tag in ("td", "th") and self.row is not None:
            self.cell = []
        elif tag == "br" and self.cell is not None:
            self.cell.append("|")
        if tag not in ("img", "meta", "hr", "br", "link"):
            self.stack.append((tag, a.get("class"), a.get("id")))

    def handle_endtag(self, tag):
        if tag == "abbr":
            self.abbr = None
        if tag in ("td", "th") and self.cell is not None and self.row is not None:
            self.row.append("".join(self.cell).strip())
            self.cell = None
        elif tag == "tr":
            self.row = None
        elif tag == "table":
            self.table = None
        for i in range(len(self.stack) - 1, -1, -1):
            if self.stack[i][0] == tag:
                del self.stack[i:]
                return

    def handle_data(self, data):
        if self.abbr is not None:
            self.abbr[2] += data
        if self.cell is not None:
            self.cell.append(data)
        if not self.stack:
            return
        tag, cls, ident = self.stack[-1]
        if tag == "title":
            self.title = (self.title or "") + data
        elif tag == "style":
            self.style += data
        if cls:
            self.by_class.setdefault(cls, []).append(data)
        if ident:
            self.ids[ident] = self.ids.get(ident, "") + data


def read_page(text):
    r = Reader()
    r.feed(text)
    r.close()
    out = {"title": r.title, "head_tags": r.head_tags, "by_class": r.by_class, "style": r.style,
           "ids": r.ids, "imgs": r.imgs, "tables": r.tables,
           "table_widths": r.table_widths, "abbrs": r.abbrs, "blocks": r.blocks}
    import html5lib
    p = html5lib.HTMLParser()
    p.parse(text)
    out["html5lib_errors"] = [e[1] for e in p.errors if e[1] not in ("unknown-doctype",)]
    return out


def flat(prefix, v, out):
    if isinstance(v, dict):
        for k, x in v.items():
            flat(prefix + "." + str(k) if prefix else str(k), x, out)
    elif isinstance(v, list):
        out.append((prefix + ".count", str(len(v))))
        for i, x in enumerate(v):
            flat(prefix + "." + str(i), x, out)
    else:
        t = "" if v is None else (("true" if v else "false") if isinstance(v, bool) else str(v))
        out.append((prefix, t.replace("\\", "\\\\").replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t")))


def emit(v):
    out = []
    flat("", v, out)
    sys.stdout.write("".join(k + "\t" + x + "\n" for k, x in out))


def main():
    kind, path = sys.argv[1], sys.argv[2]
    data = open(path, "rb").read()
    if kind == "page":
        emit((read_page(data.decode("utf-8"))))
    elif kind == "zip":
        z = zipfile.ZipFile(path)
        bad = z.testzip()
        end = data[-22:]
        sig, disk, dir_disk, here, total, size, offset, comment = struct.unpack("<IHHHHIIH", end)
        entries = {i.filename: {"crc": i.CRC, "size": i.file_size, "method": i.compress_type} for i in z.infolist()}
        page = next((n for n in z.namelist() if n.endswith(".htm") or n.endswith(".html")), None)
        out = {"bad": bad, "names": z.namelist(), "entries": entries,
               "end": [sig, disk, dir_disk, here, total, size, offset, comment],
               "dir_ok": offset + size + 22 == len(data)}
        if page:
            out["page"] = read_page(z.read(page).decode("utf-8"))
        images = {}
        for n in z.namelist():
            if n.lower().endswith((".png", ".gif")):
                try:
                    from PIL import Image
                    import io
                    im = Image.open(io.BytesIO(z.read(n)))
                    im.load()
                    images[n] = "%s %dx%d" % (im.format, im.width, im.height)
                except Exception as e:
                    images[n] = "bad " + str(e)
        out["images"] = images
        emit((out))
    elif kind == "mime":
        m = email.message_from_bytes(data, policy=email.policy.compat32)
        parts = []
        html_text = None
        for p in m.walk():
            if p.is_multipart():
                continue
            parts.append({"type": p.get_content_type(), "cid": (p.get("Content-ID") or "").strip("<>"),
                          "cte": p.get("Content-Transfer-Encoding"), "name": p.get_filename(),
                          "length": len(p.get_payload(decode=True) or b"")})
            if p.get_content_type() == "text/html" and html_text is None:
                html_text = p.get_payload(decode=True).decode(p.get_content_charset() or "utf-8")
        out = {"type": m.get_content_type(), "parts": parts, "defects": [str(d) for d in m.defects]}
        if html_text is not None:
            out["page"] = read_page(html_text)
            out["cids"] = sorted(set(re.findall(r'cid:([^"\'\s>]+)', html_text)))
        emit((out))


main()
