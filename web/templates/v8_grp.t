; The add and edit pages of groups and the groups list fragment. Texts from records, the view state
; and requests pass through encode() (markup) or json_encode() (script strings).

; groups/add and groups/edit of a group: its name,
; its parent, the children and members of the edit object. Reads .title, .action, .grp.type, the
; session id and the view state's "object".
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="grpform" data-id="<%encode(.xml.getvalue("object/id"))%>" data-typeid="<%encode(.xml.getvalue("object/typeid"))%>" data-kind="<%encode(.grp.type)%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>">
<label>Name <input type="text" name="object/nv/ui/name" id="nv-ui-name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"></label>
<label>Description <input type="text" name="object/nv/ui/description" id="nv-ui-description" value="<%encode(.xml.getvalue("object/nv/ui/description"))%>"></label>
<%switch(.action,"add",v8_grp.edit.parent,"")%>
<%v8_grp.edit.lists%>
<%v8_grp.edit.buttons%>
</form>
<%switch(.action,"edit",v8_grp.edit.commands,"")%>
[/edit]

; The note of edit.lists for a container without monitors of its own (a device created without any).
[edit.nomonitors]
<p class="hint" id="nomonitors">No monitors here yet: nothing of it is watched until a monitor is added.</p>
[/edit.nomonitors]

