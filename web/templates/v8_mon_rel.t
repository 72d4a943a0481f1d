; The relations page (self/relations): how one record relates to others. Reads the relations tree
; (.vsrel.: "object", "reltype", "reltypelabel", for credentials "backupid" and "init"), .id, .kind
; (the record's kind in words), .relparent (the id of its container, empty for none), relname.<id> (the name of a record the page names, empty where the
; account may not see it), the session's relation history (.xml. "ui2/relhistory") and the members
; of a container through the page's functions children() and children_deep(). Texts from records
; pass through encode().

; The page of a record that was found.
[page.relations]
<%v8.html.once%>
<div id="relations" data-reltype="<%encode(.vsrel.getvalue("reltype"))%>" data-id="<%encode(.id)%>">
<h1 id="heading">Relations of <span id="kind"><%push("rel.type",.vsrel.getvalue("reltypelabel"))%><%v8_mon_rel.page.relations.type%><%pop("rel.type")%></span> <span id="name"><%encode(.vsrel.getvalue("object/nv/ui/name"))%></span></h1>
<table id="facts" class="list"><tbody>
<tr><th>Id</th><td id="objid"><%encode(.vsrel.getvalue("object/id"))%></td></tr>
<tr><th>Kind</th><td id="typeid" data-typeid="<%encode(.vsrel.getvalue("object/typeid"))%>"><%encode(.kind)%></td></tr>
<%switch(.relparent,"","",v8_mon_rel.page.relations.parent)%>
</tbody></table>
<%switch(.vsrel.getvalue("reltype"),"groups",v8_mon_rel.page.relations.members,"")%>
<%switch(.vsrel.getvalue("reltype"),"creds",v8_mon_rel.page.relations.cred,"")%>
<h2>Recently shown</h2>
<ul id="history"><%.xml.foreach_node("v8_mon_rel.page.relations.history","ui2/relhistory","entry")%></ul>
</div>
[/page.relations]

; A container's members: the direct ones and all below it.
[page.relations.members]
<h2>Members</h2>
<table id="children" class="list"><thead><tr><th>Name</th><th>Kind</th></tr></thead><tbody><%.sel.push()%><%children(.id)%><%.sel.foreach_items("v8_mon_rel.page.relations.member")%><%.sel.pop()%></tbody></table>
<h2>All members below</h2>
<table id="children_deep" class="list"><thead><tr><th>Name</th><th>Kind</th></tr></thead><tbody><%.sel.push()%><%children_deep(.id)%><%.sel.foreach_items("v8_mon_rel.page.relations.member")%><%.sel.pop()%></tbody></table>
[/page.relations.members]

; One member of page.relations.members, leading to its own relations.
[page.relations.member]
<tr class="member" data-id="<%encode(.sel.id)%>"><td class="name"><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=relations&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a></td><td class="typeid"><%encode(.sel.type)%></td></tr>
[/page.relations.member]

; A credential: which secrets it holds, who uses it and whether the backup does.
[page.relations.cred]
<h2>Use</h2>
<p id="backup" data-backupid="<%encode(.vsrel.getvalue("backupid"))%>"><%switch(.vsrel.getvalue("backupid"),.id,"The backup of the installation uses it.","The backup of the installation does not use it.")%></p>
<p id="monitoring">Monitors: <%.vsrel.foreach_leaf("v8_mon_rel.page.relations.item","init/monitoring","item")%></p>
<p id="recovery">Recovery actions of monitors: <%.vsrel.foreach_leaf("v8_mon_rel.page.relations.item","init/recovery","item")%></p>
<p id="alerting">Alert actions: <%.vsrel.foreach_leaf("v8_mon_rel.page.relations.item","init/alerting","item")%></p>
[/page.relations.cred]

; One id of page.relations.cred.
[page.relations.item]
<%push("rel.id",.vsrel.value)%><span class="item" data-id="<%encode(.vsrel.value)%>"><%v8_mon_rel.page.relations.name%></span><%pop("rel.id")%>
[/page.relations.item]

; The container the record belongs to (page.relations), by name. Reads .relparent, its id.
[page.relations.parent]
<%push("rel.id",.relparent)%><tr><th>Parent</th><td id="parentid" data-id="<%encode(get("rel.id"))%>"><%v8_mon_rel.page.relations.name%></td></tr><%pop("rel.id")%>
[/page.relations.parent]

; A record the page names by id, by its name and kind; the id where the account may not see it.
; Reads rel.id and relname.<id>.
[page.relations.name]
<%switch(get(join("relname.",get("rel.id"))),"",join("id ",encode(get("rel.id"))),encode(get(join("relname.",get("rel.id")))))%>
[/page.relations.name]

; A relation type in words. Reads rel.type.
[page.relations.type]
<%switch(get("rel.type"),"monitors","monitor",switch(get("rel.type"),"groups","group",switch(get("rel.type"),"device","device",switch(get("rel.type"),"maints","maintenance schedule",switch(get("rel.type"),"profiles","alert profile",switch(get("rel.type"),"alerts","alert",switch(get("rel.type"),"creds","credential",switch(get("rel.type"),"rtemplates","report template",switch(get("rel.type"),"reports","report",switch(get("rel.type"),"internal","internal maintenance",encode(get("rel.type"))))))))))))%>
[/page.relations.type]

; One entry of the relation history.
[page.relations.history]
<li class="entry" data-id="<%encode(.xml.getvalue("id"))%>" data-type="<%encode(.xml.getvalue("type"))%>"><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=relations&amp;id=<%encode(.xml.getvalue("id"))%>"><%push("rel.id",.xml.getvalue("id"))%><%v8_mon_rel.page.relations.name%><%pop("rel.id")%></a></li>
[/page.relations.history]

; An id that names no record.
[page.relations.error]
<%v8.html.once%>
<div id="relations" data-reltype="">
<h1 id="heading">Relations</h1>
<p id="error">No record has the id <%encode(.id)%>.</p>
</div>
[/page.relations.error]
