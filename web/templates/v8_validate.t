; The validation rules of each monitor kind (and, at the end, of alert actions, the system settings
; and accounts): the browser's rule objects (fn, nrx, param, errmsg, flipbool) over the fields of
; the edited record, which stands as "object". The mass edit and the saves of these forms read them
; with the form validator after removing the blanks outside quoted texts (web/pages/form_rules.h); a
; message names the monitor through json_encode(), so it stays one quoted text whatever the name
; holds.

; Every kind: a name that is not empty or blank. Reads nothing.
[mon.name]
{fn:vfnRx, nrx:"^object/nv/ui/name$", param:"^\s*$", flipbool:true, errmsg:"The monitor needs a name"},
[/mon.name]

; A setting the kind cannot test without (exec): param1 its path below "object", param2 the
; setting as the sentence names it ("The address"), param3 what to enter. Its message follows the
; others: the setting, the monitor's name, that it is empty and what to enter. Reads the monitor's name.
[mon.needs]
{fn:vfnRx, nrx:"^object/<%encode(get("param1"))%>$", param:"^\s*$", flipbool:true, errmsg:"<%json_encode(get("param2"))%><%switch(.xml.getvalue("object/nv/ui/name"),"","",join(" of monitor ",json_encode(.xml.getvalue("object/nv/ui/name"))))%> is empty: <%json_encode(get("param3"))%>"},
[/mon.needs]

; A setting a kind needs in one mode only (exec): param1 to param3 as in mon.needs; param4 the
; setting that decides the mode (its path below "object"), param5 a pattern of its values in that
; mode; param6 "choice" for a record chosen from a list, where 0 stands for none. The browser's
; check (rules.form set) gets the rule in every mode and applies it while the form's deciding
; setting matches the pattern ("when", "whenrx"); the save's check, which reads no such keys, gets
; it only when the record itself is in that mode. Reads the monitor.
[mon.needs.when]
<%switch(get("rules.form"),"true",v8_validate.mon.needs.when.rule,switch(rx(get("param5"),.xml.getvalue(join("object/",get("param4")))),"true",v8_validate.mon.needs.when.rule,""))%>
[/mon.needs.when]

; The rule of mon.needs.when. Reads its parameters and the monitor's name.
[mon.needs.when.rule]
{fn:vfnRx, nrx:"^object/<%encode(get("param1"))%>$", param:"^\s*<%switch(get("param6"),"choice","0*","")%>\s*$", flipbool:true, when:"object/<%encode(get("param4"))%>", whenrx:"<%json_encode(get("param5"))%>", errmsg:"<%json_encode(get("param2"))%><%switch(.xml.getvalue("object/nv/ui/name"),"","",join(" of monitor ",json_encode(.xml.getvalue("object/nv/ui/name"))))%> <%switch(get("param6"),"choice","is not chosen","is empty")%>: <%json_encode(get("param3"))%>"},
[/mon.needs.when.rule]

; The SNMPv3 credential of the kinds that ask an agent by SNMP alone: without it a v3 request
; cannot sign in. Reads the monitor.
[mon.snmpv3]
<%exec("v8_validate.mon.needs.when","nv/snmpv3cred/monitoring","The SNMPv3 credential","choose the credential that holds the SNMPv3 user, or another SNMP version","nv/snmpver","^3$","choice")%>
[/mon.snmpv3]

; The kinds that test an address: it is not empty or blank. Reads the monitor's name.
[mon.addr]
<%exec("v8_validate.mon.needs","nv/addr","The address","enter the host name or address to test")%>
[/mon.addr]

; The path a web kind requests. Reads the monitor's name.
[mon.url]
<%exec("v8_validate.mon.needs","nv/url","The URL","enter the path to request")%>
[/mon.url]

; The SNMP community of the kinds that ask an agent. Reads the monitor's name.
[mon.community]
<%exec("v8_validate.mon.needs","nv/community","The SNMP community","enter the community the agent answers to")%>
[/mon.community]

