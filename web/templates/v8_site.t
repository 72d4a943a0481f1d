; The site area: the system-wide settings pages, the manual backup, and the configuration export and
; import. Texts from records, the view state and requests pass through encode() (markup). The forms
; post tree paths below "object" (the edit object) or "pending"; the buttons put save, apply and
; cancel into the address they post to.

; The save, apply and cancel buttons of a settings form. Reads .action and the session id.
[buttons]
<p class="actions"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=<%encode(.action)%>&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=<%encode(.action)%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=<%encode(.action)%>&amp;cancel=true">Cancel</a></p>
[/buttons]

; The site area's links. Reads the session id.
[links]
<p id="sitelinks"><a id="link-edit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=edit">System settings</a> <a id="link-logs" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=logs">Log settings</a> <a id="link-quirks" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=quirks">Quirks</a><%switch(accesscheck("users","1"),"true",v8_site.links.store,"")%><%switch(accesscheck("logs","8"),"true",v8_site.links.logfiles,"")%></p>
[/links]

; The backup, export and import of the whole configuration (links): an administrator's.
[links.store]
 <a id="link-backup" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=backup&amp;manual=true">Backup</a> <a id="link-export" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=export">Export</a> <a id="link-import" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=import">Import</a>
[/links.store]

; The log files (links), for a user with the list right on logs.
[links.logfiles]
 <a id="link-logfiles" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=logs&amp;action=list">Log files</a>
[/links.logfiles]

; site/edit: the server settings: the web proxies (one for HTTP, one for HTTPS, where the
; site settings record reads them), the mail relay, the device type list and their
; custom tags; the ports are checked by the rules of v8_validate.rec.3899999 before the form posts
; and again by the save. Reads the session id and the view state's "object".
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%v8_site.links%>
<form method="post" id="settings" data-id="<%encode(.xml.getvalue("object/id"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=edit" data-rules="<%encode(v8_validate.rec.3899999)%>" data-error="settingserror">
<fieldset id="proxy"><legend>Web proxy</legend>
<label>HTTP proxy <input type="text" name="object/httpproxy/http/addr" id="httpproxy-http-addr" value="<%encode(.xml.getvalue("object/httpproxy/http/addr"))%>"></label>
<label>Port <input type="number" min="1" max="65535" name="object/httpproxy/http/port" id="httpproxy-http-port" size="6" placeholder="3128" value="<%encode(.xml.getvalue("object/httpproxy/http/port"))%>"><%exec("v8_fields.beside","httpproxy/http/port")%></label>
<label>HTTPS proxy <input type="text" name="object/httpproxy/https/addr" id="httpproxy-https-addr" value="<%encode(.xml.getvalue("object/httpproxy/https/addr"))%>"></label>
<label>Port <input type="number" min="1" max="65535" name="object/httpproxy/https/port" id="httpproxy-https-port" size="6" placeholder="3128" value="<%encode(.xml.getvalue("object/httpproxy/https/port"))%>"><%exec("v8_fields.beside","httpproxy/https/port")%></label>
<label>Credential <select name="object/httpproxy/credid" id="httpproxy-credid" data-credpicker="site" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("object/httpproxy/credid"))%>" selected><%encode(.xml.getvalue("object/httpproxy/credid"))%></option></select></label>
</fieldset>
<fieldset id="mail"><legend>Mail</legend>
<label>Relay <input type="text" name="object/mail/smtp/addr" id="mail-smtp-addr" value="<%encode(.xml.getvalue("object/mail/smtp/addr"))%>"></label>
<label>Port <input type="number" min="1" max="65535" name="object/mail/smtp/port" id="mail-smtp-port" size="6" placeholder="25" value="<%encode(.xml.getvalue("object/mail/smtp/port"))%>"><%exec("v8_fields.beside","mail/smtp/port")%></label>
<label>Credential <select name="object/mail/smtp/credid" id="mail-smtp-credid" data-credpicker="site" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("object/mail/smtp/credid"))%>" selected><%encode(.xml.getvalue("object/mail/smtp/credid"))%></option></select><script src="/js/kxcredpick.js"></script></label>
<label>Sender <input type="text" name="object/emailfrom" id="emailfrom" value="<%encode(.xml.getvalue("object/emailfrom"))%>"></label>
<label>DNS server <input type="text" name="object/mail/dns/addr" id="mail-dns-addr" value="<%encode(.xml.getvalue("object/mail/dns/addr"))%>"></label>
</fieldset>
<fieldset id="devicetypes"><legend>Device types</legend>
<table id="typerows" class="list"><thead><tr><th>Caption</th><th>Value</th></tr></thead><tbody><%.xml.foreach_node("v8_site.edit.devicetype","object/devicetypes")%></tbody></table>
</fieldset>
<%switch(.formerror,"",v8_site.edit.error,v8_site.edit.refused)%>
<%v8_site.buttons%>
</form>
<script src="/js/kxvalidate.js"></script>
<%push("tags.area","site")%><%v8_tags.section%><%pop("tags.area")%>
[/edit]