; The children and members of the edit object (edit pages of every kind); a member that is also a
; child (a device's ping) is listed once, among the children. Reads the view state's "object" and
; the session id.
[edit.lists]
<fieldset id="children"><legend>Children</legend>
<table class="list" id="childrows"><tbody><%.sel.push()%><%.sel.load_fromvs("groups","col")%><%.sel.foreach_items("v8_grp.edit.child")%><%.sel.pop()%><%.sel.push()%><%.sel.load_fromvs("monitors","col")%><%.sel.foreach_items("v8_grp.edit.child_monitor")%><%.sel.pop()%></tbody></table>
<%.sel.push()%><%.sel.load_fromvs("monitors","col")%><%switch(.sel.length(),"0",v8_grp.edit.nomonitors,"")%><%.sel.pop()%>
</fieldset>
<fieldset id="members"><legend>Linked monitors</legend>
<table class="list" id="memberrows"><tbody><%.sel.push()%><%.sel.load_fromvs("monitors","depends")%><%.sel.filter_eq(".mon.parentid",.xml.getvalue("object/id"))%><%.sel.foreach_items("v8_grp.edit.member")%><%.sel.pop()%></tbody></table>
<label>Link a monitor <select name="object/depends/item" id="linkmember" form="<%switch(.action,"edit","linkform","grpform")%>"><option value="">(none)</option></select></label>
<div class="monpick" data-for="linkmember" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div><script src="/js/kxmonpick.js"></script>
</fieldset>
[/edit.lists]

; The parent of a new container (add pages only): the one chosen so far (none: the orphaned objects)
; and the walk of the containers (kxmonpick.js, which edit.lists loads) to choose another among
; those that hold what is put in them, so neither devices, SmartGroups nor subnets (their members
; are computed) nor the subnets and further system groups (kinds 3 and 8); "All Managed Devices"
; (it shows every device, and only devices) for a device alone. Reads .grp.type, the session id,
; the root group's id and the view state's "object".
[edit.parent]
<label>Parent <select name="object/parentid" id="parentid"><option value="0">(none: Orphaned Objects)</option><%.sel.push()%><%.sel.add("groups",.xml.getvalue("object/parentid"))%><%.sel.filter_eq(".grp.type","Device")%><%.sel.filter_eq(".grp.type","SmartGroup")%><%.sel.filter_eq(".grp.type","Subnet")%><%.sel.filter_eq(".grp.sortn","3")%><%.sel.filter_eq(".grp.sortn","8")%><%switch(.grp.type,"Device","",v8_grp.edit.parent.nomanaged)%><%.sel.foreach_items("v8_grp.edit.parent_option")%><%.sel.pop()%></select></label>
<div class="monpick" data-for="parentid" data-pick="containers" data-choose-types="3899998 3899997 3899972<%switch(.grp.type,"Device"," 3899968","")%>" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div>
[/edit.parent]

; Leaves "All Managed Devices" (kind 2) out of edit.parent's choice (for all but a device).
[edit.parent.nomanaged]
<%.sel.filter_eq(".grp.sortn","2")%>
[/edit.parent.nomanaged]

; One group of edit.parent's choice, named as the walk of the containers names a choice. Reads the
; listed record and the view state's "object".
[edit.parent_option]
<option value="<%encode(.sel.id)%>" <%selected(.sel.id,.xml.getvalue("object/parentid"))%>><%encode(.sel.nv/ui/name)%><%v8_grp.parent_of%></option>
[/edit.parent_option]

; " (the name of its parent)" of the listed container, nothing for one without a parent (the root
; names itself; a device keeps none, the containers list it): how the walk of the containers
; (kxmonpick.js) names what it chose. Reads the listed record.
[parent_of]
<%switch(.sel.grp.parentid,.sel.id,"",v8_grp.parent_of.named)%>
[/parent_of]

; parent_of of a container that is not its own parent.
[parent_of.named]
<%set("kx.parentid",.sel.grp.parentid)%><%.sel.push()%><%.sel.add("groups",get("kx.parentid"))%><%.sel.foreach_items("v8_grp.parent_name")%><%.sel.pop()%>
[/parent_of.named]

; The parent's name of parent_of. Reads the listed record.
[parent_name]
 (<%encode(.sel.nv/ui/name)%>)
[/parent_name]

; One child group or device (edit.lists' iteration), leading to its own page. Reads the listed
; record and the session id.
[edit.child]
<tr data-id="<%encode(.sel.id)%>"><td><input type="checkbox" name="id" value="<%encode(.sel.id)%>" form="delform" title="take out"></td><td class="name"><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a></td><td class="status"><%push("state.word",.sel.grp.state.word)%><%v8.state%><%pop("state.word")%></td></tr>
[/edit.child]

; One child monitor (edit.lists' iteration), leading to its page where the user may open it. Reads
; the listed record, the session id and the user's rights.
[edit.child_monitor]
<tr data-id="<%encode(.sel.id)%>"><td><input type="checkbox" name="id" value="<%encode(.sel.id)%>" form="delform" title="take out"></td><td class="name"><%switch(accesscheck("monitors","3"),"true",v8_grp.edit.monitor_link,encode(.sel.nv/ui/name))%></td><td class="status"><%push("state.word",.sel.mon.schedule)%><%v8.state%><%pop("state.word")%></td></tr>
[/edit.child_monitor]

; The name of a listed monitor as the link to its page. Reads the listed record and the session id.
[edit.monitor_link]
<a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=edit&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a>
[/edit.monitor_link]

; One linked monitor (edit.lists' iteration). Reads the listed record.
[edit.member]
<tr data-id="<%encode(.sel.id)%>"><td><input type="checkbox" name="depend" value="<%encode(.sel.id)%>" form="delform" title="unlink"></td><td class="name"><%switch(accesscheck("monitors","3"),"true",v8_grp.edit.monitor_link,encode(.sel.nv/ui/name))%></td><td class="status"><%push("state.word",.sel.mon.schedule)%><%v8.state%><%pop("state.word")%></td></tr>
[/edit.member]


; Save, apply and cancel of every container form. Reads .area-independent values: .action, the
; session id and the view state's "object".
[edit.buttons]
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
[/edit.buttons]

; The commands of an existing container: take out or unlink the ticked rows, link a monitor, clone
; it and open its map where the rights allow, its relations, and its custom tags. Reads the session id and the view
; state's "object".
[edit.commands]
<form method="post" id="delform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=edit&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cmd=del"><button type="submit" id="delsel">Take out the ticked rows</button></form>
<form method="post" id="linkform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=edit&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cmd=link"><button type="submit" id="linksel">Link</button></form>
<p class="commands"><%switch(accesscheck("groups","7"),"true",v8_grp.edit.clone,"")%><%switch(accesscheck("maps","10"),"true",v8_grp.edit.mapedit,"")%><%v8_grp.edit.relations%><%switch(.grp.type,"Device",switch(accesscheck("monitors","6"),"true",v8_grp.edit.addmonitor,""),"")%></p>
<%push("tags.area","groups")%><%v8_tags.section%><%pop("tags.area")%>
<script src="/js/kxgroups.js"></script>
[/edit.commands]

; The clone command of edit.commands, for a user who may add groups. Reads the session id and the
; view state's "object".
[edit.clone]
<button type="button" id="clone" data-sid="<%encode(.vs.id)%>" data-id="<%encode(.xml.getvalue("object/id"))%>" data-parent="<%encode(.xml.getvalue("object/parentid"))%>">Clone</button> <span id="cloneanswer"></span> 
[/edit.clone]

; The way to the container's map editor (edit.commands), for a user who may change maps. Reads
; the session id and the view state's "object".
[edit.mapedit]
<a id="mapedit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maps&amp;action=edit&amp;id=<%encode(.xml.getvalue("object/id"))%>">Map</a>
[/edit.mapedit]

; The way to the relations page of the edited container (edit.commands): its members, direct and
; all below it. Reads the session id and the view state's "object".
[edit.relations]
 <a id="relations" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=relations&amp;id=<%encode(.xml.getvalue("object/id"))%>">Relations</a>
[/edit.relations]

; The way to a new monitor of the edited device (edit.commands). Reads the session id and the view
; state's "object".
[edit.addmonitor]
 <a id="addmonitor" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=new&amp;parentid=<%encode(.xml.getvalue("object/id"))%>">Add monitor</a>
[/edit.addmonitor]

; groups/sublist: the groups as a list to pick a target from. Reads moveto, selected, nodevices and
; the session id.
[list.sub]
<div id="grouplist" class="sublist" data-moveto="<%encode(get("moveto"))%>" data-selected="<%encode(get("selected"))%>" data-nodevices="<%encode(get("nodevices"))%>">
<table class="list"><tbody><%.sel.load("groups")%><%.sel.sort("nv/ui/name")%><%.sel.foreach_items("v8_grp.list.row")%></tbody></table>
</div>
[/list.sub]

; One group of the list (list.sub's iteration). Reads the listed record, moveto and selected.
[list.row]
<tr data-id="<%encode(.sel.id)%>"><td><%switch(get("moveto"),"true",v8_grp.list.pick,"")%></td><td class="name"><%encode(.sel.nv/ui/name)%></td></tr>
[/list.row]

; The choice of a target group (list.row). Reads the listed record and selected.
[list.pick]
<input type="radio" name="moveto" value="<%encode(.sel.id)%>" <%switch(.sel.id,get("selected"),"checked","")%>>
[/list.pick]

; ajax/grouplist: the group picker, a fragment the page script puts into its form. Reads selected
; (the group to mark) and mode (kept for the script).
[ajax.grouplist]
<div id="grouppicker" class="grouplist" data-mode="<%encode(get("mode"))%>" data-selected="<%encode(get("selected"))%>">
<select name="groupid" id="groupid"><%.sel.load("groups")%><%.sel.sort("nv/ui/name")%><%.sel.foreach_items("v8_grp.grouplist.option")%></select>
</div>
[/ajax.grouplist]

; One group of the picker (ajax.grouplist's iteration). Reads the listed record and selected.
[grouplist.option]
<option value="<%encode(.sel.id)%>"<%switch(.sel.id,get("selected")," selected","")%>><%encode(.sel.nv/ui/name)%></option>
[/grouplist.option]

; devices/sublist: the devices as a list inside other pages. Reads selected and the session id.
[devices.sub]
<div id="devicelist" class="sublist" data-selected="<%encode(get("selected"))%>">
<table class="list"><tbody><%.sel.push()%><%.sel.load("groups")%><%.sel.filter_neq(".grp.type","Device")%><%.sel.sort("nv/ui/name")%><%.sel.foreach_items("v8_grp.devices.row")%><%.sel.pop()%></tbody></table>
</div>
[/devices.sub]

; devices/sublist with "checks": each device with a check box. Reads selected.
[devices.subchecks]
<div id="devicelist" class="sublist" data-input="checkbox" data-selected="<%encode(get("selected"))%>">
<table class="list"><tbody><%.sel.push()%><%.sel.load("groups")%><%.sel.filter_neq(".grp.type","Device")%><%.sel.sort("nv/ui/name")%><%.sel.foreach_items("v8_grp.devices.checkrow")%><%.sel.pop()%></tbody></table>
</div>
[/devices.subchecks]

; devices/sublist with "checks" and input_type "radio": one device to pick. Reads selected.
[devices.subchecks_radio]
<div id="devicelist" class="sublist" data-input="radio" data-selected="<%encode(get("selected"))%>">
<table class="list"><tbody><%.sel.push()%><%.sel.load("groups")%><%.sel.filter_neq(".grp.type","Device")%><%.sel.sort("nv/ui/name")%><%.sel.foreach_items("v8_grp.devices.radiorow")%><%.sel.pop()%></tbody></table>
</div>
[/devices.subchecks_radio]

; One device of devices.sub. Reads the listed record.
[devices.row]
<tr data-id="<%encode(.sel.id)%>"><td class="name"><%encode(.sel.nv/ui/name)%></td></tr>
[/devices.row]

; One device of devices.subchecks. Reads the listed record and selected.
[devices.checkrow]
<tr data-id="<%encode(.sel.id)%>"><td><input type="checkbox" name="item" value="<%encode(.sel.id)%>" <%switch(.sel.id,get("selected"),"checked","")%>></td><td class="name"><%encode(.sel.nv/ui/name)%></td></tr>
[/devices.checkrow]

; One device of devices.subchecks_radio. Reads the listed record and selected.
[devices.radiorow]
<tr data-id="<%encode(.sel.id)%>"><td><input type="radio" name="item" value="<%encode(.sel.id)%>" <%switch(.sel.id,get("selected"),"checked","")%>></td><td class="name"><%encode(.sel.nv/ui/name)%></td></tr>
[/devices.radiorow]
