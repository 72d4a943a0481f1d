; The main pages of the web interface: the frame around every page, the log-on form and the plain
; information pages. Lines end with CR LF; every part is a block after a comment that names its
; route and what it reads. Texts from records, the view state and requests pass through encode()
; (markup) or json_encode() (script strings).

; Opens every full page (cgi_render_page and the pages that stand alone); a page of a session gets
; the shell (v8_tasks.shell) around it. Reads .title, the session id, the section marks is.devices,
; is.config and is.reports, hhint, page, and html.head.token (template text for the head, expanded
; with "$").
[html.header]
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<link rel="icon" href="/cfg/v8/mark.png">
<title><%switch(.title,"","Kestrix",encode(.title))%></title>
<link rel="stylesheet" href="/cfg/css/main.css">
<link rel="stylesheet" href="/cfg/override.css">
<%switch(get("html.head.token"),"","",eval(get("html.head.token")))%>
</head>
<body class="<%switch(get("is.devices"),"true","section-devices","")%> <%switch(get("is.config"),"true","section-config","")%> <%switch(get("is.reports"),"true","section-reports","")%>" data-help="<%encode(get("hhint"))%>">
<%switch(.vs.id,"","",v8_tasks.shell)%>
<main id="page" data-page="<%encode(get("page"))%>">
[/html.header]

; Whether the help item param1 shows (exec): "on" when the user showed it, or left it alone while
; help is shown by default ("Inline help" of My Settings); "off" otherwise. Reads the view state's
; ui/ihelp.
[help.state]
<%switch(exec(join(".vs.ui/ihelp/",get("param1"))),"on","on",switch(exec(join(".vs.ui/ihelp/",get("param1"))),"off","off",switch(.vs.ui/ihelp/default,"on","on","off")))%>
[/help.state]

; A help item beside a setting (exec): param1 the item (a path below ui/ihelp), param2 its text;
; hidden while the item is off. /js/kxhelp.js, which every page loads, gives it the button that
; shows or hides it. Reads the view state's ui/ihelp.
[help]
<small class="field-help" data-helpitem="<%encode(get("param1"))%>"<%switch(v8.help.state,"on",""," hidden")%>><%encode(get("param2"))%></small>
[/help]

; Whether the panel param1 is open (exec): "off" when the user closed it, or left it alone while
; panels are collapsed by default ("Panels" of My Settings); "on" otherwise. Reads the view state's
; ui/iexpand.
[panel.state]
<%switch(exec(join(".vs.ui/iexpand/",get("param1"))),"on","on",switch(exec(join(".vs.ui/iexpand/",get("param1"))),"off","off",switch(.vs.ui/iexpand/default,"off","off","on")))%>
[/panel.state]

; Opens a panel of a form (exec): param1 the item (a path below ui/iexpand), param2 its title, param3
; its element id; panel.close ends it. It is rendered open, its state in data-state: /js/kxpanel.js,
; which every page loads, closes a closed one and makes the title its button, so without scripts
; every setting shows. Reads the view state's ui/iexpand.
[panel.open]
<fieldset class="panel" id="<%encode(get("param3"))%>" data-panel="<%encode(get("param1"))%>" data-state="<%v8.panel.state%>"><legend><%encode(get("param2"))%></legend>
<div class="panel-body" id="<%encode(get("param3"))%>-body">
[/panel.open]

; The end of panel.open.
[panel.close]
</div>
</fieldset>
[/panel.close]

; Closes every full page, with the scripts of its help items and panels. Reads nothing.
[html.footer]
</main>
<script src="/js/kxuichange.js"></script>
<script src="/js/kxhelp.js"></script>
<script src="/js/kxpanel.js"></script>
</body>
</html>
[/html.footer]

; Opens a page of the report browser's windows (a report's status, its bar and forms): the frame
; of html.header without the section marks. Reads .title and html.head.token.
[html.header.subwindow]
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title><%encode(.title)%></title>
<link rel="stylesheet" href="/cfg/css/main.css">
<link rel="stylesheet" href="/cfg/override.css">
<%switch(get("html.head.token"),"","",eval(get("html.head.token")))%>
</head>
<body class="subwindow">
<div id="page" data-page="<%encode(get("page"))%>">
[/html.header.subwindow]

; Closes a page opened by html.header.subwindow. Reads nothing.
[html.footer.subwindow]
</div>
</body>
</html>
[/html.footer.subwindow]

