; The add and edit pages of subnets. Texts from records, the view state and requests pass through
; encode() (markup) or json_encode() (script strings).

; subnets/add: a new subnet's name, address range and parent: the parent chosen so far (none: the
; orphaned objects) and the walk of the containers (kxmonpick.js) to choose another among those
; that are neither devices, SmartGroups nor subnets. Reads .title, the session id, the root group's
; id and the view state's "object" (the subnet being added, with its new id).
[add]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="grpform" data-id="<%encode(.xml.getvalue("object/id"))%>" data-typeid="<%encode(.xml.getvalue("object/typeid"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=subnets&amp;action=add&amp;id=<%encode(.xml.getvalue("object/id"))%>">
<%v8_subnet.fields%>
<label>Parent <select name="object/parentid" id="parentid"><option value="0" <%selected("0",.xml.getvalue("object/parentid"))%>>(none: Orphaned Objects)</option><%.sel.push()%><%.sel.add("groups",.xml.getvalue("object/parentid"))%><%.sel.filter_eq(".grp.type","Device")%><%.sel.filter_eq(".grp.type","SmartGroup")%><%.sel.filter_eq(".grp.type","Subnet")%><%.sel.foreach_items("v8_grp.edit.parent_option")%><%.sel.pop()%></select></label>
<div class="monpick" data-for="parentid" data-pick="containers" data-choose-types="3899998 3899968 3899961 3899997 3899972 3899969" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div><script src="/js/kxmonpick.js"></script>
<%v8_subnet.buttons%>
</form>
[/add]

; subnets/edit, and groups/add of a subnet: name and the address range. Reads .title, .area,
; .action, .grp.type, the session id and the view state's "object".
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="grpform" data-id="<%encode(.xml.getvalue("object/id"))%>" data-typeid="<%encode(.xml.getvalue("object/typeid"))%>" data-kind="<%encode(.grp.type)%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%switch(.area,"subnets","subnets","groups")%>&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>">
<%v8_subnet.fields%>
<%v8_subnet.buttons%>
</form>
<%switch(.area,"subnets",v8_subnet.tagslink,"")%>
[/edit]

; The settings of a subnet form. Reads the view state's "object".
[fields]
<label>Name <input type="text" name="object/nv/ui/name" id="nv-ui-name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"></label>
<label>First address <input type="text" name="object/start" id="start" value="<%encode(.xml.getvalue("object/start"))%>"></label>
<label>Last address <input type="text" name="object/end" id="end" value="<%encode(.xml.getvalue("object/end"))%>"></label>
[/fields]

; Save, apply and cancel of a subnet form, posted to the page's own area and action. Reads .area,
; .action, the session id and the view state's "object".
[buttons]
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%switch(.area,"subnets","subnets","groups")%>&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%switch(.area,"subnets","subnets","groups")%>&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%switch(.area,"subnets","subnets","groups")%>&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
[/buttons]

; The way to the subnet's custom tags. Reads the session id and the view state's "object".
[tagslink]
<p class="commands"><a id="tags" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=tags&amp;id=<%encode(.xml.getvalue("object/id"))%>">Custom tags</a></p>
[/tagslink]
