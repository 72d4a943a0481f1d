; The users area: the account list (full page and the fragment other forms load) and the form that
; adds or edits an account. Texts from records, the view state and requests pass through encode()
; or json_encode(). No part shows a password or a digest: a new password is typed into fields
; without names and only its masked digest is posted (/js/kxmd5.js).

; users/list: every account with links to its form and a delete request. Reads the list store (all
; accounts) and the session id.
[list.main]
<%v8.html.once%>
<h1 id="heading">Users</h1>
<form method="get" action="/cfg/cgi" id="userlist">
<input type="hidden" name="sid" value="<%encode(.vs.id)%>">
<input type="hidden" name="area" value="users">
<input type="hidden" name="action" value="del">
<table class="list" id="users">
<tr><th></th><th>Name</th><th>Role</th><th>Id</th></tr>
<%.sel.sort("nv/ui/name")%><%.sel.foreach_items("v8_user.list.row")%>
</table>
<p class="actions">
<a id="add" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=add">Add an account</a>
<input type="submit" id="delete" value="Delete the selected accounts">
</p>
</form>
[/list.main]

; One account of users/list (list.main's iteration). Reads the listed record.
[list.row]
<tr class="user" data-id="<%encode(.sel.id)%>"><td><%switch(.sel.typeid,"3899996","",v8_user.list.tick)%></td><td><a class="edit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%encode(.sel.nv/ui/name)%></a></td><td class="role"><%switch(.sel.typeid,"3899996","Administrator",switch(.sel.user.isguest,"true","Guest","User"))%></td><td><%encode(.sel.id)%></td></tr>
[/list.row]

; The delete tick of a plain account (administrators are not deleted from the list).
[list.tick]
<input type="checkbox" name="id" value="<%encode(.sel.id)%>">
[/list.tick]

; users/sublist: the account picker fragment other forms load. Reads the list store.
[list.sub]
<ul class="userpicker" id="userpicker">
<%.sel.sort("nv/ui/name")%><%.sel.foreach_items("v8_user.list.sub.item")%>
</ul>
[/list.sub]

; One account of the picker.
[list.sub.item]
<li class="user" data-id="<%encode(.sel.id)%>"><%encode(.sel.nv/ui/name)%></li>
[/list.sub.item]

; users/add and users/edit: the form over the editor copy "object". Reads .title, .action, the
; copy's id, name, role, no-password choice and access map, signedin and realm (the key of the
; password transport) and the session id.
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="userform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>">
<fieldset><legend>Account</legend>
<p><label>Name <input type="text" id="name" name="object/nv/ui/name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>" <%switch(.action,"add","","readonly")%>></label></p>
<p><label>Role <select name="user_role" id="role">
<option value="user" <%switch(.xml.getvalue("object/typeid"),"3899996","",switch(.xml.getvalue("object/isguest"),"true","","selected"))%>>User</option>
<option value="admin" <%switch(.xml.getvalue("object/typeid"),"3899996","selected","")%>>Administrator</option>
<option value="guest" <%switch(.xml.getvalue("object/typeid"),"3899996","",switch(.xml.getvalue("object/isguest"),"true","selected",""))%>>Guest</option>
</select></label></p>
</fieldset>
<fieldset><legend>Password</legend>
<p><label>New password <input type="password" id="pw" autocomplete="new-password"></label></p>
<p><label>New password again <input type="password" id="cpw" autocomplete="new-password"></label></p>
<p class="error" id="pwerror"></p>
<input type="hidden" name="object/digest" id="digest" value="" disabled>
<p><label>No password <select name="object/nv/ui/no_password" id="nopw">
<option value="false" <%switch(.xml.getvalue("object/nv/ui/no_password"),"true","","selected")%>>No</option>
<option value="true" <%switch(.xml.getvalue("object/nv/ui/no_password"),"true","selected","")%>>Yes: nobody can sign in with a password</option>
</select></label></p>
</fieldset>
<fieldset><legend>Rights</legend>
<p class="hint">Each area's rights as a sum: 1 view, 2 change, 4 add, 8 list, 16 delete, 32 attributes.</p>
<table class="list" id="rights">
<tr><td>Status views</td><td><input type="text" size="4" class="right" id="right_stats" name="object/accessmap/stats" value="<%encode(.xml.getvalue("object/accessmap/stats"))%>"></td></tr>
<tr><td>Reports</td><td><input type="text" size="4" class="right" id="right_recent" name="object/accessmap/recent" value="<%encode(.xml.getvalue("object/accessmap/recent"))%>"></td></tr>
<tr><td>Historic reports</td><td><input type="text" size="4" class="right" id="right_historic" name="object/accessmap/historic" value="<%encode(.xml.getvalue("object/accessmap/historic"))%>"></td></tr>
<tr><td>Monitors and devices</td><td><input type="text" size="4" class="right" id="right_monitors" name="object/accessmap/monitors" value="<%encode(.xml.getvalue("object/accessmap/monitors"))%>"></td></tr>
<tr><td>SmartGroups</td><td><input type="text" size="4" class="right" id="right_filters" name="object/accessmap/filters" value="<%encode(.xml.getvalue("object/accessmap/filters"))%>"></td></tr>
<tr><td>Groups</td><td><input type="text" size="4" class="right" id="right_groups" name="object/accessmap/groups" value="<%encode(.xml.getvalue("object/accessmap/groups"))%>"></td></tr>
<tr><td>Alerts</td><td><input type="text" size="4" class="right" id="right_alerts" name="object/accessmap/alerts" value="<%encode(.xml.getvalue("object/accessmap/alerts"))%>"></td></tr>
<tr><td>Logs</td><td><input type="text" size="4" class="right" id="right_logs" name="object/accessmap/logs" value="<%encode(.xml.getvalue("object/accessmap/logs"))%>"></td></tr>
<tr><td>Tools</td><td><input type="text" size="4" class="right" id="right_tools" name="object/accessmap/tools" value="<%encode(.xml.getvalue("object/accessmap/tools"))%>"></td></tr>
<tr><td>Report publishing</td><td><input type="text" size="4" class="right" id="right_reports" name="object/accessmap/reports" value="<%encode(.xml.getvalue("object/accessmap/reports"))%>"></td></tr>
<tr><td>Maintenance</td><td><input type="text" size="4" class="right" id="right_maints" name="object/accessmap/maints" value="<%encode(.xml.getvalue("object/accessmap/maints"))%>"></td></tr>
<tr><td>Site settings</td><td><input type="text" size="4" class="right" id="right_site" name="object/accessmap/site" value="<%encode(.xml.getvalue("object/accessmap/site"))%>"></td></tr>
<tr><td>Notes</td><td><input type="text" size="4" class="right" id="right_notes" name="object/accessmap/notes" value="<%encode(.xml.getvalue("object/accessmap/notes"))%>"></td></tr>
</table>
</fieldset>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
</form>
<script src="/js/kxmd5.js"></script>
<script>
kxmd5.passwordForm(document.getElementById("userform"), {
  signedin: "<%json_encode(get("signedin"))%>", realm: "<%json_encode(get("realm"))%>", sid: "<%json_encode(.vs.id)%>",
  name: "<%json_encode(.xml.getvalue("object/nv/ui/name"))%>", nameField: <%switch(.action,"add","'name'","null")%>,
  noPasswordBefore: "<%json_encode(.xml.getvalue("object/nv/ui/no_password"))%>"
});
</script>
[/edit]