; The instance a resource kind measures, which its Test now lists. Reads the monitor's name.
[mon.handle]
<%exec("v8_validate.mon.needs","nv/instance/handle","The instance","run Test now and choose one of the instances it finds")%>
[/mon.handle]

; The method a resource kind reads its value with. Reads the monitor's name.
[mon.tactic]
<%exec("v8_validate.mon.needs","nv/tactic","The method","run Test now and choose an instance to set it")%>
[/mon.tactic]

; The computer the Windows kinds read. Reads the monitor's name.
[mon.target]
<%exec("v8_validate.mon.needs","nv/target","The target computer","enter the name or address of the computer to read")%>
[/mon.target]

; The sender and recipient of the mail round trips. Reads the monitor's name.
[mon.mail]
<%exec("v8_validate.mon.needs","nv/emailto","The recipient address","enter the mailbox the test message is sent to")%><%exec("v8_validate.mon.needs","nv/emailfrom","The sender address","enter the address the test message is sent from")%>
[/mon.mail]

; The file the file kinds read. Reads the monitor's name.
[mon.file]
<%exec("v8_validate.mon.needs","nv/file","The file","enter the name of the file")%>
[/mon.file]

; The data source of the database kinds. Reads the monitor's name.
[mon.source]
<%exec("v8_validate.mon.needs","nv/provider","The provider","enter the OLE DB provider of the database")%><%exec("v8_validate.mon.needs","nv/kind","The kind","enter the kind of data source")%>
[/mon.source]

; The limits of the sensor kinds: the lowest and the highest average. Reads the monitor's name.
[mon.limits]
<%exec("v8_validate.mon.needs","nv/thold/avgmin","The lowest average","enter the lowest value that passes")%><%exec("v8_validate.mon.needs","nv/thold/avgmax","The highest average","enter the highest value that passes")%>
[/mon.limits]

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

; The rules of the kind 6 "html/asp": the name, the address, the port and the URL. Reads the monitor.
[mon.6]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%v8_validate.mon.url%>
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

; The rules of the kind 10 "kerberos": the name, the address, the port, the account and the realm. Reads the monitor.
[mon.10]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%exec("v8_validate.mon.needs","nv/account","The account","enter the account a ticket is asked for")%><%exec("v8_validate.mon.needs","nv/realm","The realm","enter the Kerberos realm of the account")%>
[/mon.10]

; The rules of the kind 11 "ldap": the name, the address and the port. Reads the monitor.
[mon.11]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.11]

; The rules of the kind 12 "network speed": the name, the address, the port, the amount to read and the lowest average. Reads the monitor.
[mon.12]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%exec("v8_validate.mon.needs","nv/download","The amount to read","enter the kilobytes to read or 0 for three")%><%exec("v8_validate.mon.needs","nv/thold/avgmin","The lowest average","enter the lowest rate that passes")%>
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

; The rules of the kind 18 "dns: user experience": the name, the port and the name to resolve. Reads the monitor.
[mon.18]
<%v8_validate.mon.name%><%v8_validate.mon.port%><%exec("v8_validate.mon.needs","nv/queryaddr","The name to resolve","enter the host name to ask the name servers for")%>
[/mon.18]

; The rules of the kind 19 "ftp: user experience": the name, the address, the port and the URL. Reads the monitor.
[mon.19]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%exec("v8_validate.mon.needs","nv/url","The URL","enter the path of the file to fetch")%>
[/mon.19]

; The rules of the kind 20 "http: user experience": the name, the address, the port and the URL. Reads the monitor.
[mon.20]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%v8_validate.mon.url%>
[/mon.20]

; The rules of the kind 21 "imap4: user experience": the name, the address, the port, the recipient and the sender. Reads the monitor.
[mon.21]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%v8_validate.mon.mail%>
[/mon.21]

; The rules of the kind 22 "link: user experience": the name, the address, the port and the URL. Reads the monitor.
[mon.22]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%v8_validate.mon.url%>
[/mon.22]

