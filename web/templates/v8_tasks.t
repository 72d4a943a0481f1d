; The shell of the interface: the bar with the product, the signed-in user and sign-out, and the side
; menu, whose entries follow the user's rights (an entry shows only where its page would answer; the
; pages of a guest need a route open to guests). Texts from records and requests pass through
; encode() or json_encode().

; self/frame: sends the browser on to the page it was asked to show (loc, a local path) or to the
; first page of the session; html.header has already drawn the shell around it. Reads loc and the
; session id.
[frameroot]
<h1 id="frame">Opening the interface</h1>
<p><a id="frame-go" href="<%switch(get("loc"),"",join("/cfg/cgi?sid=",encode(.vs.id),"&amp;area=self&amp;action=firstpage"),encode(get("loc")))%>">Continue</a></p>
<script>location.replace(document.getElementById("frame-go").href);</script>
[/frameroot]

; self/sidemenu: the shell alone (the error pages draw it around their message). Reads .item and
; the session id.
[sidemenu.cfg]
<%v8_tasks.shell%>
[/sidemenu.cfg]

; The shell around every page of a session (html.header). Reads the session id and the user.
[shell]
<header id="shellbar" class="shellbar">
<button type="button" id="menubutton" class="menubutton" aria-controls="sidemenu" aria-expanded="false">Menu</button>
<a id="product" class="product" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=firstpage">Kestrix</a>
<span class="shell-user">Signed in as <a id="shell-user" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit"><%encode(.self.user.nv/ui/name)%></a></span>
<a id="permalink" class="permalink" href="/" title="Copy this link to open the page again: it signs in anew and opens its own session">Link to this page (opens a new session)</a>
<form method="post" class="signout" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=logout"><button type="submit" id="signout">Sign out</button></form>
</header>
<nav id="sidemenu" class="sidemenu" aria-label="Main menu" data-item="<%encode(get(".item"))%>">
<%v8_tasks.sidemenu.items%>
</nav>
<script src="/js/kxshell.js"></script>
<script src="/js/kxstate.js"></script>
[/shell]

; The entries of the side menu, in groups; a group without an entry is hidden by the style sheet.
; Reads the session id and the user's rights.
[sidemenu.items]
<section class="menu-group"><h2>Status</h2><ul class="menu"><%switch(accesscheck("stats","8"),"true",v8_tasks.m.status,"")%><%switch(accesscheck("dashboard","8"),"true",v8_tasks.m.dashboard,"")%><%switch(accesscheck("recent","8"),"true",v8_tasks.m.recent,"")%></ul></section>
<section class="menu-group"><h2>Configuration</h2><ul class="menu"><%switch(.self.user.isguest,"true","",v8_tasks.m.config)%></ul></section>
<section class="menu-group"><h2>Administration</h2><ul class="menu"><%switch(.self.user.isguest,"true","",v8_tasks.m.admin)%></ul></section>
<section class="menu-group"><h2>Tools</h2><ul class="menu"><%switch(.self.user.isguest,"true","",v8_tasks.m.tools)%></ul></section>
<section class="menu-group"><h2>My account</h2><ul class="menu"><li><a id="m-mysettings" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit">My Settings</a></li><%switch(.self.user.isguest,"true","",v8_tasks.m.sessions)%><li><a id="m-about" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=about">About</a></li><li><form method="post" class="signout" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=logout"><button type="submit" id="m-logout">Sign out</button></form></li></ul></section>
[/sidemenu.items]

; The status views (statistics path).
[m.status]
<li><a id="m-groups" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=stats&amp;action=groups">Groups status</a></li><li><a id="m-detail" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=stats&amp;action=detail&amp;id=<%encode(.root_group_id)%>">Detailed status</a></li><li><a id="m-noc" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=stats&amp;action=noc&amp;id=<%encode(.root_group_id)%>">NOC view</a></li>
[/m.status]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.dashboard]
<li><a id="m-dashboard" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=dashboard&amp;action=view">Dashboards</a></li>
[/m.dashboard]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.recent]
<li><a id="m-reports" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=manage">Reports</a></li><li><a id="m-lastreport" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=view">Last report shown</a></li>
[/m.recent]

