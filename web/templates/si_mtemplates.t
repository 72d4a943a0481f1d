; The monitor template pages: the list of the templates and the settings form of one template,
; which is the settings form of its monitor type (v8_mon.map.<type>) posting to this area. Texts
; from records, the view state and requests pass through encode().

; mtemplates/list: every template, sorted and paged by the view state's ui/lists/mtemplates (sort,
; page, pagesize) and narrowed by its section ("default" or "custom"; anything else shows all).
; Reads the session id.
[list.main]
<%v8.html.once%>
<h1 id="heading">Monitor Templates</h1>
<%.sel.load("mtemplates")%><%switch(.xml.getvalue("ui/lists/mtemplates/section"),"default",.sel.filter_eq(".mtemplates.typeid","3000007"),switch(.xml.getvalue("ui/lists/mtemplates/section"),"custom",.sel.filter_eq(".mtemplates.typeid","3000006"),""))%><%.sel.sort(switch(.xml.getvalue("ui/lists/mtemplates/sort"),"","nv/ui/name",.xml.getvalue("ui/lists/mtemplates/sort")))%><%.sel.set_pagesize(.xml.getvalue("ui/lists/mtemplates/pagesize"))%><%.sel.set_page(.xml.getvalue("ui/lists/mtemplates/page"))%>
<p id="settings" data-sort="<%encode(.xml.getvalue("ui/lists/mtemplates/sort"))%>" data-page="<%encode(.xml.getvalue("ui/lists/mtemplates/page"))%>" data-pagesize="<%encode(.xml.getvalue("ui/lists/mtemplates/pagesize"))%>" data-section="<%encode(.xml.getvalue("ui/lists/mtemplates/section"))%>"><%switch(.sel.pagemax(),"0","No monitor templates here.",join("Page ",.sel.page()," of ",.sel.pagemax()))%>; show <a id="showall" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=mtemplates&amp;action=list&amp;section=all">all</a> <a id="showdefault" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=mtemplates&amp;action=list&amp;section=default">default</a> <a id="showcustom" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=mtemplates&amp;action=list&amp;section=custom">custom</a></p>
<table id="rows" class="list"><thead><tr><th><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=mtemplates&amp;action=list&amp;sort=nv/ui/name">Name</a></th><th>Monitor type</th><th>Kind</th><th></th></tr></thead>
<tbody><%.sel.foreach_items("si_mtemplates.list.row",.sel.pagesize())%></tbody></table>
<p><a id="back" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=config">Back to the configuration</a></p>
[/list.main]

; One template of list.main: its name (a link to its form; a default template, whose stored name
; is its type's key, by its type's title), its monitor type by title, clone and, for a custom
; template, delete. Reads the listed template and the session id.
[list.row]
<tr data-id="<%encode(.sel.id)%>" data-typeid="<%encode(.sel.mtemplates.typeid)%>"><td><a class="name" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=mtemplates&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.mtemplates.typeid,"3000006",si_mtemplates.list.type,encode(.sel.nv/ui/name))%></a></td><td class="type" data-monitortype="<%encode(.sel.mtemplates.monitortype)%>"><%si_mtemplates.list.type%></td><td class="kind"><%switch(.sel.mtemplates.typeid,"3000006","Default","Custom")%></td><td><form method="post" class="clone" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=mtemplates&amp;action=clone&amp;id=<%encode(.sel.id)%>"><button type="submit">Clone</button></form><%switch(.sel.mtemplates.typeid,"3000006","",si_mtemplates.list.del)%></td></tr>
[/list.row]

; The title of the listed template's monitor type (list.row); the stored type's name when it has
; no title. Reads the listed template.
[list.type]
<%switch(si_mtemplates.list.typetitle,"",encode(.sel.mtemplates.type),si_mtemplates.list.typetitle)%>
[/list.type]

; The title part of the listed template's monitor type (list.type): the type number names the part,
; unprinted. Reads the listed template.
[list.typetitle]
<%exec(join("si_mtemplates.title.",.sel.mtemplates.monitortype))%>
[/list.typetitle]

; The delete button of a custom template (list.row). Reads the listed template and the session id.
[list.del]
<form method="post" class="del" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=mtemplates&amp;action=del&amp;id=<%encode(.sel.id)%>"><button type="submit">Delete</button></form>
[/list.del]

; mtemplates/edit: the settings form of the template's monitor type over the view state's "object",
; posting to this area, and a save that clones the template afterwards. Reads the page's template
; record (.mtemplates.), the session id and debug.
[basictemplate.edit]
<%set("mon.area","mtemplates")%>
<p id="template" data-id="<%encode(.xml.getvalue("object/id"))%>" data-typeid="<%encode(.xml.getvalue("object/typeid"))%>" data-monitortype="<%encode(.mtemplates.monitortype)%>"><a id="list" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=mtemplates&amp;action=list">Monitor templates</a>: the settings new monitors of this type start with.</p>
<%exec(join("v8_mon.map.",.mtemplates.monitortype))%>
<p class="buttons"><button type="submit" form="monform" id="saveclone" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=mtemplates&amp;action=edit&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true&amp;clone=true">Save and clone</button></p>
[/basictemplate.edit]

