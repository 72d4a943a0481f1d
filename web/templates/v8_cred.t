; The credentials area. Texts from records, the view state and requests pass through encode()
; (markup) or json_encode() (script strings). No part shows a secret: the form shows which secret
; slots the store holds ("exists" flags) and takes new secrets only.

; creds/list: every credential with links to its form and a delete request. Reads the list store
; (all credentials), .secure, islocal, storeoffline and unusable.
[list.main]
<%v8.html.once%>
<h1 id="heading">Credentials</h1>
<%switch(.sel.length(),"0",v8_cred.list.none,"")%>
<%switch(get("storeoffline"),"true",v8_cred.list.offline,"")%><%switch(get("unusable"),"","",v8_cred.list.unusable)%>
<form method="get" action="/cfg/cgi" id="credlist">
<input type="hidden" name="sid" value="<%encode(.vs.id)%>">
<input type="hidden" name="area" value="creds">
<input type="hidden" name="action" value="del">
<%switch(.sel.length(),"0","",v8_cred.list.rows)%>
<p class="actions">
<a id="add" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=add">Add a credential</a>
<%switch(.sel.length(),"0","",v8_cred.list.delete)%>
</p>
</form>
[/list.main]

; The rows of list.main, written only when there are some.
[list.rows]
<table class="list" id="creds">
<tr><th></th><th>Name</th><th>Owner</th></tr>
<%.sel.foreach_items("v8_cred.list.row")%>
</table>
[/list.rows]

; The delete command of list.main: an empty list has nothing to delete.
[list.delete]
<input type="submit" id="delete" value="Delete the selected credentials">
[/list.delete]

; An empty list (list.main) says what a credential is for.
[list.none]
<p class="hint" id="nocreds">No credentials yet. Add a credential to give monitors, alerts and reports the user names and passwords they sign in with.</p>
[/list.none]

; The credentials database was not loaded (list.main, "storeoffline").
[list.offline]
<p class="error" id="storeoffline" role="alert">The credentials database could not be read, so no credential's user name or password can be used. The service log says why.</p>
[/list.offline]

