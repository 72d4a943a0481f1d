; The validation rules of each monitor kind: the browser's rule objects (fn, nrx, param, errmsg,
; flipbool) over the fields of the edited monitor, which stands as "object". The mass edit reads them
; with the form validator after removing the blanks outside quoted texts; a message names the
; monitor through json_encode(), so it stays one quoted text whatever the name holds.

; Every kind: a name that is not empty or blank. Reads nothing.
[mon.name]
{fn:vfnRx, nrx:"^object/nv/ui/name$", param:"^\s*$", flipbool:true, errmsg:"The monitor needs a name"},
[/mon.name]

; The kinds that test an address: it is not empty or blank. Reads the monitor's name.
[mon.addr]
{fn:vfnRx, nrx:"^object/nv/addr$", param:"^\s*$", flipbool:true, errmsg:"The address<%switch(.xml.getvalue("object/nv/ui/name"),"","",join(" of monitor ",json_encode(.xml.getvalue("object/nv/ui/name"))))%> is empty: enter the host name or address to test"},
[/mon.addr]

; The kinds that connect to a port: a number from 1 to 65535. Reads the monitor's name.
[mon.port]
{fn:vfnGTE, nrx:"^object/nv/port$", param:1, errmsg:"The port<%switch(.xml.getvalue("object/nv/ui/name"),"","",join(" of monitor ",json_encode(.xml.getvalue("object/nv/ui/name"))))%> must be a number from 1 to 65535"},
{fn:vfnLTE, nrx:"^object/nv/port$", param:65535, errmsg:"The port<%switch(.xml.getvalue("object/nv/ui/name"),"","",join(" of monitor ",json_encode(.xml.getvalue("object/nv/ui/name"))))%> must be a number from 1 to 65535"},
[/mon.port]

; The rules of the kind 0 "activedir": the name, the address and the port. Reads the monitor.
[mon.0]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.0]

; The rules of the kind 1 "dns: tcp": the name, the address and the port. Reads the monitor.
[mon.1]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.1]

; The rules of the kind 2 "dns: udp": the name, the address and the port. Reads the monitor.
[mon.2]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.2]

; The rules of the kind 3 "finger": the name, the address and the port. Reads the monitor.
[mon.3]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.3]

; The rules of the kind 4 "ftp": the name, the address and the port. Reads the monitor.
[mon.4]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.4]

; The rules of the kind 5 "gopher": the name, the address and the port. Reads the monitor.
[mon.5]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.5]

; The rules of the kind 6 "html/asp": the name, the address and the port. Reads the monitor.
[mon.6]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.6]

; The rules of the kind 7 "http": the name, the address and the port. Reads the monitor.
[mon.7]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.7]

; The rules of the kind 8 "imap4": the name, the address and the port. Reads the monitor.
[mon.8]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.8]

; The rules of the kind 9 "irc": the name, the address and the port. Reads the monitor.
[mon.9]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.9]

; The rules of the kind 10 "kerberos": the name, the address and the port. Reads the monitor.
[mon.10]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.10]

; The rules of the kind 11 "ldap": the name, the address and the port. Reads the monitor.
[mon.11]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.11]

; The rules of the kind 12 "network speed": the name and the address. Reads the monitor.
[mon.12]
<%v8_validate.mon.name%><%v8_validate.mon.addr%>
[/mon.12]

; The rules of the kind 13 "nntp": the name, the address and the port. Reads the monitor.
[mon.13]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.13]

; The rules of the kind 14 "lotus notes": the name, the address and the port. Reads the monitor.
[mon.14]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.14]

; The rules of the kind 15 "ntp": the name, the address and the port. Reads the monitor.
[mon.15]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.15]

; The rules of the kind 16 "ping": the name and the address. Reads the monitor.
[mon.16]
<%v8_validate.mon.name%><%v8_validate.mon.addr%>
[/mon.16]

; The rules of the kind 17 "pop3": the name, the address and the port. Reads the monitor.
[mon.17]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.17]

; The rules of the kind 18 "dns: user experience": the name and the port. Reads the monitor.
[mon.18]
<%v8_validate.mon.name%><%v8_validate.mon.port%>
[/mon.18]

; The rules of the kind 19 "ftp: user experience": the name, the address and the port. Reads the monitor.
[mon.19]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.19]

; The rules of the kind 20 "http: user experience": the name, the address and the port. Reads the monitor.
[mon.20]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.20]

; The rules of the kind 21 "imap4: user experience": the name, the address and the port. Reads the monitor.
[mon.21]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.21]

; The rules of the kind 22 "link: user experience": the name, the address and the port. Reads the monitor.
[mon.22]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.22]

; The rules of the kind 23 "pop3: user experience": the name, the address and the port. Reads the monitor.
[mon.23]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.23]