; The rules of the kind 23 "pop3: user experience": the name, the address, the port, the recipient and the sender. Reads the monitor.
[mon.23]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%v8_validate.mon.mail%>
[/mon.23]

; The rules of the kind 24 "snmp: user experience": the name, the address, the port, the community, the OID and, for SNMPv3, its credential. Reads the monitor.
[mon.24]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%v8_validate.mon.community%><%exec("v8_validate.mon.needs","nv/oid","The OID","enter the numeric OID or the name of the object to read")%><%v8_validate.mon.snmpv3%>
[/mon.24]

; The rules of the kind 25 "radius": the name, the address and the port. Reads the monitor.
[mon.25]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.25]

; The rules of the kind 26 "rwhois": the name, the address and the port. Reads the monitor.
[mon.26]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.26]

; The rules of the kind 27 "https": the name, the address, the port and the URL. Reads the monitor.
[mon.27]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%v8_validate.mon.url%>
[/mon.27]

; The rules of the kind 28 "smtp": the name, the address and the port. Reads the monitor.
[mon.28]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%>
[/mon.28]

; The rules of the kind 29 "snmp": the name, the address, the port, the community and, for SNMPv3, its credential. Reads the monitor.
[mon.29]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%v8_validate.mon.community%><%v8_validate.mon.snmpv3%>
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

; The rules of the kind 33 "kestrix": the name, the address, the port, the protocol and, with a grouping, the group id. Reads the monitor.
[mon.33]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%exec("v8_validate.mon.needs","nv/proto","The protocol","enter https or http")%><%exec("v8_validate.mon.needs.when","nv/groupid","The group id","run Test now and choose the group of the peer, or leave the grouping empty","nv/groupmode","[A-Za-z]")%>
[/mon.33]

; The rules of the kind 34 "snmp: trap": the name. Reads the monitor.
[mon.34]
<%v8_validate.mon.name%>
[/mon.34]

; The rules of the kind 35 "memory": the name and the method. Reads the monitor.
[mon.35]
<%v8_validate.mon.name%><%v8_validate.mon.tactic%>
[/mon.35]

; The rules of the kind 36 "cpu": the name and the instance. Reads the monitor.
[mon.36]
<%v8_validate.mon.name%><%v8_validate.mon.handle%>
[/mon.36]

; The rules of the kind 37 "bandwidth": the name and the instance. Reads the monitor.
[mon.37]
<%v8_validate.mon.name%><%v8_validate.mon.handle%>
[/mon.37]

; The rules of the kind 38 "battery": the name, the method and the lowest charge. Reads the monitor.
[mon.38]
<%v8_validate.mon.name%><%v8_validate.mon.tactic%><%exec("v8_validate.mon.needs","nv/thold/avgmin","The lowest average charge","enter the lowest charge in percent that passes")%>
[/mon.38]

; The rules of the kind 39 "temperature": the name, the address, the instance and the limits. Reads the monitor.
[mon.39]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.handle%><%v8_validate.mon.limits%>
[/mon.39]

; The rules of the kind 40 "humidity": the name, the address, the instance and the limits. Reads the monitor.
[mon.40]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.handle%><%v8_validate.mon.limits%>
[/mon.40]

; The rules of the kind 41 "fan": the name, the address and the instance. Reads the monitor.
[mon.41]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.handle%>
[/mon.41]

; The rules of the kind 42 "printer": the name, the address, the port, the community and, for SNMPv3, its credential. Reads the monitor.
[mon.42]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%v8_validate.mon.port%><%v8_validate.mon.community%><%v8_validate.mon.snmpv3%>
[/mon.42]

; The rules of the kind 200 "drive space": the name, the method, the instance and the least free space. Reads the monitor.
[mon.200]
<%v8_validate.mon.name%><%v8_validate.mon.tactic%><%v8_validate.mon.handle%><%exec("v8_validate.mon.needs","nv/thold/avgmin","The least free space","enter the least free space that passes")%>
[/mon.200]