; /login_form.htm: the log-on form. Reads .title, lockout, bad_login, guest_login,
; secure_port and secure_bound (an HTTPS socket is bound: only then is the secure connection offered).
[login_form]
<%v8.html.header%>
<header class="shellbar"><span class="product" id="product">Kestrix</span></header>
<div class="login-box">
<h1>Log in</h1>
<p class="lead">Sign in to Kestrix, the monitoring of your servers, devices and applications.</p>
<%switch(get("lockout"),"","",v8.login_form.lockout)%>
<%switch(get("bad_login"),"true","<p class=error id=badlogin>Unknown user name or wrong password.</p>","")%>
<%switch(get("key_reset"),"true",v8.login_form.keyreset,"")%>
<%switch(get("restore_notice"),"","",v8.login_form.restore)%>
<form method="post" action="/login_form.htm" class="login" id="loginform" data-port="<%encode(get("secure_port"))%>">
<label>User name <input type="text" name="user" id="user" autocomplete="username" autofocus></label>
<label>Password <input type="password" name="pass" id="pass" autocomplete="current-password"></label>
<label><input type="checkbox" name="remember_me" value="true" id="remember_me"> Remember me on this computer</label>
<input type="submit" value="Log in" id="login">
</form>
<%switch(get("guest_login"),"true","<p><a href=/login_form.htm?guestlogin id=guest>Log in as guest</a></p>","")%>
<%switch(get("secure_bound"),"true",v8.login_form.secure,"")%>
</div>
<%v8.html.footer%>
[/login_form]

; Why a remembered login ended (login_form, while key_reset is set): the cookie key was made anew.
[login_form.keyreset]
<p class="error" id="keyreset">You were signed out. The key that protects the sign-in cookies of this server was damaged, so it was kept aside and a new key was made: remembered logins and open sessions of every user ended. Sign in again. The service log names the damaged file.</p>
[/login_form.keyreset]

; /login_form.htm asked while this browser is signed in (no form shown). Reads .title, user_name
; and session_id (the browser's newest session of that user).
[login_form.signedin]
<%v8.html.header%>
<header class="shellbar"><span class="product" id="product">Kestrix</span></header>
<div class="login-box">
<h1>Signed in</h1>
<p id="signedin">You are signed in as <strong id="signedinuser"><%encode(get("user_name"))%></strong>.</p>
<p><a id="continue" href="/cfg/cgi?sid=<%encode(get("session_id"))%>&amp;area=self&amp;action=firstpage">Continue as <%encode(get("user_name"))%></a></p>
<p><a id="otheruser" href="/login_form.htm?noautologin">Sign in as another user</a> (this browser's session of <%encode(get("user_name"))%> then ends)</p>
</div>
<%v8.html.footer%>
[/login_form.signedin]

; A sign-in held back after failed ones (login_form). Reads lockout: who is held back, and how long.
[login_form.lockout]
<p class=error id=lockout><%encode(get("lockout"))%></p>
[/login_form.lockout]

; An interrupted restore that the service's start completed or undid (login_form, until kxrestore
; has run again). Reads restore_notice.
[login_form.restore]
<p class="error" id="restorenotice"><%encode(get("restore_notice"))%></p>
[/login_form.restore]

; The offer of the secure connection (login_form, only while an HTTPS socket is bound). Reads
; secure_port.
[login_form.secure]
<p><a id="secure" data-port="<%encode(get("secure_port"))%>" href="/login_form.htm">Use a secure connection</a></p>
<script>
(function () {
  var a = document.getElementById("secure"), port = a.getAttribute("data-port");
  if (location.protocol === "https:" || !port) { a.parentNode.removeChild(a); return; }
  a.href = "https://" + location.hostname + ":" + port + "/login_form.htm";
})();
</script>
[/login_form.secure]

; A state as every page shows it: its picture and its word in a mark whose state-<word> class
; gives both colour and picture (main.css). Reads state.word (up, warn, down, lost, maintenance,
; disabled, suspended, uninitialized, unknown, offline); an empty word shows as unknown.
[state]
<span class="state-mark state-<%encode(switch(get("state.word"),"","unknown",get("state.word")))%>"><%encode(switch(get("state.word"),"","unknown",get("state.word")))%></span>
[/state]

; A state's picture alone, its word as the tooltip (state's picture, for tight places such as maps).
; Reads state.word.
[state.icon]
<span class="state-icon state-<%encode(switch(get("state.word"),"","unknown",get("state.word")))%>" role="img" title="<%encode(switch(get("state.word"),"","unknown",get("state.word")))%>" aria-label="<%encode(switch(get("state.word"),"","unknown",get("state.word")))%>"></span>
[/state.icon]


; The notices of the view state's "once" element, shown by any page once. Reads the view state.
[html.once]
<%switch(.xml.exist("once"),"true","<div id=once class=once>","")%><%.xml.foreach_leaf("v8.html.once_item","once")%><%switch(.xml.exist("once"),"true","</div>","")%>
[/html.once]

; One notice of "once" (html.once's iteration): "saved" and the add-device outcomes in words, the
; refusals of a password ("password"), of a report folder ("dir") and of a report to show
; ("report"), what the scan list's
; wizard added ("scanadded"), a save refused because another writer changed the record first
; ("changed"), the log files not deleted or rolled ("logs") and a change, or part of one, whose
; file was not written ("notsaved") by their texts. Every other
; item of "once" is a form's value carried to the next page (an export choice, a test's field) and
; no notice: it shows nothing. Reads the current value's name and text.
[html.once_item]
<%switch(.xml.name,"saved",v8.html.once_saved,switch(.xml.name,"deviceadded",v8.html.once_deviceadded,switch(.xml.name,"devicenotadded",v8.html.once_devicenotadded,switch(.xml.name,"password",v8.html.once_text,switch(.xml.name,"dir",v8.html.once_text,switch(.xml.name,"rtemplate",v8.html.once_text,switch(.xml.name,"scanadded",v8.html.once_text,switch(.xml.name,"changed",v8.html.once_text,switch(.xml.name,"logs",v8.html.once_text,switch(.xml.name,"report",v8.html.once_text,switch(.xml.name,"notsaved",v8.html.once_text,"")))))))))))%>
[/html.once_item]