; Where the browser's check of the system settings shows a broken rule (edit), while the server
; refused nothing. Reads nothing.
[edit.error]
<p id="settingserror" class="error" role="alert"></p>
[/edit.error]

; Why the server refused the save of the system settings (edit), which kxvalidate.js also marks
; beside the field .formfield names. Reads .formerror and .formfield.
[edit.refused]
<p id="settingserror" class="error" role="alert" data-field="<%encode(.formfield)%>" data-message="<%encode(.formerror)%>">Not saved. <%encode(.formerror)%>.</p>
[/edit.refused]

; One entry of the device type list (edit). Reads the entry.
[edit.devicetype]
<tr class="devicetype" data-name="<%encode(.xml.name)%>"><td><input type="text" name="object/devicetypes/<%encode(.xml.name)%>/caption" value="<%encode(.xml.getvalue("caption"))%>"></td><td><input type="text" name="object/devicetypes/<%encode(.xml.name)%>/value" value="<%encode(.xml.getvalue("value"))%>"></td></tr>
[/edit.devicetype]

; site/logs: one switch per runtime-event category of the log settings. Reads the view state's
; "object".
[logs]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%v8_site.links%>
<form method="post" id="settings" data-id="<%encode(.xml.getvalue("object/id"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=logs">
<table id="rights" class="list"><thead><tr><th>Category</th><th>Written</th></tr></thead><tbody><%.xml.foreach_leaf("v8_site.logs.right","object/nv/rights")%></tbody></table>
<%v8_site.buttons%>
</form>
[/logs]

; One category switch (logs), the category in words. Reads the value.
[logs.right]
<tr class="right" data-name="<%encode(.xml.name)%>"><td><%switch(.xml.name,"monfail","A monitor test failed",switch(.xml.name,"monrecover","A monitor recovered",switch(.xml.name,"monchange","A monitor changed state",switch(.xml.name,"profskip","An alert profile was passed over",switch(.xml.name,"profuse","An alert profile was used",switch(.xml.name,"alertna","An alert action did not apply",switch(.xml.name,"alertskip","An alert action was passed over",switch(.xml.name,"alertuse","An alert action ran",switch(.xml.name,"trapreject","A trap was refused",switch(.xml.name,"trapaccept","A trap was accepted",switch(.xml.name,"trapcontents","The contents of each trap",switch(.xml.name,"trapbroken","A trap could not be read",switch(.xml.name,"webdenied","A web request was refused",switch(.xml.name,"weblogin","A user signed in",switch(.xml.name,"weblogout","A user signed out",switch(.xml.name,"webtimeout","A web session timed out",switch(.xml.name,"webinvalid","A web request was not valid",switch(.xml.name,"webexpired","A web session expired",switch(.xml.name,"ipreject","A connection from a refused address",switch(.xml.name,"proctrace","Traces of external programs",switch(.xml.name,"mainttrace","Traces of maintenance windows",switch(.xml.name,"maintwarn","Warnings of maintenance windows",switch(.xml.name,"debug","Debugging traces",encode(.xml.name))))))))))))))))))))))))%></td><td><select name="object/nv/rights/<%encode(.xml.name)%>"><option value="true" <%selected(.xml.value,"true")%>>yes</option><option value="false" <%selected(.xml.value,"false")%>>no</option></select></td></tr>
[/logs.right]

; site/quirks: the named behaviour modifiers. Reads the view state's "object".
[quirks]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%v8_site.links%>
<form method="post" id="settings" data-id="<%encode(.xml.getvalue("object/id"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=quirks">
<table id="quirkrows" class="list"><thead><tr><th>Name</th><th>Value</th></tr></thead><tbody><%.xml.foreach_node("v8_site.quirks.row","object/quirks")%></tbody></table>
<%v8_site.buttons%>
</form>
[/quirks]

; One modifier (quirks). Reads the entry.
[quirks.row]
<tr class="quirk" data-name="<%encode(.xml.name)%>"><td><input type="text" name="object/quirks/<%encode(.xml.name)%>/name" value="<%encode(.xml.getvalue("name"))%>"></td><td><input type="text" name="object/quirks/<%encode(.xml.name)%>/value" value="<%encode(.xml.getvalue("value"))%>"></td></tr>
[/quirks.row]

; site/backup with "manual": the credential that protects the credentials database, then the
; download; for an account that may not download, the reason ("refused") in their place. Reads
; refused, the view state's ui2/backup/credid and ui2/backup/credencrypt.
[manualbackup]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%v8_site.links%>
<%switch(get("refused"),"",v8_site.manualbackup.form,v8_site.manualbackup.refused)%>
[/manualbackup]

; Why the backup page offers no download. Reads refused.
[manualbackup.refused]
<p class="warning" id="backup-refused"><%encode(get("refused"))%></p>
<p class="actions"><a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=backup&amp;cancel=true">Back</a></p>
[/manualbackup.refused]