; The rules of the kind 201 "eventlog": the name, the target computer and the log file. Reads the monitor.
[mon.201]
<%v8_validate.mon.name%><%v8_validate.mon.target%><%exec("v8_validate.mon.needs","nv/info/logfile","The log file","enter the name of the event log to read")%>
[/mon.201]

; The rules of the kind 202 "external process": the name, the file and what it is judged by: the variable and its value, or the exit code. Reads the monitor.
[mon.202]
<%v8_validate.mon.name%><%exec("v8_validate.mon.needs","nv/file","The file","enter the file name of the program to run")%><%exec("v8_validate.mon.needs.when","nv/envname","The environment variable","enter the name of the variable the program sets","nv/checkenv","^(?:[Tt][Rr][Uu][Ee]|1)")%><%exec("v8_validate.mon.needs.when","nv/envvalue","The expected value","enter the value the variable must hold","nv/checkenv","^(?:[Tt][Rr][Uu][Ee]|1)")%><%exec("v8_validate.mon.needs.when","nv/retvalue","The expected return value","enter the exit code that passes, or check an environment variable instead","nv/checkenv","^(?![Tt][Rr][Uu][Ee]|1)")%>
[/mon.202]

; The rules of the kind 203 "file": the name and the file. Reads the monitor.
[mon.203]
<%v8_validate.mon.name%><%v8_validate.mon.file%>
[/mon.203]

; The rules of the kind 206 "service": the name and the instance. Reads the monitor.
[mon.206]
<%v8_validate.mon.name%><%v8_validate.mon.handle%>
[/mon.206]

; The rules of the kind 207 "ado": the name, the provider and the kind. Reads the monitor.
[mon.207]
<%v8_validate.mon.name%><%v8_validate.mon.source%>
[/mon.207]

; The rules of the kind 208 "ado: user experience": the name, the provider, the kind, the query and the most rows read. Reads the monitor.
[mon.208]
<%v8_validate.mon.name%><%v8_validate.mon.source%><%exec("v8_validate.mon.needs","nv/querystring","The query","enter the command to run on the database")%><%exec("v8_validate.mon.needs","nv/maxrows","The most rows read","enter the largest number of rows to read")%>
[/mon.208]

; The rules of the kind 209 "exchange": the name and the target computer. Reads the monitor.
[mon.209]
<%v8_validate.mon.name%><%v8_validate.mon.target%>
[/mon.209]

; The rules of the kind 210 "sql server": the name and the target computer. Reads the monitor.
[mon.210]
<%v8_validate.mon.name%><%v8_validate.mon.target%>
[/mon.210]

; The rules of the kind 211 "mapi: user experience": the name. Reads the monitor.
[mon.211]
<%v8_validate.mon.name%>
[/mon.211]

; The rules of the kind 212 "file property": the name and the file. Reads the monitor.
[mon.212]
<%v8_validate.mon.name%><%v8_validate.mon.file%>
[/mon.212]

; The rules of the kind 213 "directory": the name. Reads the monitor.
[mon.213]
<%v8_validate.mon.name%>
[/mon.213]

; The rules of the kind 214 "exchange 2007/2010": the name and the target computer. Reads the monitor.
[mon.214]
<%v8_validate.mon.name%><%v8_validate.mon.target%>
[/mon.214]

; The rules of the kind 215 "windows": the name and the target computer. Reads the monitor.
[mon.215]
<%v8_validate.mon.name%><%v8_validate.mon.target%>
[/mon.215]

; The rules of the kind 216 "generic wmi": the name, the server, the namespace, the class and the property. Reads the monitor.
[mon.216]
<%v8_validate.mon.name%><%exec("v8_validate.mon.needs","nv/server","The server","enter the computer whose WMI is read")%><%exec("v8_validate.mon.needs","nv/namespace","The WMI namespace","enter the namespace the class is in")%><%exec("v8_validate.mon.needs","nv/class","The WMI class","enter the class to read")%><%exec("v8_validate.mon.needs","nv/property","The property","enter the property to read")%>
[/mon.216]