; The configuration pages of a user who is no guest.
[m.config]
<%v8_tasks.m.overview%><%switch(accesscheck("devices","8"),"true",v8_tasks.m.devices,"")%><%switch(accesscheck("monitors","8"),"true",v8_tasks.m.lists,"")%><%switch(accesscheck("alerts","8"),"true",v8_tasks.m.alerts,"")%><%switch(accesscheck("maints","8"),"true",v8_tasks.m.maints,"")%><%switch(accesscheck("reports","8"),"true",v8_tasks.m.publish,"")%><%switch(accesscheck("rtemplates","8"),"true",v8_tasks.m.rtemplates,"")%><%switch(accesscheck("mtemplates","0"),"true",v8_tasks.m.mtemplates,"")%><%switch(accesscheck("notes","8"),"true",v8_tasks.m.notes,"")%>
[/m.config]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.devices]
<li><a id="m-devices" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage">Devices</a></li>
[/m.devices]

; The Device Manager's lists of groups, SmartGroups and monitors, each opened at its place.
[m.lists]
<li><a id="m-grouplist" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=list#groups-heading">Groups</a></li><li><a id="m-filterlist" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=list#filters-heading">SmartGroups</a></li><li><a id="m-monitorlist" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=list#monitors-heading">Monitors</a></li>
[/m.lists]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.alerts]
<li><a id="m-alerts" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=list">Alerts</a></li>
[/m.alerts]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.maints]
<li><a id="m-maints" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maints&amp;action=list">Maintenance</a></li>
[/m.maints]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.publish]
<li><a id="m-publishers" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=reports&amp;action=list">Report publishing</a></li>
[/m.publish]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.rtemplates]
<li><a id="m-rtemplates" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=list">Report templates</a></li>
[/m.rtemplates]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.mtemplates]
<li><a id="m-mtemplates" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=mtemplates&amp;action=list">Monitor templates</a></li>
[/m.mtemplates]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.notes]
<li><a id="m-notes" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=list">Notes</a></li>
[/m.notes]

; The administration pages of a user who is no guest.
[m.admin]
<%switch(accesscheck("creds","8"),"true",v8_tasks.m.creds,"")%><%switch(accesscheck("users","8"),"true",v8_tasks.m.users,"")%><%switch(accesscheck("site","3"),"true",v8_tasks.m.site,"")%><%switch(accesscheck("logs","8"),"true",v8_tasks.m.logs,"")%>
[/m.admin]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.creds]
<li><a id="m-creds" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=list">Credentials</a></li>
[/m.creds]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.users]
<li><a id="m-users" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=list">Users</a></li>
[/m.users]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.site]
<li><a id="m-site" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=edit">Site settings</a></li>
[/m.site]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.logs]
<li><a id="m-logs" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=logs&amp;action=list">Logs</a></li>
[/m.logs]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.overview]
<li><a id="m-config" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=config">Overview</a></li>
[/m.overview]

; The tools of a user who is no guest.
[m.tools]
<%switch(accesscheck("tools","8"),"true",v8_tasks.m.tools.all,"")%><%switch(accesscheck("monitors","6"),"true",v8_tasks.m.snmpwizard,"")%>
[/m.tools]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.tools.all]
<li><a id="m-regex" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=regex">Regular expressions</a></li><%switch(.snmptools,"true",v8_tasks.m.snmp,"")%><%switch(accesscheck("alerts","3"),"true",v8_tasks.m.control,switch(accesscheck("maints","3"),"true",v8_tasks.m.control,""))%><%switch(accesscheck("users","8"),"true",v8_tasks.m.servers,"")%>
[/m.tools.all]

; The SNMP browser, while the installation's MIB database is loaded (.snmptools).
[m.snmp]
<li><a id="m-snmp" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=snmptree">SNMP browser</a></li>
[/m.snmp]

; Server control: its commands run with the change right on alerts or on maintenance.
[m.control]
<li><a id="m-control" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=control">Server control</a></li>
[/m.control]

; The servers of the network list: the administrator's, as they are found with stored credentials.
[m.servers]
<li><a id="m-servers" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=tools&amp;action=servers">Servers</a></li>
[/m.servers]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.snmpwizard]
<li><a id="m-snmpwizard" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=snmpassist">SNMP wizard</a></li>
[/m.snmpwizard]

; One group or entry of the side menu (sidemenu.items). Reads the session id and the user's rights.
[m.sessions]
<li><a id="m-sessions" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=sessions">Sessions</a></li>
[/m.sessions]
