#!/usr/bin/python3
"""Writes the MIB database (internal/mib_base.bxml) from the MIB modules Debian ships compiled for
pysnmp (python3-pysnmp4 and python3-pysnmp4-mibs).

Usage: /usr/bin/python3 scripts/build_mibdb.py OUTPUT [--xml XML_OUTPUT]

The document: "ver" 1.0, "mibdb" (one "mib" per module with its definitions), "oidtree" (nodes
with "id", "name", "nodes") and "fixups" (position paths linking tree nodes and definitions both
ways). Modules that pysnmp cannot load with Debian's pyasn1 are left out. The binary form is the
one clients/mibdb.h reads; the file is written to a temporary name and renamed.
"""
import os
import struct
import sys

from pyasn1.type import base, constraint, univ
from pysnmp.proto import rfc1902
from pysnmp.smi import builder, view

CORE = ['SNMPv2-SMI', 'SNMPv2-TC', 'SNMPv2-CONF', 'SNMPv2-MIB', 'RFC1213-MIB', 'RFC1158-MIB', 'SNMPv2-TM',
        'INET-ADDRESS-MIB', 'TRANSPORT-ADDRESS-MIB', 'SNMP-FRAMEWORK-MIB', 'SNMP-MPD-MIB', 'SNMP-TARGET-MIB',
        'SNMP-NOTIFICATION-MIB', 'SNMP-PROXY-MIB', 'SNMP-USER-BASED-SM-MIB', 'SNMP-VIEW-BASED-ACM-MIB',
        'SNMP-COMMUNITY-MIB', 'SNMP-USM-AES-MIB', 'SNMP-USER-BASED-SM-3DES-MIB', 'SNMP-USM-HMAC-SHA2-MIB']
EXTRA_DIR = '/usr/lib/python3/dist-packages/pysnmp_mibs'
ACCESS = {'readonly': 'read-only', 'readwrite': 'read-write', 'readcreate': 'read-create',
          'notaccessible': 'not-accessible', 'accessiblefornotify': 'accessible-for-notify',
          'writeonly': 'write-only'}
PRIMITIVES = [(univ.Integer, 'integer'), (univ.OctetString, 'bytes'), (univ.ObjectIdentifier, 'objid'),
              (univ.Null, 'null')]
TAG_CLASS = {0: 'UNIVERSAL', 0x40: 'APPLICATION', 0x80: 'CONTEXT', 0xC0: 'PRIVATE'}


def load_builder():
    """A MIB builder with every module that loads, and the module names in database order."""
    b = builder.MibBuilder()
    b.loadTexts = True
    b.addMibSources(builder.DirMibSource(EXTRA_DIR))
    order = []
    for m in CORE:
        try:
            b.loadModules(m)
            order.append(m)
        except Exception:
            pass
    extra = sorted(f[:-3] for f in os.listdir(EXTRA_DIR) if f.endswith('.py') and not f.startswith('__'))
    for m in extra:
        if m in order:
            continue
        try:
            b.loadModules(m)
            order.append(m)
        except Exception:
            pass
    # Modules pulled in as imports of others count too.
    for m in sorted(b.mibSymbols):
        if m not in order and not m.startswith('ASN1') and not m.startswith('PYSNMP'):
            order.append(m)
    return b, order


class Doc:
    """A document node: a list of (name, value) items, value a text or a Doc."""

    def __init__(self):
        self.items = []

    def val(self, name, text):
        self.items.append((name, str(text)))

    def copy(self):
        d = Doc()
        d.items = [(n, v.copy() if isinstance(v, Doc) else v) for n, v in self.items]
        return d

    def child(self, name, node=None):
        node = node or Doc()
        self.items.append((name, node))
        return node


def primitive_of(c):
    for p, name in PRIMITIVES:
        if c is p:
            return name
    return None


def walk_constraints(spec, out):
    for c in getattr(spec, '_values', ()):
        if isinstance(c, constraint.ValueRangeConstraint) and not isinstance(c, constraint.ValueSizeConstraint):
            out.add(('range', int(c._values[0]), int(c._values[1])))
        elif isinstance(c, constraint.ValueSizeConstraint):
            out.add(('size', int(c._values[0]), int(c._values[1])))
        elif isinstance(c, (constraint.ConstraintsIntersection, constraint.ConstraintsUnion)):
            walk_constraints(c, out)
    return out


