#!/usr/bin/python3
"""Prints, for every object of the given MIB modules, what pysnmp's MIB view says about it, one line
each, tab-separated: module, symbol, numeric OID, label path, description, display hint, named
numbers ("name=value" joined by ","), row index ("MODULE.symbol" joined by ",")."""
import os
import sys

from pysnmp.smi import builder, view


def clean(text):
    return str(text).replace('\\', '\\\\').replace('\n', '\\n').replace('\t', '\\t').replace('\r', '\\r')


b = builder.MibBuilder()
b.loadTexts = True
b.addMibSources(builder.DirMibSource('/usr/lib/python3/dist-packages/pysnmp_mibs'))
modules = sys.argv[1:]
for m in modules:
    b.loadModules(m)
v = view.MibViewController(b)
for m in modules:
    for sym, obj in sorted(b.mibSymbols[m].items()):
        if sym == 'PYSNMP_MODULE_ID' or isinstance(obj, type) or type(obj).__name__ == 'MibScalarInstance':
            continue
        oid = getattr(obj, 'name', None)
        if not isinstance(oid, tuple) or not oid:
            continue
        _, labels, _ = v.getNodeName(oid)
        desc = obj.getDescription() if hasattr(obj, 'getDescription') else ''
        syntax = getattr(obj, 'syntax', None) if type(obj).__name__ in ('MibScalar', 'MibTableColumn') else None
        hint = getattr(syntax, 'displayHint', '') if syntax is not None else ''
        enums = ','.join('%s=%d' % (k, int(x)) for k, x in getattr(syntax, 'namedValues', {}).items()) if syntax is not None else ''
        index = ''
        if type(obj).__name__ == 'MibTableRow':
            index = ','.join('%s.%s' % (src, s) for _, src, s in obj.getIndexNames())
        print('\t'.join([m, sym, '.'.join(map(str, oid)), '.'.join(map(str, labels)), clean(desc or ''), clean(hint or ''),
                         enums, index]))