; The credential files the service could not load (list.main, "unusable": each file's name and why).
[list.unusable]
<p class="error" id="unusable" role="alert">These stored credentials could not be read and cannot be used: <%encode(get("unusable"))%>.</p>
[/list.unusable]

; The owner of the listed credential by the account's name (list.row); a gone account in words.
; Reads the listed record.
[owner.name]
<%switch(username(.sel.parentid),"","(no account)",encode(username(.sel.parentid)))%>
[/owner.name]

; One credential of creds/list (list.main's iteration). Reads the listed record.
[list.row]
<tr class="cred"><td><input type="checkbox" name="id" value="<%encode(.sel.id)%>"></td><td><a class="edit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a></td><td class="owner" data-ownerid="<%encode(.sel.parentid)%>"><%v8_cred.owner.name%></td></tr>
[/list.row]

; credsublist: the picker fragment the forms of other areas load. Reads the picker tree
; (selected/icon, id, name, owner; cred/name, owner, id), .area and category.
[list.sub]
<div class="credpicker" id="credpicker" data-area="<%encode(.area)%>" data-category="<%encode(get("category"))%>">
<p id="selected" class="icon-<%encode(.xml.getvalue("selected/icon"))%>" data-icon="<%encode(.xml.getvalue("selected/icon"))%>" data-id="<%encode(.xml.getvalue("selected/id"))%>"><span class="name"><%encode(.xml.getvalue("selected/name"))%></span> <span class="owner"><%encode(.xml.getvalue("selected/owner"))%></span></p>
<ul id="offered">
<%.xml.foreach_node("v8_cred.list.sub.item","","cred")%>
</ul>
</div>
[/list.sub]

; One offered credential of the picker (list.sub's iteration). Reads the "cred" element.
[list.sub.item]
<li class="cred" data-id="<%encode(.xml.getvalue("id"))%>"><span class="name"><%encode(.xml.getvalue("name"))%></span> <span class="owner"><%encode(.xml.getvalue("owner"))%></span></li>
[/list.sub.item]

; The way to the relations page of a stored credential (edit): every use, the backup's too. Reads
; the session id and the view state's "object".
[edit.relations]
<p><a id="relations" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=relations&amp;id=<%encode(.xml.getvalue("object/id"))%>">Relations, the backup's use included</a></p>
[/edit.relations]

; creds/edit and creds/add: the form over the view state's editor copy "object" and its "init", and
; a stored credential's custom tags.
; Reads .action, .secure, islocal, isorphaned and the copy's name, categories, flags and use lists.
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%switch(get("isorphaned"),"true","<p class=warning id=orphaned>The owner of this credential is gone: nobody can use it until it is reset.</p>","")%>
<form method="post" id="credform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>">
<fieldset><legend>Credential</legend>
<label>Name <input type="text" id="name" name="object/nv/ui/name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>" <%switch(.action,"add","","readonly")%>></label>
<p>Owner <span id="owner" data-ownerid="<%encode(.xml.getvalue("object/init/parentid"))%>"><%switch(username(.xml.getvalue("object/init/parentid")),"","(no account)",encode(username(.xml.getvalue("object/init/parentid"))))%></span></p>
</fieldset>
<fieldset><legend>Categories</legend>
<%v8_cred.edit.category.mail%><%v8_cred.edit.category.ftp%><%v8_cred.edit.category.http%><%v8_cred.edit.category.ado%><%v8_cred.edit.category.radius%><%v8_cred.edit.category.encryption%><%v8_cred.edit.category.windows%><%v8_cred.edit.category.runas%><%v8_cred.edit.category.snmpv3%>
</fieldset>
<fieldset><legend>Secrets</legend>
<%switch(.secure,"true",v8_cred.edit.secrets,switch(get("islocal"),"true",v8_cred.edit.secrets,v8_cred.edit.unsecure))%>
</fieldset>
<fieldset><legend>Allowed uses</legend>
<%v8_cred.edit.kinds%>
</fieldset>
<fieldset><legend>Used by</legend>
<p>Monitors that log on with it: <span id="monitoring"><%.sel.push()%><%.sel.load_fromvs("monitors","init/monitoring")%><%.sel.foreach_items("v8_cred.edit.use")%><%.sel.pop()%></span></p>
<p>Monitors whose recovery actions use it: <span id="recovery"><%.sel.push()%><%.sel.load_fromvs("monitors","init/recovery")%><%.sel.foreach_items("v8_cred.edit.use")%><%.sel.pop()%></span></p>
<p>Alert actions that use it: <span id="alerting"><%.sel.push()%><%.sel.load_fromvs("alerts","init/alerting")%><%.sel.foreach_items("v8_cred.edit.use")%><%.sel.pop()%></span></p>
<label>Add a monitor <select id="addmonitor" name="object/init/monitoring/item"><option value="">(none)</option></select></label>
<div class="monpick" data-for="addmonitor" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div><script src="/js/kxmonpick.js"></script>
<%switch(.action,"edit",v8_cred.edit.relations,"")%>
</fieldset>
<p class="actions">
<button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true">Save</button>
<button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;apply=true">Apply</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a>
<a id="reinit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;reinit=true">Take over with no secrets</a>
</p>
</form>
<%push("tags.area","creds")%><%v8_tags.section.edit%><%pop("tags.area")%>
<script>
(function () {
  // An empty secret box keeps what the store holds; a filled one replaces it.
  var form = document.getElementById("credform");
  form.addEventListener("submit", function () {
    var boxes = form.querySelectorAll("input.secret");
    for (var i = 0; i < boxes.length; i++) {
      var box = boxes[i], flag = document.getElementById(box.id + "exist");
      if (box.value === "") box.disabled = true;
      else if (flag) flag.value = "true";
    }
  });
})();
</script>
[/edit]

; The secret slots of the form, offered over HTTPS or from this machine only. Reads the flags.
[edit.secrets]
<%v8_cred.edit.slot0%><%v8_cred.edit.slot1%><%v8_cred.edit.slot2%><%v8_cred.edit.slot3%><%v8_cred.edit.slot4%><%v8_cred.edit.slot5%>
[/edit.secrets]

; In place of the secret slots over a connection that is neither secure nor local. Reads nothing.
[edit.unsecure]
<p class="warning" id="unsecure">Secrets can be entered only over HTTPS or on this machine.</p>
[/edit.unsecure]

; Slot 0 of the form. Reads its "exists" flag.
[edit.slot0]
<p><label>User name <input type="password" class="secret" id="secret0" name="object/init/secret0" autocomplete="off"></label> <label class="stored">User name in the store <select id="secret0exist" name="object/init/secret0exist"><option value="true" <%selected(.xml.getvalue("object/init/secret0exist"),"true")%>>stored</option><option value="false" <%selected(.xml.getvalue("object/init/secret0exist"),"false")%>>none</option></select></label></p>
[/edit.slot0]

; Slot 1 of the form. Reads its "exists" flag.
[edit.slot1]
<p><label>Password <input type="password" class="secret" id="secret1" name="object/init/secret1" autocomplete="off"></label> <label class="stored">Password in the store <select id="secret1exist" name="object/init/secret1exist"><option value="true" <%selected(.xml.getvalue("object/init/secret1exist"),"true")%>>stored</option><option value="false" <%selected(.xml.getvalue("object/init/secret1exist"),"false")%>>none</option></select></label></p>
[/edit.slot1]

; Slot 2 of the form. Reads its "exists" flag.
[edit.slot2]
<p><label>Third secret <input type="password" class="secret" id="secret2" name="object/init/secret2" autocomplete="off"></label> <label class="stored">Third secret in the store <select id="secret2exist" name="object/init/secret2exist"><option value="true" <%selected(.xml.getvalue("object/init/secret2exist"),"true")%>>stored</option><option value="false" <%selected(.xml.getvalue("object/init/secret2exist"),"false")%>>none</option></select></label></p>
[/edit.slot2]

; Slot 3 of the form. Reads its "exists" flag.
[edit.slot3]
<p><label>SNMPv3 user name <input type="password" class="secret" id="snmpv3username" name="object/init/snmpv3username" autocomplete="off"></label> <label class="stored">SNMPv3 user name in the store <select id="snmpv3usernameexist" name="object/init/snmpv3usernameexist"><option value="true" <%selected(.xml.getvalue("object/init/snmpv3usernameexist"),"true")%>>stored</option><option value="false" <%selected(.xml.getvalue("object/init/snmpv3usernameexist"),"false")%>>none</option></select></label></p>
[/edit.slot3]

; Slot 4 of the form. Reads its "exists" flag.
[edit.slot4]
<p><label>SNMPv3 authentication secret <input type="password" class="secret" id="snmpv3authsecret" name="object/init/snmpv3authsecret" autocomplete="off"></label> <label class="stored">SNMPv3 authentication secret in the store <select id="snmpv3authsecretexist" name="object/init/snmpv3authsecretexist"><option value="true" <%selected(.xml.getvalue("object/init/snmpv3authsecretexist"),"true")%>>stored</option><option value="false" <%selected(.xml.getvalue("object/init/snmpv3authsecretexist"),"false")%>>none</option></select></label></p>
[/edit.slot4]

; Slot 5 of the form. Reads its "exists" flag.
[edit.slot5]
<p><label>SNMPv3 privacy secret <input type="password" class="secret" id="snmpv3privsecret" name="object/init/snmpv3privsecret" autocomplete="off"></label> <label class="stored">SNMPv3 privacy secret in the store <select id="snmpv3privsecretexist" name="object/init/snmpv3privsecretexist"><option value="true" <%selected(.xml.getvalue("object/init/snmpv3privsecretexist"),"true")%>>stored</option><option value="false" <%selected(.xml.getvalue("object/init/snmpv3privsecretexist"),"false")%>>none</option></select></label></p>
[/edit.slot5]

; The category "mail" of the form. Reads the copy's categories/mail.
[edit.category.mail]
<label class="category">Mail <select id="cat_mail" name="object/categories/mail"><option value="true" <%selected(.xml.getvalue("object/categories/mail"),"true")%>>yes</option><option value="false" <%switch(.xml.getvalue("object/categories/mail"),"true","","selected")%>>no</option></select></label>
[/edit.category.mail]

; The category "ftp" of the form. Reads the copy's categories/ftp.
[edit.category.ftp]
<label class="category">FTP <select id="cat_ftp" name="object/categories/ftp"><option value="true" <%selected(.xml.getvalue("object/categories/ftp"),"true")%>>yes</option><option value="false" <%switch(.xml.getvalue("object/categories/ftp"),"true","","selected")%>>no</option></select></label>
[/edit.category.ftp]

; The category "http" of the form. Reads the copy's categories/http.
[edit.category.http]
<label class="category">HTTP <select id="cat_http" name="object/categories/http"><option value="true" <%selected(.xml.getvalue("object/categories/http"),"true")%>>yes</option><option value="false" <%switch(.xml.getvalue("object/categories/http"),"true","","selected")%>>no</option></select></label>
[/edit.category.http]

; The category "ado" of the form. Reads the copy's categories/ado.
[edit.category.ado]
<label class="category">Database (ADO) <select id="cat_ado" name="object/categories/ado"><option value="true" <%selected(.xml.getvalue("object/categories/ado"),"true")%>>yes</option><option value="false" <%switch(.xml.getvalue("object/categories/ado"),"true","","selected")%>>no</option></select></label>
[/edit.category.ado]

; The category "radius" of the form. Reads the copy's categories/radius.
[edit.category.radius]
<label class="category">RADIUS <select id="cat_radius" name="object/categories/radius"><option value="true" <%selected(.xml.getvalue("object/categories/radius"),"true")%>>yes</option><option value="false" <%switch(.xml.getvalue("object/categories/radius"),"true","","selected")%>>no</option></select></label>
[/edit.category.radius]

; The category "encryption" of the form. Reads the copy's categories/encryption.
[edit.category.encryption]
<label class="category">Encryption <select id="cat_encryption" name="object/categories/encryption"><option value="true" <%selected(.xml.getvalue("object/categories/encryption"),"true")%>>yes</option><option value="false" <%switch(.xml.getvalue("object/categories/encryption"),"true","","selected")%>>no</option></select></label>
[/edit.category.encryption]

; The category "windows" of the form. Reads the copy's categories/windows.
[edit.category.windows]
<label class="category">Windows <select id="cat_windows" name="object/categories/windows"><option value="true" <%selected(.xml.getvalue("object/categories/windows"),"true")%>>yes</option><option value="false" <%switch(.xml.getvalue("object/categories/windows"),"true","","selected")%>>no</option></select></label>
[/edit.category.windows]

; The category "runas" of the form. Reads the copy's categories/runas.
[edit.category.runas]
<label class="category">Run as another account <select id="cat_runas" name="object/categories/runas"><option value="true" <%selected(.xml.getvalue("object/categories/runas"),"true")%>>yes</option><option value="false" <%switch(.xml.getvalue("object/categories/runas"),"true","","selected")%>>no</option></select></label>
[/edit.category.runas]

; The category "snmpv3" of the form. Reads the copy's categories/snmpv3.
[edit.category.snmpv3]
<label class="category">SNMPv3 <select id="cat_snmpv3" name="object/categories/snmpv3"><option value="true" <%selected(.xml.getvalue("object/categories/snmpv3"),"true")%>>yes</option><option value="false" <%switch(.xml.getvalue("object/categories/snmpv3"),"true","","selected")%>>no</option></select></label>
[/edit.category.snmpv3]

; The kinds word of the form as opt0 to opt14, one box each (a hidden "false" goes first, so an
; unchecked box still posts), named by the use the secrets may be read for. Bits 8 to 13 serve no
; use of this version; they stay as stored, folded away. Reads the copy's init/optN.
[edit.kinds]
<label class="kind"><input type="hidden" name="object/init/opt0" value="false"><input type="checkbox" id="opt0" name="object/init/opt0" value="true" <%checked(.xml.getvalue("object/init/opt0"),"true")%>> Secure sockets (SSL/TLS)</label>
<label class="kind"><input type="hidden" name="object/init/opt1" value="false"><input type="checkbox" id="opt1" name="object/init/opt1" value="true" <%checked(.xml.getvalue("object/init/opt1"),"true")%>> Digest authentication</label>
<label class="kind"><input type="hidden" name="object/init/opt2" value="false"><input type="checkbox" id="opt2" name="object/init/opt2" value="true" <%checked(.xml.getvalue("object/init/opt2"),"true")%>> RPC impersonation (log on as this account)</label>
<label class="kind"><input type="hidden" name="object/init/opt3" value="false"><input type="checkbox" id="opt3" name="object/init/opt3" value="true" <%checked(.xml.getvalue("object/init/opt3"),"true")%>> External process impersonation (run programs as this account)</label>
<label class="kind"><input type="hidden" name="object/init/opt4" value="false"><input type="checkbox" id="opt4" name="object/init/opt4" value="true" <%checked(.xml.getvalue("object/init/opt4"),"true")%>> NTLM authentication (Windows identity for WMI and COM)</label>
<label class="kind"><input type="hidden" name="object/init/opt5" value="false"><input type="checkbox" id="opt5" name="object/init/opt5" value="true" <%checked(.xml.getvalue("object/init/opt5"),"true")%>> Database logon (ADO)</label>
<label class="kind"><input type="hidden" name="object/init/opt6" value="false"><input type="checkbox" id="opt6" name="object/init/opt6" value="true" <%checked(.xml.getvalue("object/init/opt6"),"true")%>> Clear text (basic authentication)</label>
<label class="kind"><input type="hidden" name="object/init/opt7" value="false"><input type="checkbox" id="opt7" name="object/init/opt7" value="true" <%checked(.xml.getvalue("object/init/opt7"),"true")%>> Encryption of backups</label>
<details class="reserved-kinds"><summary>Reserved uses (kept as stored)</summary>
<label class="kind"><input type="hidden" name="object/init/opt8" value="false"><input type="checkbox" id="opt8" name="object/init/opt8" value="true" <%checked(.xml.getvalue("object/init/opt8"),"true")%>> Reserved use 1</label>
<label class="kind"><input type="hidden" name="object/init/opt9" value="false"><input type="checkbox" id="opt9" name="object/init/opt9" value="true" <%checked(.xml.getvalue("object/init/opt9"),"true")%>> Reserved use 2</label>
<label class="kind"><input type="hidden" name="object/init/opt10" value="false"><input type="checkbox" id="opt10" name="object/init/opt10" value="true" <%checked(.xml.getvalue("object/init/opt10"),"true")%>> Reserved use 3</label>
<label class="kind"><input type="hidden" name="object/init/opt11" value="false"><input type="checkbox" id="opt11" name="object/init/opt11" value="true" <%checked(.xml.getvalue("object/init/opt11"),"true")%>> Reserved use 4</label>
<label class="kind"><input type="hidden" name="object/init/opt12" value="false"><input type="checkbox" id="opt12" name="object/init/opt12" value="true" <%checked(.xml.getvalue("object/init/opt12"),"true")%>> Reserved use 5</label>
<label class="kind"><input type="hidden" name="object/init/opt13" value="false"><input type="checkbox" id="opt13" name="object/init/opt13" value="true" <%checked(.xml.getvalue("object/init/opt13"),"true")%>> Reserved use 6</label>
</details>
<label class="kind"><input type="hidden" name="object/init/opt14" value="false"><input type="checkbox" id="opt14" name="object/init/opt14" value="true" <%checked(.xml.getvalue("object/init/opt14"),"true")%>> Shared with every user</label>
[/edit.kinds]

; One record of a use list (edit's iteration), by its name. Reads the listed record.
[edit.use]
<span class="use" data-id="<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></span> 
[/edit.use]

; creds/test without a test of its own: the address, the communities and the credentials to try,
; one box each by name. Reads the session id, the view state's testcreds/addr (the address last
; tested) and the picker tree of the Windows credentials the user may use (".pick.", cred/id,
; name, owner).
[test]
<%v8.html.once%>
<h1 id="heading">Test Credentials</h1>
<form method="get" action="/cfg/cgi" id="credstest">
<input type="hidden" name="sid" value="<%encode(.vs.id)%>">
<input type="hidden" name="area" value="creds">
<input type="hidden" name="action" value="test">
<input type="hidden" name="test" value="true">
<label>Address <input type="text" name="addr" id="addr" value="<%encode(.xml.getvalue("testcreds/addr"))%>"></label>
<label>SNMP communities (comma-separated) <input type="text" name="communities" id="communities" value=""></label>
<fieldset id="creds"><legend>Windows credentials to try</legend>
<%.pick.foreach_node("v8_cred.test.cred","","cred")%>
<%switch(.pick.exist("cred"),"false","<p id=nocreds>You have no Windows credentials to try. Add one on the Credentials page.</p>","")%>
</fieldset>
<input type="submit" id="run" value="Test">
</form>
[/test]

; One credential the test may try (test's iteration). Reads the "cred" element.
[test.cred]
<label class="cred"><input type="checkbox" name="creds" value="<%encode(.pick.getvalue("id"))%>"> <span class="name"><%encode(.pick.getvalue("name"))%></span> <span class="owner"><%encode(.pick.getvalue("owner"))%></span></label>
[/test.cred]

; creds/test with its job. Reads .eventstatus ("inprogress", "completed", "rejected") and the
; event's results: snmp ("1" when a community answered), cred ("1" when a credential gave access).
[event.credstest]
<%v8.html.once%>
<h1 id="heading">Test Credentials</h1>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>" data-snmp="<%encode(.xml.getvalue("event/results/snmp"))%>" data-cred="<%encode(.xml.getvalue("event/results/cred"))%>">
<p id="desc">Testing <%encode(.xml.getvalue("testcreds/addr"))%>: <span id="status"><%switch(.eventstatus,"inprogress","in progress",switch(.eventstatus,"completed","completed","rejected"))%></span></p>
<p id="snmp"><%switch(.xml.getvalue("event/results/snmp"),"1","An SNMP community answered.","")%></p>
<p id="cred"><%switch(.xml.getvalue("event/results/cred"),"1","A credential gave Windows access.","")%></p>
<p class="actions">
<a id="new" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=test&amp;event=new">Test again</a>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=test&amp;event=cancel">Close</a>
</p>
</div>
<script>
(function () {
  // While the test runs the page reads itself again, without the request that started the test.
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () {
      location.replace("/cfg/cgi?sid=" + encodeURIComponent("<%json_encode(.vs.id)%>") + "&area=creds&action=test");
    }, 1000);
})();
</script>
[/event.credstest]