def named_values(nv):
    try:
        return [(str(k), int(v)) for k, v in nv.items()]
    except Exception:
        return []


class Writer:
    def __init__(self, b, order):
        self.b = b
        self.order = order
        self.view = view.MibViewController(b)
        self.class_names = {}  # class -> (module, symbol)
        for m in order:
            for sym, obj in b.mibSymbols.get(m, {}).items():
                if isinstance(obj, type) and issubclass(obj, base.Asn1Item):
                    if obj.__name__ == sym and obj not in self.class_names:
                        self.class_names[obj] = (m, sym)
        self.imports = {}  # module -> {source module -> [symbols]}

    def parent_of(self, c):
        for p in c.__mro__[1:]:
            if primitive_of(p) or p in self.class_names:
                return p
        return None

    def refer(self, module, cls):
        src, sym = self.class_names[cls]
        if src != module:
            lst = self.imports.setdefault(module, {}).setdefault(src, [])
            if sym not in lst:
                lst.append(sym)
        return sym

    def step(self, module, type_node, parent, nv, parent_nv, spec, parent_spec, tags, parent_tags):
        prim = primitive_of(parent)
        if prim:
            type_node.val(prim, '')
        else:
            type_node.val('kind', self.refer(module, parent))
        if tags != parent_tags and len(tags):
            t = tags[-1]
            tag = type_node.child('tag')
            tag.val('ordinal', t.tagId)
            tag.val('key', TAG_CLASS.get(t.tagClass, 'CONTEXT'))
        base = set(parent_nv)
        own = [x for x in nv if x not in base]
        if own:
            opts = type_node.child('options')
            for name, value in own:
                o = opts.child('option')
                o.val('name', name)
                o.val('value', value)
        cons = walk_constraints(spec, set()) - walk_constraints(parent_spec, set())
        for kind, plural in (('range', 'ranges'), ('size', 'sizes')):
            mine = sorted(x for x in cons if x[0] == kind)
            if mine:
                lst = type_node.child(plural)
                for _, lo, hi in mine:
                    e = lst.child(kind)
                    if lo == hi:
                        e.val('exact', lo)
                    else:
                        e.val('min', lo)
                        e.val('max', hi)

    def class_type(self, module, c):
        t = Doc()
        if c is rfc1902.Bits:
            t.val('bits', '')
            return t
        p = self.parent_of(c)
        if p is None:
            return None
        self.step(module, t, p, named_values(c.namedValues) if hasattr(c, 'namedValues') else [],
                  named_values(p.namedValues) if hasattr(p, 'namedValues') else [], c.subtypeSpec, p.subtypeSpec,
                  c.tagSet, p.tagSet)
        return t

    def object_type(self, module, s, definition):
        """The type of an object whose syntax is the instance s."""
        c = type(s)
        nv = named_values(getattr(s, 'namedValues', []))
        cnv = named_values(getattr(c, 'namedValues', []))
        t = Doc()
        if c in self.class_names and set(cnv) <= set(nv):
            self.step(module, t, c, nv, cnv, s.subtypeSpec, c.subtypeSpec, s.tagSet, c.tagSet)
            return t
        # An unnamed class, or named numbers narrowed from the class's: the whole type in one step,
        # with the chain's display hint on the definition.
        hint = getattr(s, 'displayHint', '')
        if hint:
            definition.val('hint', hint)
        p = c
        while p is not None and not primitive_of(p):
            p = self.parent_of(p)
        if p is None:
            return None
        self.step(module, t, p, nv, [], s.subtypeSpec, p.subtypeSpec, s.tagSet, p.tagSet)
        return t

    def build(self):
        b = self.b
        root = Doc()
        root.val('ver', '1.0')
        mibdb = root.child('mibdb')
        oidtree = root.child('oidtree')
        links = []  # (from node, to node)
        definitions = {}  # (module, symbol) -> definition node
        oids = {}  # oid tuple -> (module, symbol)
        for m in self.order:
            mod = mibdb.child('mib')
            mod.val('name', m)
            mod.val('.sane', '1')
            imports = mod.child('imports')
            symbols = b.mibSymbols.get(m, {})
            rows = {}
            for sym, obj in symbols.items():
                if sym == 'PYSNMP_MODULE_ID':
                    continue
                kind = self.kind_of(obj)
                if kind is None:
                    continue
                d = Doc()
                d.val('name', sym)
                if isinstance(obj, type):
                    hint = obj.__dict__.get('displayHint', '')
                    if hint:
                        d.val('hint', hint)
                    t = self.class_type(m, obj)
                    if t is None:
                        continue
                    d.child('type', t)
                    # Class attributes are inherited: only the type's own status and text.
                    if obj.__dict__.get('status', ''):
                        d.val('status', obj.__dict__['status'])
                    if obj.__dict__.get('description', ''):
                        d.val('description', obj.__dict__['description'])
                else:
                    self.fill_object(m, sym, obj, d)
                    if type(obj).__name__ == 'MibTableRow':
                        rows[sym] = (obj, d)
                mod.child(kind, d)
                definitions[(m, sym)] = d
                if not isinstance(obj, type) and isinstance(getattr(obj, 'name', None), tuple) and obj.name:
                    oids.setdefault(tuple(obj.name), (m, sym))
            self.fill_rows(m, mod, symbols, rows, definitions)
            for src, syms in self.imports.get(m, {}).items():
                lst = imports.child('list')
                lst.val('from', src)
                for s in syms:
                    lst.val('import', s)
        tree_nodes = self.build_tree(oidtree, oids)
        for oid, node in tree_nodes.items():
            try:
                mod, sym, _ = self.view.getNodeLocation(oid)
            except Exception:
                continue
            d = definitions.get((mod, sym))
            if d is not None:
                links.append((node, d))
        for (m, sym), d in definitions.items():
            obj = b.mibSymbols[m][sym]
            oid = getattr(obj, 'name', None) if not isinstance(obj, type) else None
            if isinstance(oid, tuple) and tuple(oid) in tree_nodes:
                links.append((d, tree_nodes[tuple(oid)]))
        positions = {}
        stack = [(root, ())]
        while stack:
            node, path = stack.pop()
            positions[id(node)] = path
            for i, (_, v) in enumerate(node.items):
                if isinstance(v, Doc):
                    stack.append((v, path + (i,)))
        fixups = root.child('fixups')
        for a, z in links:
            f = fixups.child('fixup')
            f.val('from', '.'.join(map(str, positions[id(a)])))
            f.val('to', '.'.join(map(str, positions[id(z)])))
        return root

    def kind_of(self, obj):
        if type(obj).__name__ == 'MibScalarInstance':
            return None  # an agent's value instance, not a MIB definition
        if isinstance(obj, type):
            return 'construct' if obj in self.class_names and self.class_names[obj][1] == obj.__name__ else None
        name = type(obj).__name__
        if name in ('MibScalar', 'MibTable', 'MibTableRow', 'MibTableColumn'):
            return 'objtype'
        if name == 'NotificationType':
            return 'traptype'
        if name in ('ObjectGroup', 'NotificationGroup'):
            return 'group'
        if name in ('ModuleCompliance', 'AgentCapabilities'):
            return 'compliance'
        if any(c.__name__ == 'MibNode' for c in type(obj).__mro__):
            return 'objid'  # identifiers, module identities, the SMI's own tree nodes
        return None

    def fill_object(self, m, sym, obj, d):
        name = type(obj).__name__
        if hasattr(obj, 'getMaxAccess') and name != 'MibTable' and name != 'MibTableRow':
            d.val('access', ACCESS.get(obj.getMaxAccess(), obj.getMaxAccess()))
        if hasattr(obj, 'getStatus') and obj.getStatus():
            d.val('status', obj.getStatus())
        if hasattr(obj, 'getDescription') and obj.getDescription():
            d.val('description', obj.getDescription())
        if name in ('MibScalar', 'MibTableColumn') and getattr(obj, 'syntax', None) is not None:
            t = self.object_type(m, obj.syntax, d)
            if t is not None:
                d.child('type', t)

    def fill_rows(self, m, mod, symbols, rows, definitions):
        for sym, (row, d) in rows.items():
            columns = sorted(((o.name[-1], s, o) for s, o in symbols.items()
                              if type(o).__name__ == 'MibTableColumn' and tuple(o.name[:-1]) == tuple(row.name)))
            keys = set()
            index = row.getIndexNames()
            if index:
                ix = d.child('indexs')
                for implied, src, s in index:
                    e = ix.child('index')
                    e.val('name', s)
                    e.val('mib', src)
                    if implied:
                        e.val('implied', '1')
                    if src == m:
                        keys.add(s)
            t = d.child('type')
            childs = t.child('sequence').child('childs')
            for _, s, o in columns:
                member = childs.child('member')
                member.val('name', s)
                col = definitions.get((m, s))
                ct = next((v for n, v in col.items if n == 'type'), None) if col else None
                if ct is not None:
                    member.child('type', ct.copy())
                if s in keys and col is not None:
                    col.val('iskey', '1')
            # The table's type: an array of the row's entry type, a construct of the same sequence.
            table = next((s for s, o in symbols.items()
                          if type(o).__name__ == 'MibTable' and tuple(o.name) == tuple(row.name[:-1])), None)
            entry = sym[:1].upper() + sym[1:]
            if table is not None:
                td = definitions.get((m, table))
                if td is not None:
                    td.child('type').child('array').val('kind', entry)
                if entry not in symbols:
                    c = mod.child('construct')
                    c.val('name', entry)
                    c.child('type').child('sequence', t.items[0][1].copy())

    def build_tree(self, oidtree, oids):
        """The OID tree of every registered OID and its prefixes, named as pysnmp's view names them."""
        labels_of = {}
        for oid in sorted(oids):
            try:
                _, labels, _ = self.view.getNodeName(oid)
            except Exception:
                labels = ()
            for i in range(1, len(oid) + 1):
                prefix = tuple(oid[:i])
                if prefix not in labels_of or (labels_of[prefix] is None and i <= len(labels)):
                    labels_of[prefix] = labels[i - 1] if i <= len(labels) else None
        made = {}
        for prefix in sorted(labels_of):
            n = Doc()
            n.val('id', prefix[-1])
            if labels_of[prefix] is not None:
                n.val('name', labels_of[prefix])
            if len(prefix) == 1:
                oidtree.child('node', n)
            else:
                parent = made[prefix[:-1]]
                kids = next((v for k, v in parent.items if k == 'nodes'), None)
                if kids is None:
                    kids = parent.child('nodes')
                kids.child('node', n)
            made[prefix] = n
        return made


