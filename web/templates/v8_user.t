; The users area: the account list (full page and the fragment other forms load) and the form that
; adds or edits an account. Texts from records, the view state and requests pass through encode()
; or json_encode(). No part shows a password or a digest: a new password is typed into fields
; without names and only its masked digest is posted (/js/kxmd5.js).

; users/list: every account with links to its form and a delete request. Reads the list store (all
; accounts), the session id and unusable.
[list.main]
<%v8.html.once%>
<h1 id="heading">Users</h1>
<%switch(get("unusable"),"","",v8_user.list.unusable)%>
<form method="get" action="/cfg/cgi" id="userlist">
<input type="hidden" name="sid" value="<%encode(.vs.id)%>">
<input type="hidden" name="area" value="users">
<input type="hidden" name="action" value="del">
<table class="list" id="users">
<tr><th></th><th>Name</th><th>Role</th></tr>
<%.sel.sort("nv/ui/name")%><%.sel.foreach_items("v8_user.list.row")%>
</table>
<p class="actions">
<a id="add" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=add">Add an account</a>
<input type="submit" id="delete" value="Delete the selected accounts">
</p>
</form>
[/list.main]

; The account files the service could not load (list.main, "unusable": each file's name and why).
[list.unusable]
<p class="error" id="unusable" role="alert">These stored accounts could not be read and cannot sign in: <%encode(get("unusable"))%>.</p>
[/list.unusable]

; One account of users/list (list.main's iteration). Reads the listed record.
[list.row]
<tr class="user" data-id="<%encode(.sel.id)%>"><td><%switch(.sel.typeid,"3899996","",v8_user.list.tick)%></td><td><a class="edit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a></td><td class="role"><%switch(.sel.typeid,"3899996","Administrator",switch(.sel.user.isguest,"true","Guest","User"))%></td></tr>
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

; users/add and users/edit: the form over the editor copy "object" and a stored account's custom
; tags. Reads .title, .action, the
; copy's id, name, role, no-password choice and access map, signedin and realm (the key of the
; password transport) and the session id.
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="userform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>" data-rules="<%encode(v8_validate.rec.3899995)%>" data-error="usererror">
<fieldset><legend>Account</legend>
<p><label>Name <input type="text" id="name" name="object/nv/ui/name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>" <%switch(.action,"add","","readonly")%>><%exec("v8_fields.beside","nv/ui/name")%></label></p>
<p><label>Role <select name="user_role" id="role">
<option value="user" <%switch(.xml.getvalue("object/typeid"),"3899996","",switch(.xml.getvalue("object/isguest"),"true","","selected"))%>>User</option>
<option value="admin" <%switch(.xml.getvalue("object/typeid"),"3899996","selected","")%>>Administrator</option>
<option value="guest" <%switch(.xml.getvalue("object/typeid"),"3899996","",switch(.xml.getvalue("object/isguest"),"true","selected",""))%>>Guest</option>
</select><small class="field-hint" id="role-hint">An administrator passes every rights check; a guest may only view and list.</small></label></p>
</fieldset>
<fieldset><legend>Password</legend>
<p><label>New password <input type="password" id="pw" autocomplete="new-password"></label></p>
<p><label>New password again <input type="password" id="cpw" autocomplete="new-password"></label></p>
<p class="error" id="pwerror"></p>
<input type="hidden" name="object/digest" id="digest" value="" disabled>
<p><label>No password <select name="object/nv/ui/no_password" id="nopw">
<option value="false" <%switch(.xml.getvalue("object/nv/ui/no_password"),"true","","selected")%>>No</option>
<option value="true" <%switch(.xml.getvalue("object/nv/ui/no_password"),"true","selected","")%>>Yes: it signs in with the password of this computer's account of the same name</option>
</select></label></p>
</fieldset>
<fieldset><legend>Rights</legend>
<div class="table-box"><table class="list" id="rights">
<thead><tr><th scope="col">Area</th><th scope="col">View</th><th scope="col">Change</th><th scope="col">Add</th><th scope="col">List</th><th scope="col">Delete</th><th scope="col">Attributes</th></tr></thead>
<tbody>
<%exec("v8_user.edit.right","monitors","Devices, monitors and groups")%>
<%exec("v8_user.edit.right","groups","Groups")%>
<%exec("v8_user.edit.right","filters","SmartGroups")%>
<%exec("v8_user.edit.right","alerts","Alerts")%>
<%exec("v8_user.edit.right","maints","Maintenance schedules")%>
<%exec("v8_user.edit.right","reports","Reports")%>
<%exec("v8_user.edit.right","stats","Dashboards, maps and statistics")%>
<%exec("v8_user.edit.right","recent","Recent results and report templates")%>
<%exec("v8_user.edit.right","historic","History")%>
<%exec("v8_user.edit.right","logs","Logs")%>
<%exec("v8_user.edit.right","tools","Tools")%>
<%exec("v8_user.edit.right","site","Site settings")%>
<%exec("v8_user.edit.right","notes","Notes")%>
</tbody></table></div>
<p class="hint">The rights on groups and SmartGroups are kept, but the rights on devices decide for them.</p>
</fieldset>
<%switch(.formerror,"",v8_user.edit.error,v8_user.edit.refused)%>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=users&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
</form>
<%push("tags.area","users")%><%v8_tags.section.edit%><%pop("tags.area")%>
<script>
(function () {
  // Each area's mask is the sum of its ticked kinds; bits the boxes do not show stay as stored.
  var rows = document.querySelectorAll("#rights tr.right");
  for (var i = 0; i < rows.length; i++) (function (row) {
    var mask = row.querySelector("input[type=hidden]"), boxes = row.querySelectorAll("input[type=checkbox]");
    var stored = parseInt(mask.value, 10) || 0;
    for (var k = 0; k < boxes.length; k++) {
      boxes[k].checked = (stored & Number(boxes[k].value)) !== 0;
      boxes[k].addEventListener("change", function () {
        var sum = (parseInt(mask.value, 10) || 0) & ~63;
        for (var n = 0; n < boxes.length; n++) if (boxes[n].checked) sum += Number(boxes[n].value);
        mask.value = String(sum >>> 0);
      });
    }
  })(rows[i]);
})();
</script>
<script src="/js/kxmd5.js"></script>
<script>
kxmd5.passwordForm(document.getElementById("userform"), {
  signedin: "<%json_encode(get("signedin"))%>", realm: "<%json_encode(get("realm"))%>", sid: "<%json_encode(.vs.id)%>",
  name: "<%json_encode(.xml.getvalue("object/nv/ui/name"))%>", nameField: <%switch(.action,"add","'name'","null")%>,
  noPasswordBefore: "<%json_encode(.xml.getvalue("object/nv/ui/no_password"))%>"
});
</script>
<script src="/js/kxvalidate.js"></script>
[/edit]

; Where the browser's check of the account form shows a broken rule (edit), while the server
; refused nothing. Reads nothing.
[edit.error]
<p id="usererror" class="error" role="alert"></p>
[/edit.error]

; Why the server refused the new account (edit), which kxvalidate.js also marks beside the field
; .formfield names. Reads .formerror and .formfield.
[edit.refused]
<p id="usererror" class="error" role="alert" data-field="<%encode(.formfield)%>" data-message="<%encode(.formerror)%>">Not saved. <%encode(.formerror)%>.</p>
[/edit.refused]

; One area of the rights table (edit, exec): param1 the area's key, param2 its name. The boxes carry
; the bit of their kind; the hidden field, posted, holds the area's mask (the page's script keeps it).
[edit.right]
<tr class="right" data-area="<%encode(get("param1"))%>"><th scope="row"><%encode(get("param2"))%><input type="hidden" id="right_<%encode(get("param1"))%>" name="object/accessmap/<%encode(get("param1"))%>" value="<%encode(.xml.getvalue(join("object/accessmap/",get("param1"))))%>"></th><td><input type="checkbox" value="1" id="right_<%encode(get("param1"))%>_view" aria-label="<%encode(get("param2"))%>: view"></td><td><input type="checkbox" value="2" id="right_<%encode(get("param1"))%>_change" aria-label="<%encode(get("param2"))%>: change"></td><td><input type="checkbox" value="4" id="right_<%encode(get("param1"))%>_add" aria-label="<%encode(get("param2"))%>: add"></td><td><input type="checkbox" value="8" id="right_<%encode(get("param1"))%>_list" aria-label="<%encode(get("param2"))%>: list"></td><td><input type="checkbox" value="16" id="right_<%encode(get("param1"))%>_delete" aria-label="<%encode(get("param2"))%>: delete"></td><td><input type="checkbox" value="32" id="right_<%encode(get("param1"))%>_attrib" aria-label="<%encode(get("param2"))%>: attributes"></td></tr>
[/edit.right]