; The rules of the kind 217 "vSphere": the name, the address, the host and the metric. Reads the monitor.
[mon.217]
<%v8_validate.mon.name%><%v8_validate.mon.addr%><%exec("v8_validate.mon.needs","nv/vozi/target","The ESX host or vCenter","enter the host whose SDK is read")%><%exec("v8_validate.mon.needs","nv/vozi/metric","The metric","enter the metric to read")%>
[/mon.217]

; The rules of the alert actions' forms, which the browser checks before it posts and the save
; checks again: what the action cannot send without. A setting it needs (exec): param1 its path below "object", param2 the
; setting as the sentence names it, param3 what to enter. Reads nothing.
[alert.needs]
{fn:vfnRx, nrx:"^object/<%encode(get("param1"))%>$", param:"^\s*$", flipbool:true, errmsg:"<%json_encode(get("param2"))%> is empty: <%json_encode(get("param3"))%>"},
[/alert.needs]

; A setting of one message (exec), needed while that message is sent: param1 its name in the
; message, param2 and param3 as in alert.needs, param4 (optional) a rule function instead of the
; empty check, param5 the end of its message. The caller pushes alert.message, the message
; ("good", "bad" or "info"), and alert.words, its words ("for a failure"), which the message
; follows the setting with. As in mon.needs.when, the browser's check (rules.form set) gets the
; rule whether the message is sent or not and applies it while its Send box is ticked; the save's
; check gets it only when the record sends the message. Reads those and the action.
[alert.content]
<%switch(get("rules.form"),"true",v8_validate.alert.content.rule,switch(rx("^(?:[Tt][Rr][Uu][Ee]|1)",.xml.getvalue(join("object/content/",get("alert.message"),"/enabled"))),"true",v8_validate.alert.content.rule,""))%>
[/alert.content]

; The rule of alert.content. Reads its parameters, alert.message and alert.words.
[alert.content.rule]
<%switch(get("param4"),"",v8_validate.alert.content.empty,v8_validate.alert.content.fn)%>
[/alert.content.rule]

; The empty check of alert.content. Reads its parameters, alert.message and alert.words.
[alert.content.empty]
{fn:vfnRx, nrx:"^object/content/<%encode(get("alert.message"))%>/<%encode(get("param1"))%>$", param:"^\s*$", flipbool:true, when:"object/content/<%encode(get("alert.message"))%>/enabled", whenrx:"^(?:[Tt][Rr][Uu][Ee]|1)", errmsg:"<%json_encode(get("param2"))%> <%json_encode(get("alert.words"))%> is empty: <%json_encode(get("param3"))%>"},
[/alert.content.empty]

; The function check of alert.content. Reads its parameters, alert.message and alert.words.
[alert.content.fn]
{fn:<%encode(get("param4"))%>, nrx:"^object/content/<%encode(get("alert.message"))%>/<%encode(get("param1"))%>$", when:"object/content/<%encode(get("alert.message"))%>/enabled", whenrx:"^(?:[Tt][Rr][Uu][Ee]|1)", errmsg:"<%json_encode(get("param2"))%> <%json_encode(get("alert.words"))%> <%json_encode(get("param5"))%>"},
[/alert.content.fn]

; The recipients and the sender of the mail kinds. Reads nothing.
[alert.mail]
<%exec("v8_validate.alert.needs","nv/sendmail/emailto","The recipient address","enter the addresses the alert is mailed to, separated by commas")%><%exec("v8_validate.alert.needs","nv/emailfrom","The sender address","enter the address the alert is sent from")%>
[/alert.mail]

; The kind 1000000 "email": its recipients and sender. Reads nothing.
[alert.1000000]
<%v8_validate.alert.mail%>
[/alert.1000000]