; The notice of changes stored (html.once_item); "others" when a part of them was refused.
[html.once_saved]
<p class="once-item" data-name="saved"><%switch(.xml.value,"true","The changes were saved.",switch(.xml.value,"others","The other changes were saved.",join("The ",join(encode(.xml.value)," was saved."))))%></p>
[/html.once_saved]

; A notice that is its own text (html.once_item). Reads the current value's name and text.
[html.once_text]
<p class="once-item" data-name="<%encode(.xml.name)%>"><%encode(.xml.value)%></p>
[/html.once_text]

; The notice of a device the add-device wizard created (its name).
[html.once_deviceadded]
<p class="once-item" data-name="deviceadded">The device <%encode(.xml.value)%> was added with the chosen monitors.</p>
[/html.once_deviceadded]

; The notice of a device the add-device wizard could not create (its address).
[html.once_devicenotadded]
<p class="once-item" data-name="devicenotadded">The device <%encode(.xml.value)%> could not be added: its record could not be stored. The service log says more.</p>
[/html.once_devicenotadded]

; The head of a wizard's page: the view state's notices, then the page's title as its heading.
[wizard.head]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
[/wizard.head]

; The way to the update and tips pages (page.about), for a user who is no guest.
[page.about.updates]
<h2 id="updates">Updates and tips</h2>
<p class="actions"><a id="checkupdates" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updateinfo&amp;init=true">Check for updates</a> <a id="knownbuilds" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updates">Known builds</a> <a id="checktips" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updatetips&amp;init=true">Check for tips</a> <a id="knowntips" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=tips">Known tips</a></p>
[/page.about.updates]

; self/about. Reads the view state's notices, version and the session id.
[page.about]
<%v8.html.once%>
<h1 id="about">About</h1>
<p id="version">Kestrix <%encode(get("version"))%></p>
<p>Kestrix monitors the servers, devices and applications of your network and tells you when something fails.</p>
<p><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=config">Configuration</a></p>
<%switch(.self.user.isguest,"true","",v8.page.about.updates)%>
<h2 id="soap">Programming interface (SOAP)</h2>
<p>Programs read the state of your network and change its configuration through two SOAP 1.1 services of this
web server. They sign in with a user account of this system (HTTP Digest) and may do what that account may do.
Each address opened in a browser asks for the account's name and password and then describes its
operations; with <code>?WSDL</code> it gives the service description that SOAP tool kits read.</p>
<div class="table-box"><table class="list" id="soap-services"><thead><tr><th>Service</th><th>Address</th><th>Service description</th></tr></thead><tbody>
<tr><td>Status of groups, devices and monitors (GetGroups, GetGroup, GetMonitors, GetMonitor)</td><td><a class="soap-endpoint" href="/soap/status.asmx">/soap/status.asmx</a></td><td><a class="soap-wsdl" href="/soap/status.asmx?WSDL">/soap/status.asmx?WSDL</a></td></tr>
<tr><td>Configuration: add, change, list and delete groups, devices, monitors, alerts, alert profiles, maintenance schedules and reports</td><td><a class="soap-endpoint" href="/soap/config.asmx">/soap/config.asmx</a></td><td><a class="soap-wsdl" href="/soap/config.asmx?WSDL">/soap/config.asmx?WSDL</a></td></tr>
</tbody></table></div>
<p>The counts of a group's status are those of its own monitors (every monitor below it) and of the monitors it
depends on (the d_ counts). A change that cannot be saved or is refused answers a SOAP fault that gives the reason.</p>
[/page.about]

; self/contact. Reads the view state's notices.
[page.contact]
<%v8.html.once%>
<h1 id="contact">Contact Us</h1>
<p>Questions and suggestions reach the makers of Kestrix through their support site.</p>
[/page.contact]

; self/performance_warning. Reads the view state's notices.
[page.performance_warning]
<%v8.html.once%>
<h1 id="performance_warning">Warning</h1>
<p>This installation watches more monitors than it can run on time. Lengthen the intervals or spread the monitors over more servers.</p>
[/page.performance_warning]

; self/yarvel. Reads the view state's notices, the session id and id (the request's).
[page.yarvel]
<%v8.html.once%>
<h1 id="yarvel">Community</h1>
<p>The user community of Kestrix shares monitor templates, scripts and answers.</p>
<p><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=config<%switch(get("id"),"","",join("&amp;id=",encode(get("id"))))%>">Back to the configuration</a></p>
[/page.yarvel]