; The rules of the kind 24 "snmp: user experience": the name, the address and the port. Reads the monitor.
[mon.24]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.24]

; The rules of the kind 25 "radius": the name, the address and the port. Reads the monitor.
[mon.25]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.25]

; The rules of the kind 26 "rwhois": the name, the address and the port. Reads the monitor.
[mon.26]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.26]

; The rules of the kind 27 "https": the name, the address and the port. Reads the monitor.
[mon.27]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.27]

; The rules of the kind 28 "smtp": the name, the address and the port. Reads the monitor.
[mon.28]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.28]

; The rules of the kind 29 "snmp": the name, the address and the port. Reads the monitor.
[mon.29]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.29]

; The rules of the kind 30 "snpp": the name, the address and the port. Reads the monitor.
[mon.30]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.30]

; The rules of the kind 31 "telnet": the name, the address and the port. Reads the monitor.
[mon.31]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.31]

; The rules of the kind 32 "whois": the name, the address and the port. Reads the monitor.
[mon.32]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.32]

; The rules of the kind 33 "kestrix": the name, the address and the port. Reads the monitor.
[mon.33]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.33]

; The rules of the kind 34 "snmp: trap": the name. Reads the monitor.
[mon.34]
<%v8_validate.mon.name%>
[/mon.34]

; The rules of the kind 35 "memory": the name. Reads the monitor.
[mon.35]
<%v8_validate.mon.name%>
[/mon.35]

; The rules of the kind 36 "cpu": the name. Reads the monitor.
[mon.36]
<%v8_validate.mon.name%>
[/mon.36]

; The rules of the kind 37 "bandwidth": the name. Reads the monitor.
[mon.37]
<%v8_validate.mon.name%>
[/mon.37]

; The rules of the kind 38 "battery": the name. Reads the monitor.
[mon.38]
<%v8_validate.mon.name%>
[/mon.38]

; The rules of the kind 39 "temperature": the name. Reads the monitor.
[mon.39]
<%v8_validate.mon.name%>
[/mon.39]

; The rules of the kind 40 "humidity": the name. Reads the monitor.
[mon.40]
<%v8_validate.mon.name%>
[/mon.40]

; The rules of the kind 41 "fan": the name. Reads the monitor.
[mon.41]
<%v8_validate.mon.name%>
[/mon.41]

; The rules of the kind 42 "printer": the name. Reads the monitor.
[mon.42]
<%v8_validate.mon.name%>
[/mon.42]

; The rules of the kind 200 "drive space": the name. Reads the monitor.
[mon.200]
<%v8_validate.mon.name%>
[/mon.200]

; The rules of the kind 201 "eventlog": the name. Reads the monitor.
[mon.201]
<%v8_validate.mon.name%>
[/mon.201]

; The rules of the kind 202 "external process": the name. Reads the monitor.
[mon.202]
<%v8_validate.mon.name%>
[/mon.202]

; The rules of the kind 203 "file": the name. Reads the monitor.
[mon.203]
<%v8_validate.mon.name%>
[/mon.203]

; The rules of the kind 206 "service": the name. Reads the monitor.
[mon.206]
<%v8_validate.mon.name%>
[/mon.206]

; The rules of the kind 207 "ado": the name. Reads the monitor.
[mon.207]
<%v8_validate.mon.name%>
[/mon.207]

; The rules of the kind 208 "ado: user experience": the name. Reads the monitor.
[mon.208]
<%v8_validate.mon.name%>
[/mon.208]

; The rules of the kind 209 "exchange": the name. Reads the monitor.
[mon.209]
<%v8_validate.mon.name%>
[/mon.209]

; The rules of the kind 210 "sql server": the name. Reads the monitor.
[mon.210]
<%v8_validate.mon.name%>
[/mon.210]

; The rules of the kind 211 "mapi: user experience": the name. Reads the monitor.
[mon.211]
<%v8_validate.mon.name%>
[/mon.211]

; The rules of the kind 212 "file property": the name. Reads the monitor.
[mon.212]
<%v8_validate.mon.name%>
[/mon.212]

; The rules of the kind 213 "directory": the name. Reads the monitor.
[mon.213]
<%v8_validate.mon.name%>
[/mon.213]

; The rules of the kind 214 "exchange 2007/2010": the name. Reads the monitor.
[mon.214]
<%v8_validate.mon.name%>
[/mon.214]

; The rules of the kind 215 "windows": the name. Reads the monitor.
[mon.215]
<%v8_validate.mon.name%>
[/mon.215]

; The rules of the kind 216 "generic wmi": the name. Reads the monitor.
[mon.216]
<%v8_validate.mon.name%>
[/mon.216]

; The rules of the kind 217 "vSphere": the name and the address. Reads the monitor.
[mon.217]
<%v8_validate.mon.name%><%v8_validate.mon.addr%>
[/mon.217]
