; The user's own pages. Texts from records, the view state and requests pass through encode().

; self/subpage: the user's numbered sub page. Reads page (the number), id (the request's) and the
; view state's notices.
[subpage]
<%v8.html.once%>
<div id="subpage" data-page="<%encode(get("page"))%>" data-id="<%encode(get("id"))%>">
<h1>Page <%encode(get("page"))%></h1>
</div>
[/subpage]

; notes/list: the shared notes board, newest first. A note posted here lands in the view state as
; "pending/post" (cmd=add); the ticked ones go with cmd=del. Reads the session id and the whiteboard's
; entries (.wb.).
[dashboard.notes]
<%v8.html.once%>
<h1 id="heading">Notes</h1>
<%switch(accesscheck("notes","4"),"true",v8_my.dashboard.notes.post,"")%>
<form method="post" id="notes" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=list&amp;cmd=del">
<%switch(.anynote,"true",v8_my.dashboard.notes.table,v8_my.dashboard.notes.none)%>
<%switch(accesscheck("notes","4"),"true",v8_my.dashboard.notes.actions,"")%>
</form>
[/dashboard.notes]

; The notes of dashboard.notes, newest first (.anynote: the board holds one).
[dashboard.notes.table]
<table id="noterows" class="list"><thead><tr><th></th><th>Note</th><th>By</th><th>Posted</th><th></th></tr></thead>
<tbody><%.wb.foreach_node("v8_my.dashboard.notes.entry","","entry")%></tbody></table>
[/dashboard.notes.table]

; An empty board (dashboard.notes) says how a note gets there.
[dashboard.notes.none]
<p class="hint" id="nonotes">No notes yet.<%switch(accesscheck("notes","4"),"true"," Write one under New note and press Post: everyone who signs in reads it here.","")%></p>
[/dashboard.notes.none]

; The new-note form of dashboard.notes, for a user with the add right on notes. Reads the session id.
[dashboard.notes.post]
<form method="post" id="noteadd" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=list&amp;cmd=add">
<p><label>New note <textarea name="pending/post" id="post" rows="3" cols="60"></textarea></label> <button type="submit" id="postnote">Post</button></p>
</form>
[/dashboard.notes.post]

; The commands under the notes (dashboard.notes), for a user with the add right on notes: Delete
; only when a note of the list has a tick box (.tickable). Reads the session id.
[dashboard.notes.actions]
<p class="actions"><%switch(.tickable,"true",v8_my.dashboard.notes.del,"")%><%switch(accesscheck("notes","12"),"true",v8_my.dashboard.notes.new,"")%></p>
[/dashboard.notes.actions]

; The delete command of dashboard.notes.actions.
[dashboard.notes.del]
<button type="submit" id="del">Delete the ticked notes</button>
[/dashboard.notes.del]

; The link to the new-note page (dashboard.notes.actions). Reads the session id.
[dashboard.notes.new]
 <a id="add" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=add">New note</a>
[/dashboard.notes.new]

; One note of dashboard.notes: a tick box where the user may delete it (an own note, or any note
; for an administrator) and an Edit link on the user's own notes. Reads the current entry of .wb.,
; the user's id and rights and the session id.
[dashboard.notes.entry]
<tr class="note" data-postid="<%encode(.wb.getvalue("postid"))%>" data-userid="<%encode(.wb.getvalue("userid"))%>"><td><%switch(accesscheck("notes","4"),"true",switch(.wb.getvalue("userid"),.self.user.id,v8_my.dashboard.notes.tick,switch(accesscheck("users","1"),"true",v8_my.dashboard.notes.tick,"")),"")%></td><td class="text" style="white-space: pre-wrap"><%encode(.wb.getvalue("value"))%></td><td class="author"><%encode(.wb.getvalue("name"))%></td><td class="time" data-utc="<%encode(.wb.getvalue("time"))%>"><%encode(date("{year}-{02month}-{02day} {02hour}:{02min}",.wb.getvalue("time")))%></td><td><%switch(accesscheck("notes","3"),"true",switch(.wb.getvalue("userid"),.self.user.id,v8_my.dashboard.notes.editlink,""),"")%></td></tr>
[/dashboard.notes.entry]

