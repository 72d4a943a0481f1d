; The add page of subnets (their edit page is the subnet pages' own). Texts from records, the view
; state and requests pass through encode() (markup) or json_encode() (script strings).

; groups/add of a subnet: name and the address range. Reads .title, .action, .grp.type, the
; session id and the view state's "object".
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="grpform" data-id="<%encode(.xml.getvalue("object/id"))%>" data-typeid="<%encode(.xml.getvalue("object/typeid"))%>" data-kind="<%encode(.grp.type)%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>">
<label>Name <input type="text" name="object/nv/ui/name" id="nv-ui-name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"></label>
<label>First address <input type="text" name="object/start" id="start" value="<%encode(.xml.getvalue("object/start"))%>"></label>
<label>Last address <input type="text" name="object/end" id="end" value="<%encode(.xml.getvalue("object/end"))%>"></label>
<%v8_grp.edit.buttons%>
</form>
[/edit]