; The text of one message of the kind 1000011 (alert.content). Reads alert.message and alert.words.
[alert.custom.text]
<%exec("v8_validate.alert.content","text","The message","enter the mail to send with its own header lines, or untick Send")%>
[/alert.custom.text]

; The kind 1000011 "custom email": its recipients, sender and the text of each message it sends.
; Reads nothing.
[alert.1000011]
<%v8_validate.alert.mail%><%push("alert.message","good")%><%push("alert.words","for a recovery")%><%v8_validate.alert.custom.text%><%pop("alert.words")%><%pop("alert.message")%><%push("alert.message","bad")%><%push("alert.words","for a failure")%><%v8_validate.alert.custom.text%><%pop("alert.words")%><%pop("alert.message")%><%push("alert.message","info")%><%push("alert.words","for new information")%><%v8_validate.alert.custom.text%><%pop("alert.words")%><%pop("alert.message")%>
[/alert.1000011]

; The trap fields of one message of the kind 1000007 (alert.content). Reads alert.message and
; alert.words.
[alert.trap]
<%exec("v8_validate.alert.content","specific","The specific trap","","vfnInt64H","must be a whole number, such as 1")%><%exec("v8_validate.alert.content","varoid","The variable OID","enter the OID of the variable the trap carries")%><%exec("v8_validate.alert.content","fromoid","The enterprise OID","enter the OID of the enterprise the trap comes from")%>
[/alert.trap]

; The kind 1000007 "snmp trap": its receiver, community and sender address, and the trap fields of
; each message it sends. Reads nothing.
[alert.1000007]
<%exec("v8_validate.alert.needs","nv/addr","The trap receiver","enter the host the trap is sent to")%><%exec("v8_validate.alert.needs","nv/community","The community","enter the community the receiver takes")%>{fn:vfnIP, nrx:"^object/nv/fromaddr$", errmsg:"The sender address must be an IPv4 address, such as 192.0.2.1: the trap names it as its agent"},<%push("alert.message","good")%><%push("alert.words","for a recovery")%><%v8_validate.alert.trap%><%pop("alert.words")%><%pop("alert.message")%><%push("alert.message","bad")%><%push("alert.words","for a failure")%><%v8_validate.alert.trap%><%pop("alert.words")%><%pop("alert.message")%><%push("alert.message","info")%><%push("alert.words","for new information")%><%v8_validate.alert.trap%><%pop("alert.words")%><%pop("alert.message")%>
[/alert.1000007]

; A port that may be left empty for its default (exec): param1 its path below "object", param2 the
; setting as the sentence names it, param3 its default. Reads nothing.
[rec.port]
{fn:vfnRx, nrx:"^object/<%encode(get("param1"))%>$", param:"^\s*$|^\s*[1-9][0-9]?[0-9]?[0-9]?\s*$|^\s*[1-5][0-9][0-9][0-9][0-9]\s*$|^\s*6[0-4][0-9][0-9][0-9]\s*$|^\s*65[0-4][0-9][0-9]\s*$|^\s*655[0-2][0-9]\s*$|^\s*6553[0-5]\s*$", errmsg:"<%json_encode(get("param2"))%> must be a number from 1 to 65535, or empty for <%json_encode(get("param3"))%>"},
[/rec.port]

; The rules of the system settings (3899999): the ports of the web proxies and the mail relay,
; which a connection could not use otherwise. Reads nothing.
[rec.3899999]
<%exec("v8_validate.rec.port","httpproxy/http/port","The HTTP proxy's port","3128")%><%exec("v8_validate.rec.port","httpproxy/https/port","The HTTPS proxy's port","3128")%><%exec("v8_validate.rec.port","mail/smtp/port","The mail relay's port","25")%>
[/rec.3899999]

; The rules of the account form (3899995): the name it signs in with. Reads nothing.
[rec.3899995]
{fn:vfnRx, nrx:"^object/nv/ui/name$", param:"^\s*$", flipbool:true, errmsg:"The account needs a name: type the name it signs in with"}
[/rec.3899995]