def serialise(root):
    names, texts = {}, {}
    name_pool, text_pool = bytearray(), bytearray()

    def pooled(table, pool, text):
        if text not in table:
            table[text] = len(pool)
            pool.extend(b'\0\0\0\0' + text.encode('utf-8') + b'\0')
        return table[text]

    order, offsets, stack = [], {}, [root]
    size = 0
    while stack:
        node = stack.pop()
        offsets[id(node)] = size
        order.append(node)
        size += 8 + 8 * len(node.items)
        for _, v in reversed(node.items):
            if isinstance(v, Doc):
                stack.append(v)
    for node in order:
        for n, v in node.items:
            pooled(names, name_pool, n)
            if not isinstance(v, Doc):
                pooled(texts, text_pool, v)
    name_off = 36
    text_off = name_off + len(name_pool)
    node_off = text_off + len(text_pool)
    out = bytearray()
    for node in order:
        out.extend(struct.pack('<Ii', 0, len(node.items)))
        for n, v in node.items:
            ref = node_off + offsets[id(v)] if isinstance(v, Doc) else text_off + texts[v]
            out.extend(struct.pack('<II', name_off + names[n], ref))
    total = node_off + len(out)
    header = b'bin\0xml\0' + struct.pack('<7I', total, name_off, len(name_pool), text_off, len(text_pool),
                                         node_off, len(out))
    return bytes(header + name_pool + text_pool + out)


def to_xml(node, name, indent=0):
    from xml.sax.saxutils import escape
    pad = ' ' * indent
    lines = [pad + '<%s>' % name]
    for n, v in node.items:
        if isinstance(v, Doc):
            lines.append(to_xml(v, n, indent + 1))
        else:
            lines.append(pad + ' <%s>%s</%s>' % (n, escape(v), n))
    lines.append(pad + '</%s>' % name)
    return '\n'.join(lines)


def main():
    if len(sys.argv) < 2:
        sys.exit('usage: build_mibdb.py OUTPUT [--xml XML_OUTPUT]')
    b, order = load_builder()
    root = Writer(b, order).build()
    data = serialise(root)
    out = sys.argv[1]
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    tmp = out + '.tmp'
    with open(tmp, 'wb') as f:
        f.write(data)
    os.replace(tmp, out)
    if len(sys.argv) >= 4 and sys.argv[2] == '--xml':
        with open(sys.argv[3], 'w') as f:
            f.write(to_xml(root, 'root'))


if __name__ == '__main__':
    main()