; The credential choice and the download of manualbackup.
[manualbackup.form]
<form method="post" id="backup" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=backup&amp;manual=true&amp;backup=true">
<label>Encryption credential <select name="cred" id="cred" data-credpicker="site" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("ui2/backup/credid"))%>" selected><%encode(.xml.getvalue("ui2/backup/credid"))%></option></select><script src="/js/kxcredpick.js"></script></label>
<p id="credencrypt" data-encrypt="<%encode(.xml.getvalue("ui2/backup/credencrypt"))%>"><%switch(.xml.getvalue("ui2/backup/credencrypt"),"true","The credentials database is archived under this credential's password.",switch(.xml.getvalue("ui2/backup/credencrypt"),"false","This credential cannot encrypt a backup: the credentials database is left out.","Without an encryption credential the credentials database is left out."))%></p>
<p class="actions"><button type="submit" id="download">Download the backup</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=backup&amp;cancel=true">Cancel</a></p>
</form>
[/manualbackup.form]

; site/export: the kinds to export, posted below "pending"; the link downloads the document.
[export]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%v8_site.links%>
<%switch(get("nochoice"),"true","<p class=error id=nochoice>Nothing was exported: tick at least one kind of records.</p>","")%>
<form method="post" id="export" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=export&amp;cmd=view">
<p>The ticked kinds of records are downloaded as one XML file, which Import reads again.</p>
<label><input type="checkbox" name="pending/export_monitors" value="true" id="export_monitors"> Monitors</label>
<label><input type="checkbox" name="pending/export_groups" value="true" id="export_groups"> Groups and devices</label>
<label><input type="checkbox" name="pending/export_profiles" value="true" id="export_profiles"> Alert profiles</label>
<label><input type="checkbox" name="pending/export_maints" value="true" id="export_maints"> Maintenance schedules</label>
<label><input type="checkbox" name="pending/export_reports" value="true" id="export_reports"> Reports and report templates</label>
<p class="actions"><button type="submit" id="choose">Export</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=export&amp;cancel=true">Cancel</a></p>
</form>
[/export]

; site/import without an import: a pasted text, an uploaded file or a file on the server, and the
; kinds to import.
[import.form]
<form method="post" id="import" enctype="multipart/form-data" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=import&amp;apply=true">
<label><input type="checkbox" name="pending/import_monitors" value="true" id="import_monitors"> Monitors</label>
<label><input type="checkbox" name="pending/import_groups" value="true" id="import_groups"> Groups and devices</label>
<label><input type="checkbox" name="pending/import_profiles" value="true" id="import_profiles"> Alert profiles</label>
<label><input type="checkbox" name="pending/import_maints" value="true" id="import_maints"> Maintenance schedules</label>
<label><input type="checkbox" name="pending/import_reports" value="true" id="import_reports"> Reports and report templates</label>
<label>Upload <input type="file" name="upload" id="upload"></label>
<label>Or paste the document <textarea name="once/xmltext" id="xmltext" rows="8" cols="80"></textarea></label>
<label>Or a file on the server <input type="text" name="pending/file" id="file" size="60" value="<%encode(.xml.getvalue("pending/file"))%>"></label>
<p class="actions"><button type="submit" id="apply">Import</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=import&amp;cancel=true">Cancel</a></p>
</form>
[/import.form]

; site/import without an import of the session.
[import]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%v8_site.links%>
<%v8_site.import.form%>
[/import]

; site/import with the session's import event: its state, and the results once there. Reads
; .eventstatus and the event's results.
[import.event]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>">
<p id="status"><%switch(.eventstatus,"inprogress","The import is running.",switch(.eventstatus,"rejected","The import was refused.","The import is complete."))%></p>
<p id="errortext"><%encode(.xml.getvalue("event/results/errortext"))%></p>
<p id="counts" data-monitors="<%encode(.xml.getvalue("event/results/monitors"))%>" data-groups="<%encode(.xml.getvalue("event/results/groups"))%>" data-reports="<%encode(.xml.getvalue("event/results/reports"))%>" data-maints="<%encode(.xml.getvalue("event/results/maints"))%>" data-profiles="<%encode(.xml.getvalue("event/results/profiles"))%>">Monitors <%encode(.xml.getvalue("event/results/monitors"))%>, groups <%encode(.xml.getvalue("event/results/groups"))%>, reports <%encode(.xml.getvalue("event/results/reports"))%>, schedules <%encode(.xml.getvalue("event/results/maints"))%>, profiles <%encode(.xml.getvalue("event/results/profiles"))%></p>
<table id="results" class="list"><thead><tr><th>Name</th><th>Type</th><th>Result</th><th>Id</th></tr></thead><tbody><%.xml.foreach_node("v8_site.import.event.row","event/results/errors")%></tbody></table>
<p><a id="close" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=import&amp;event=cancel">Close</a></p>
</div>
<%switch(.eventstatus,"inprogress","<script>window.setTimeout(function () { window.location.reload(); }, 1000);</script>","")%>
[/import.event]

; One result entry (import.event). Reads the entry ("sucess" or "error").
[import.event.row]
<tr class="<%encode(.xml.name)%>"><td class="name"><%encode(.xml.getvalue("name"))%></td><td class="type"><%encode(.xml.getvalue("type"))%></td><td class="error"><%encode(.xml.getvalue("error"))%></td><td class="errorid"><%encode(.xml.getvalue("errorid"))%></td></tr>
[/import.event.row]