; The titles of the monitor types: a clone of a default template is named after its type's
; (raw text, never evaluated).

; The title of the type 0.
[title.0]
Active Directory Monitor
[/title.0]
; The title of the type 1.
[title.1]
DNS: TCP Monitor
[/title.1]
; The title of the type 2.
[title.2]
DNS: UDP Monitor
[/title.2]
; The title of the type 3.
[title.3]
Finger Monitor
[/title.3]
; The title of the type 4.
[title.4]
FTP Monitor
[/title.4]
; The title of the type 5.
[title.5]
Gopher Monitor
[/title.5]
; The title of the type 6.
[title.6]
HTML/ASP Monitor
[/title.6]
; The title of the type 7.
[title.7]
HTTP Monitor
[/title.7]
; The title of the type 8.
[title.8]
IMAP4 Monitor
[/title.8]
; The title of the type 9.
[title.9]
IRC Monitor
[/title.9]
; The title of the type 10.
[title.10]
Kerberos Monitor
[/title.10]
; The title of the type 11.
[title.11]
LDAP Monitor
[/title.11]
; The title of the type 12.
[title.12]
Network Speed Monitor
[/title.12]
; The title of the type 13.
[title.13]
NNTP Monitor
[/title.13]
; The title of the type 14.
[title.14]
Lotus Notes Monitor
[/title.14]
; The title of the type 15.
[title.15]
NTP Monitor
[/title.15]
; The title of the type 16.
[title.16]
Ping Monitor
[/title.16]
; The title of the type 17.
[title.17]
POP3 Monitor
[/title.17]
; The title of the type 18.
[title.18]
DNS: User Experience Monitor
[/title.18]
; The title of the type 19.
[title.19]
FTP: User Experience Monitor
[/title.19]
; The title of the type 20.
[title.20]
HTTP: User Experience Monitor
[/title.20]
; The title of the type 21.
[title.21]
IMAP4: User Experience Monitor
[/title.21]
; The title of the type 22.
[title.22]
Link: User Experience Monitor
[/title.22]
; The title of the type 23.
[title.23]
POP3: User Experience Monitor
[/title.23]
; The title of the type 24.
[title.24]
SNMP: User Experience Monitor
[/title.24]
; The title of the type 25.
[title.25]
Radius Monitor
[/title.25]
; The title of the type 26.
[title.26]
RWHOIS Monitor
[/title.26]
; The title of the type 27.
[title.27]
HTTPS Monitor
[/title.27]
; The title of the type 28.
[title.28]
SMTP Monitor
[/title.28]
; The title of the type 29.
[title.29]
SNMP Monitor
[/title.29]
; The title of the type 30.
[title.30]
SNPP Monitor
[/title.30]
; The title of the type 31.
[title.31]
Telnet Monitor
[/title.31]
; The title of the type 32.
[title.32]
Whois Monitor
[/title.32]
; The title of the type 33.
[title.33]
Kestrix Monitor
[/title.33]
; The title of the type 34.
[title.34]
SNMP: Trap Monitor
[/title.34]
; The title of the type 35.
[title.35]
Memory Monitor
[/title.35]
; The title of the type 36.
[title.36]
CPU Monitor
[/title.36]
; The title of the type 37.
[title.37]
Bandwidth Monitor
[/title.37]
; The title of the type 38.
[title.38]
Battery Monitor
[/title.38]
; The title of the type 39.
[title.39]
Temperature Monitor
[/title.39]
; The title of the type 40.
[title.40]
Humidity Monitor
[/title.40]
; The title of the type 41.
[title.41]
Fan Monitor
[/title.41]
; The title of the type 42.
[title.42]
Printer Monitor
[/title.42]
; The title of the type 200.
[title.200]
Drive Space Monitor
[/title.200]
; The title of the type 201.
[title.201]
Eventlog Monitor
[/title.201]
; The title of the type 202.
[title.202]
External Process Monitor
[/title.202]
; The title of the type 203.
[title.203]
File Monitor
[/title.203]
; The title of the type 206.
[title.206]
Service Monitor
[/title.206]
; The title of the type 207.
[title.207]
ADO Monitor
[/title.207]
; The title of the type 208.
[title.208]
ADO: User Experience Monitor
[/title.208]
; The title of the type 209.
[title.209]
Exchange Monitor
[/title.209]
; The title of the type 210.
[title.210]
SQL Server Monitor
[/title.210]
; The title of the type 211.
[title.211]
MAPI: User Experience Monitor
[/title.211]
; The title of the type 212.
[title.212]
File Property Monitor
[/title.212]
; The title of the type 213.
[title.213]
Directory Monitor
[/title.213]
; The title of the type 214.
[title.214]
Exchange 2007/2010 Monitor
[/title.214]
; The title of the type 215.
[title.215]
Windows Monitor
[/title.215]
; The title of the type 216.
[title.216]
Generic WMI Monitor
[/title.216]
; The title of the type 217.
[title.217]
vSphere Monitor
[/title.217]
