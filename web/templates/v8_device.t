; The add and edit pages of devices. Texts from records, the view state and requests pass through
; encode() (markup) or json_encode() (script strings).

; groups/add and groups/edit of a device: name, address, device type, the parent of a new one, its
; monitors and linked monitors. Reads .title, .action, .grp.type, the session id and the view state's "object" and
; "devicetypes".
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="grpform" data-id="<%encode(.xml.getvalue("object/id"))%>" data-typeid="<%encode(.xml.getvalue("object/typeid"))%>" data-kind="<%encode(.grp.type)%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=groups&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>">
<label>Name <input type="text" name="object/nv/ui/name" id="nv-ui-name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"></label>
<label>Address <input type="text" name="object/nv/addr" id="nv-addr" value="<%encode(.xml.getvalue("object/nv/addr"))%>"><small class="field-hint" id="nv-addr-hint">Host name or IPv4 address of the device, which its monitors test.</small></label>
<label>Device type <select name="object/nv/devicetype" id="nv-devicetype"><option value="">(none)</option><%push("devtype",.xml.getvalue("object/nv/devicetype"))%><%.xml.foreach_node("v8_device.type","devicetypes")%><%pop("devtype")%></select></label>
<%switch(.action,"add",v8_grp.edit.parent,"")%>
<%v8_grp.edit.lists%>
<%v8_grp.edit.buttons%>
</form>
<%switch(.action,"edit",v8_grp.edit.commands,"")%>
[/edit]

; One device type of the server settings (edit's iteration). Reads the current element and
; devtype.
[type]
<option value="<%encode(.xml.getvalue("value"))%>" <%selected(.xml.getvalue("value"),get("devtype"))%>><%encode(.xml.getvalue("caption"))%></option>
[/type]

; devices/unmanaged: the scanned addresses that are no monitored device (the view state's
; "lists/groups/unmanaged", built by the "unmanaged" filter). Reads unmanaged and the session id.
[list.unmanaged]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<div id="unmanagedlist" data-unmanaged="<%encode(get("unmanaged"))%>" data-filter="<%encode(.xml.getvalue("lists/groups/filter"))%>">
<table id="unmanaged" class="list"><thead><tr><th>Name</th><th>Address</th><th>State</th></tr></thead><tbody><%.xml.foreach_node("v8_device.list.unmanaged_row","lists/groups/unmanaged")%></tbody></table>
<%switch(.xml.nodes("lists/groups/unmanaged"),"0",v8_device.list.unmanaged_none,"")%>
</div>
[/list.unmanaged]

; An empty list.unmanaged: what fills it. Reads the session id.
[list.unmanaged_none]
<p class="hint" id="nounmanaged">No unmanaged devices: the network scan has found no address that is not monitored yet. <a id="scanlist" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=scanlist">Scan network</a></p>
[/list.unmanaged_none]

; One address of list.unmanaged (its iteration). Reads the current "device" element.
[list.unmanaged_row]
<tr class="device" data-file="<%encode(.xml.getvalue("file"))%>"><td class="name"><%encode(.xml.getvalue("names/name"))%></td><td class="ip"><%encode(.xml.getvalue("ip"))%></td><td class="state"><%encode(.xml.getvalue("state"))%></td></tr>
[/list.unmanaged_row]