; The tick box of one note (dashboard.notes.entry). Reads the current entry of .wb.
[dashboard.notes.tick]
<input type="checkbox" name="id" value="<%encode(.wb.getvalue("postid"))%>" aria-label="Tick this note">
[/dashboard.notes.tick]

; The Edit link of one's own note (dashboard.notes.entry). Reads the current entry of .wb. and the
; session id.
[dashboard.notes.editlink]
<a class="edit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=edit&amp;id=<%encode(.wb.getvalue("postid"))%>">Edit</a>
[/dashboard.notes.editlink]

; notes/add and notes/edit: the text of one note. Reads .title, .action, .id (edit), wbvalue (the
; edited note's text) and the session id.
[dashboard.notes.edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="noteform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=<%encode(.action)%><%switch(.action,"edit",v8_my.dashboard.notes.id,"")%>">
<p><label>Note <textarea name="value" id="value" rows="6" cols="60"><%encode(get("wbvalue"))%></textarea></label></p>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=<%encode(.action)%><%switch(.action,"edit",v8_my.dashboard.notes.id,"")%>&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=<%encode(.action)%><%switch(.action,"edit",v8_my.dashboard.notes.id,"")%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=<%encode(.action)%><%switch(.action,"edit",v8_my.dashboard.notes.id,"")%>&amp;cancel=true">Cancel</a></p>
</form>
[/dashboard.notes.edit]

; The query part of the edited note's id (dashboard.notes.edit). Reads .id.
[dashboard.notes.id]
&amp;id=<%encode(.id)%>
[/dashboard.notes.id]

; self/edit on both paths ("stats" = "true" on /stats/cgi): the preferences, the two status-view
; column lists with the column editor, and the password. Reads the view state's "ui", the session
; event's working copy (a column being edited), .subid, changepw, signedin, realm and the session id.
; The new password is typed into fields without names; the page posts only its masked digest and
; the proof of the current password (/js/kxmd5.js).
[edit.cfg]
<%v8.html.once%>
<h1 id="heading">My Settings</h1>
<form method="post" id="myform" action="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit" data-stats="<%encode(get("stats"))%>">
<fieldset><legend>Preferences</legend>
<p><label>Start page <select id="startpage" name="ui/startpage"><%switch(is(.xml.getvalue("ui/startpage"),"","config","dashboard","devices","reports","notes","custom;stats;groups","custom;stats;noc","custom;stats;detail"),"true","",v8_my.edit.startpage.kept)%><option value="" <%selected(.xml.getvalue("ui/startpage"),"")%>>Dashboards (Reports without the right to see them)</option><option value="config" <%selected(.xml.getvalue("ui/startpage"),"config")%>>Overview</option><option value="dashboard" <%selected(.xml.getvalue("ui/startpage"),"dashboard")%>>Dashboards</option><option value="devices" <%selected(.xml.getvalue("ui/startpage"),"devices")%>>Devices</option><option value="reports" <%selected(.xml.getvalue("ui/startpage"),"reports")%>>Reports</option><option value="notes" <%selected(.xml.getvalue("ui/startpage"),"notes")%>>Notes</option><option value="custom;stats;groups" <%selected(.xml.getvalue("ui/startpage"),"custom;stats;groups")%>>Groups status</option><option value="custom;stats;noc" <%selected(.xml.getvalue("ui/startpage"),"custom;stats;noc")%>>NOC view</option><option value="custom;stats;detail" <%selected(.xml.getvalue("ui/startpage"),"custom;stats;detail")%>>Detailed status</option></select></label></p>
<p><label>Inline help <select id="ihelpdefault" name="ui/ihelp/default"><option value="off">Hidden</option><option value="on" <%switch(.xml.getvalue("ui/ihelp/default"),"on","selected","")%>>Shown</option></select></label></p>
<p><label>Panels <select id="iexpanddefault" name="ui/iexpand/default"><option value="on">Expanded</option><option value="off" <%switch(.xml.getvalue("ui/iexpand/default"),"off","selected","")%>>Collapsed</option></select></label></p>
</fieldset>
<fieldset id="password" class="<%switch(get("changepw"),"true","open","")%>"><legend>Password</legend>
<p><label>Current password <input type="password" id="curpw" autocomplete="current-password"></label></p>
<p><label>New password <input type="password" id="pw" autocomplete="new-password"></label></p>
<p><label>New password again <input type="password" id="cpw" autocomplete="new-password"></label></p>
<p class="error" id="pwerror"></p>
<input type="hidden" name="object/digest" id="digest" value="" disabled>
<input type="hidden" name="object/digestproof" id="digestproof" value="" disabled>
<%switch(get("stats"),"true","",v8_my.edit.cfg.nopw)%>
</fieldset>
<p class="buttons"><button type="submit" id="save" formaction="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;save=true">Save</button> <button type="submit" id="apply" formaction="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;apply=true">Apply</button> <a id="cancel" href="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;cancel=true">Cancel</a></p>
</form>
<%switch(.subid,"",v8_my.edit.cfg.lists,v8_my.edit.cfg.editor)%>
<script src="/js/kxmd5.js"></script>
<script>
kxmd5.passwordForm(document.getElementById("myform"), {
  signedin: "<%json_encode(get("signedin"))%>", realm: "<%json_encode(get("realm"))%>", sid: "<%json_encode(.vs.id)%>",
  name: "<%json_encode(get("signedin"))%>", stats: <%switch(get("stats"),"true","true","false")%>, current: true,
  noPasswordBefore: ""
});
</script>
[/edit.cfg]

; The start page a user set another way than this list (edit.cfg): kept as the chosen entry, so a
; save keeps it. Reads "ui/startpage".
[edit.startpage.kept]
<option value="<%encode(.xml.getvalue("ui/startpage"))%>" selected>As set before: <%encode(.xml.getvalue("ui/startpage"))%></option>
[/edit.startpage.kept]

; The path of the page's own CGI table.
[edit.cfg.path]
<%switch(get("stats"),"true","/stats/cgi","/cfg/cgi")%>
[/edit.cfg.path]

; The no-password choice (configuration path only).
[edit.cfg.nopw]
<p><label>No password <select name="object/nv/ui/no_password" id="nopw"><option value="false" selected>No</option><option value="true">Yes: it signs in with the password of this computer's account of the same name</option></select></label></p>
[/edit.cfg.nopw]

; The two column lists with their move, remove and add requests.
[edit.cfg.lists]
<form method="post" id="detailcols" action="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;unlink=d">
<h2>Detail view columns</h2>
<table class="list" id="detail"><tr><th></th><th>Column</th><th></th></tr>
<%.xml.foreach_node("v8_my.edit.cfg.dcol","ui/cols/detail","")%>
</table>
<p class="actions"><button type="submit" id="removedetail">Remove the ticked columns</button> <a id="adddetail" href="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;addcol=d">Add a column</a></p>
</form>
<form method="post" id="noccols" action="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;unlink=n">
<h2>NOC view columns</h2>
<table class="list" id="noc"><tr><th></th><th>Column</th><th></th></tr>
<%.xml.foreach_node("v8_my.edit.cfg.ncol","ui/cols/noc","")%>
</table>
<p class="actions"><button type="submit" id="removenoc">Remove the ticked columns</button> <a id="addnoc" href="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;addcol=n">Add a column</a></p>
</form>
[/edit.cfg.lists]

; One column of a list (the lists' iterations). Reads the current column and its position.
[edit.cfg.dcol]
<tr class="col" data-subid="d<%.xml.pos%>"><td><input type="checkbox" name="id" value="<%.xml.pos%>"></td><td><a class="edit" href="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;subid=d<%.xml.pos%>"><%encode(.xml.getvalue("name"))%></a></td><td><a class="up" href="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;moveup=d<%.xml.pos%>">Up</a> <a class="down" href="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;movedown=d<%.xml.pos%>">Down</a></td></tr>
[/edit.cfg.dcol]

; One column of the NOC list, as edit.cfg.dcol.
[edit.cfg.ncol]
<tr class="col" data-subid="n<%.xml.pos%>"><td><input type="checkbox" name="id" value="<%.xml.pos%>"></td><td><a class="edit" href="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;subid=n<%.xml.pos%>"><%encode(.xml.getvalue("name"))%></a></td><td><a class="up" href="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;moveup=n<%.xml.pos%>">Up</a> <a class="down" href="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;movedown=n<%.xml.pos%>">Down</a></td></tr>
[/edit.cfg.ncol]

; The column editor over the session event's working copy. Reads .subid and event/results/obj.
[edit.cfg.editor]
<form method="post" id="coleditor" action="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;subid=<%encode(.subid)%>">
<h2>Column <span id="colsubid"><%encode(.subid)%></span></h2>
<p><label>Title <input type="text" id="colname" name="event/results/obj/name" value="<%encode(.xml.getvalue("event/results/obj/name"))%>"></label></p>
<p><label>Field <input type="text" id="colfield" name="event/results/obj/field" value="<%encode(.xml.getvalue("event/results/obj/field"))%>"></label></p>
<p class="buttons"><button type="submit" id="colsave" formaction="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;subid=<%encode(.subid)%>&amp;save=true">Save</button> <button type="submit" id="colapply" formaction="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;subid=<%encode(.subid)%>&amp;apply=true">Apply</button> <a id="colcancel" href="<%v8_my.edit.cfg.path%>?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=edit&amp;subid=<%encode(.subid)%>&amp;cancel=true">Cancel</a></p>
</form>
[/edit.cfg.editor]

; self/sessions: the live web sessions, non-guests first. Reads the session list tree (.xml.),
; mayexpire (a user who may end sessions: they carry their ids) and the session id.
[dashboard.sessions]
<%v8.html.once%>
<h1 id="heading">Sessions</h1>
<form method="post" id="sessions" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=sessions&amp;cmd=expire">
<p id="count"><%encode(.xml.getvalue("sessions"))%> <%switch(.xml.getvalue("sessions"),"1","session","sessions")%><%switch(get("mayexpire"),"true",""," of yours")%></p>
<table class="list" id="sessionrows"><tr><th></th><th>User</th><th>Signed in</th><th>Last request</th></tr>
<%.xml.foreach_node("v8_my.dashboard.sessions.row","sessionlist","session")%>
</table>
<%switch(get("mayexpire"),"true","<p class=actions><button type=submit id=expire>End the ticked sessions</button></p>","")%>
</form>
[/dashboard.sessions]

; self/logout asked for without a form: a sign-out happens only by this form (or the shell's), so
; that a link or a picture on another page cannot sign anyone out. Reads all, save and the session id.
[dashboard.signout]
<h1 id="heading">Sign out</h1>
<form method="post" id="signoutform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=logout">
<input type="hidden" name="all" value="<%encode(get("all"))%>"><input type="hidden" name="save" value="<%encode(get("save"))%>">
<p>Sign out of Kestrix<%switch(get("all"),"true"," in every browser","")%>?</p>
<p class="actions"><button type="submit" id="signoutnow">Sign out</button> <a id="stay" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=firstpage">Stay signed in</a></p>
</form>
[/dashboard.signout]

; One session of dashboard.sessions, the one of this page marked so that nobody ends it unaware.
; Reads the current "session" element and the session id.
[dashboard.sessions.row]
<tr class="session" data-userid="<%encode(.xml.getvalue("userid"))%>" data-guest="<%encode(.xml.getvalue("isguest"))%>"><td><%switch(.xml.getvalue("sessionid"),"","",v8_my.dashboard.sessions.tick)%></td><td class="name"><%encode(.xml.getvalue("name"))%><%switch(.xml.getvalue("sessionid"),.vs.id," <span class=own>(this session)</span>","")%></td><td class="time" data-utc="<%encode(.xml.getvalue("firstacc"))%>"><%encode(date("{year}-{02month}-{02day} {02hour}:{02min}",.xml.getvalue("firstacc")))%></td><td class="time" data-utc="<%encode(.xml.getvalue("lastacc"))%>"><%encode(date("{year}-{02month}-{02day} {02hour}:{02min}",.xml.getvalue("lastacc")))%></td></tr>
[/dashboard.sessions.row]

; The end tick of one session (only listed with its id).
[dashboard.sessions.tick]
<input type="checkbox" name="id" value="<%encode(.xml.getvalue("sessionid"))%>">
[/dashboard.sessions.tick]

; self/updateinfo without a check: the update server's protocol and proxy choice, and the start of a
; check. Reads the edit object (the update record's copy) and the session id.
[dashboard.updates.scan]
<%v8.html.once%>
<h1 id="heading">Check for Updates</h1>
<form method="post" id="scanform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updateinfo&amp;event=new">
<p><label>Protocol <select name="object/nv/proto" id="proto"><option value="http"<%switch(.xml.getvalue("object/nv/proto"),"https",""," selected")%>>HTTP</option><option value="https"<%switch(.xml.getvalue("object/nv/proto"),"https"," selected","")%>>HTTPS</option></select></label></p>
<p><label>Use the proxy of the site settings <select name="object/nv/useproxy" id="useproxy"><option value="false">No</option><option value="true"<%switch(.xml.getvalue("object/nv/useproxy"),"true"," selected","")%>>Yes</option></select></label></p>
<p class="actions"><button type="submit" id="check">Check now</button> <a id="list" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updates">Known builds</a></p>
</form>
[/dashboard.updates.scan]

; self/updates: the builds the update server announced, newest first. Reads the edit object (a copy of
; the update record: "lastscan", "builds"). Texts from the update server pass through encode().
[dashboard.updates]
<%v8.html.once%>
<h1 id="heading">Updates</h1>
<p id="lastscan" data-utc="<%encode(.xml.getvalue("object/lastscan"))%>">Last check: <%switch(.xml.getvalue("object/lastscan"),"","never",switch(.xml.getvalue("object/lastscan"),"0","never",encode(date("{year}-{02month}-{02day} {02hour}:{02min}",.xml.getvalue("object/lastscan")))))%></p>
<%switch(.xml.nodes("object/builds"),"0",v8_my.dashboard.updates.none,v8_my.dashboard.updates.table)%>
<p class="actions"><a id="check" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updateinfo&amp;init=true">Check for updates</a></p>
[/dashboard.updates]

; The known builds of dashboard.updates.
[dashboard.updates.table]
<table id="builds" class="list"><thead><tr><th>Build</th><th>Status</th><th>Description</th></tr></thead>
<tbody><%.xml.foreach_node("v8_my.dashboard.updates.build","object/builds","build")%></tbody></table>
[/dashboard.updates.table]

; No build known yet (dashboard.updates).
[dashboard.updates.none]
<p class="hint" id="nobuilds">No builds known yet. Check for updates asks the update server which builds there are.</p>
[/dashboard.updates.none]

; One build of dashboard.updates.
[dashboard.updates.build]
<tr class="build" data-id="<%encode(.xml.getvalue("id"))%>"><td class="id"><%encode(.xml.getvalue("id"))%></td><td class="status"><%encode(.xml.getvalue("status"))%></td><td class="desc"><%encode(.xml.getvalue("desc"))%><%encode(.xml.getvalue("title"))%></td></tr>
[/dashboard.updates.build]

; self/updatetips without a check: the same choices as the update check, and its start.
[dashboard.tips.scan]
<%v8.html.once%>
<h1 id="heading">Check for Tips</h1>
<form method="post" id="scanform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updatetips&amp;event=new">
<p><label>Protocol <select name="object/nv/proto" id="proto"><option value="http"<%switch(.xml.getvalue("object/nv/proto"),"https",""," selected")%>>HTTP</option><option value="https"<%switch(.xml.getvalue("object/nv/proto"),"https"," selected","")%>>HTTPS</option></select></label></p>
<p><label>Use the proxy of the site settings <select name="object/nv/useproxy" id="useproxy"><option value="false">No</option><option value="true"<%switch(.xml.getvalue("object/nv/useproxy"),"true"," selected","")%>>Yes</option></select></label></p>
<p class="actions"><button type="submit" id="check">Check now</button> <a id="list" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=tips">Known tips</a></p>
</form>
[/dashboard.tips.scan]

; self/tips: the tips the update server sent, newest first. Texts from the update server pass through
; encode().
[dashboard.tips]
<%v8.html.once%>
<h1 id="heading">Tips</h1>
<%switch(.xml.nodes("object/tips"),"0",v8_my.dashboard.tips.none,v8_my.dashboard.tips.table)%>
<p class="actions"><a id="check" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=updatetips&amp;init=true">Check for tips</a></p>
[/dashboard.tips]

; The known tips of dashboard.tips.
[dashboard.tips.table]
<table id="tips" class="list"><thead><tr><th>Date</th><th>Tip</th></tr></thead>
<tbody><%.xml.foreach_node("v8_my.dashboard.tips.tip","object/tips","tip")%></tbody></table>
[/dashboard.tips.table]

; No tip known yet (dashboard.tips).
[dashboard.tips.none]
<p class="hint" id="notips">No tips known yet. Check for tips asks the update server for new ones.</p>
[/dashboard.tips.none]

; One tip of dashboard.tips.
[dashboard.tips.tip]
<tr class="tip" data-utc="<%encode(.xml.getvalue("utc"))%>"><td class="time"><%encode(date("{year}-{02month}-{02day}",.xml.getvalue("utc")))%></td><td class="text"><strong class="title"><%encode(.xml.getvalue("title"))%></strong> <span class="body"><%encode(.xml.getvalue("text"))%></span></td></tr>
[/dashboard.tips.tip]

; The system status part of the reporting service's reports: this machine's drives. Reads the drive
; list (.xml.) and the report service's queue (.qxml.).
[systempart.html]
<div class="kxsystempart" id="systempart">
<h2>System Status</h2>
<table class="drives" id="drives"><thead><tr><th>Drive</th><th>Free</th><th>Used</th><th>Total</th></tr></thead>
<tbody><%.xml.foreach_node("v8_my.systempart.drive","drivelist","drive")%></tbody></table>
</div>
[/systempart.html]

; One drive of systempart.html; "radian" sizes its free-space dial.
[systempart.drive]
<tr class="drive" data-name="<%encode(.xml.getvalue("name"))%>" data-avail="<%encode(.xml.getvalue("avail"))%>" data-used="<%encode(.xml.getvalue("used"))%>" data-total="<%encode(.xml.getvalue("total"))%>" data-radian="<%encode(.xml.getvalue("radian"))%>"><td class="name"><%encode(.xml.getvalue("name"))%></td><td><%encode(.xml.getvalue("availtext"))%></td><td><%encode(.xml.getvalue("usedtext"))%></td><td><%encode(.xml.getvalue("totaltext"))%></td></tr>
[/systempart.drive]

; The style of systempart.html, with one rule per drive for its dial.
[systempart.css]
.kxsystempart table.drives { border-collapse: collapse; }
.kxsystempart table.drives td, .kxsystempart table.drives th { padding: 2px 6px; text-align: right; }
<%.xml.foreach_node("v8_my.systempart.drive.css","drivelist","drive")%>
[/systempart.css]

; One drive's rule of systempart.css: its name, free and total bytes and the dial's angle.
[systempart.drive.css]
/* drive <%.xml.1pos%> avail=<%encode(.xml.getvalue("avail"))%> total=<%encode(.xml.getvalue("total"))%> */ .kxsystempart tr.drive:nth-child(<%.xml.1pos%>) { --radian: <%encode(.xml.getvalue("radian"))%>deg; }
[/systempart.drive.css]
