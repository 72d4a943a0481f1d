; Form fields the configuration forms share: a switch as a check box, a refusal beside its field and
; the week grid of quarter hours (/js/kxweekgrid.js). Texts from records pass through encode().

; A switch of the edited record (exec): param1 its path below "object", param2 its label, param3 the
; box's id, param4 "true" when a missing value counts as on. The hidden field carries the value, so
; an unticked box posts "false".
[check]
<%set("check.value",switch(.xml.getvalue(join("object/",get("param1"))),"",get("param4"),.xml.getvalue(join("object/",get("param1")))))%><label class="check"><input type="hidden" name="object/<%encode(get("param1"))%>" value="<%switch(get("check.value"),"true","true","false")%>"><input type="checkbox" id="<%encode(get("param3"))%>" onchange="this.previousElementSibling.value = this.checked ? 'true' : 'false'" <%checked(get("check.value"),"true")%>> <%encode(get("param2"))%></label>
[/check]

; The save's refusal beside the field it is about (exec), put right after the field, so it stands
; there without the page's script too: param1 the field's path below "object". The page handler
; sets .formfield (the form name of the field the server's check refused) and .formerror (why).
; Reads those.
[beside]
<%switch(.formfield,join("object/",get("param1")),v8_fields.beside.text,"")%>
[/beside]

; The text of beside. Reads .formerror.
[beside.text]
<span class="field-message"><%encode(.formerror)%></span>
[/beside.text]

; One entry of a choice list of the edited record (exec): param1 its path below "object", param2
; the entry's value, param3 its words. Entries compare without case, so the entry the record holds
; posts the stored text in its own spelling and a save changes nothing.
[choice]
<option value="<%switch(.xml.getvalue(join("object/",get("param1"))),get("param2"),encode(.xml.getvalue(join("object/",get("param1")))),encode(get("param2")))%>" <%selected(.xml.getvalue(join("object/",get("param1"))),get("param2"))%>><%encode(get("param3"))%></option>
[/choice]

; The stored value of a choice list that none of its entries is (exec): param1 its path below
; "object", param2 "true" when an entry is the value. Kept as the chosen entry, so a save keeps it.
[choice.kept]
<%switch(get("param2"),"true","",v8_fields.choice.other)%>
[/choice.kept]

; The entry of choice.kept. Reads param1.
[choice.other]
<option value="<%encode(.xml.getvalue(join("object/",get("param1"))))%>" selected><%switch(.xml.getvalue(join("object/",get("param1"))),"","(not set)",encode(.xml.getvalue(join("object/",get("param1")))))%></option>
[/choice.other]

; A week grid over seven day values of 96 "0"/"1" characters (exec): param1 the path of their element
; below "object" (values "sunday" ... "saturday"), param2 its legend. The fields keep the stored texts
; until a cell changes.
[rows]
<fieldset class="weekgrid-box" id="<%encode(get("param1"))%>"><legend><%encode(get("param2"))%></legend>
<input type="hidden" name="object/<%encode(get("param1"))%>/sunday" id="<%encode(get("param1"))%>-sunday" value="<%encode(.xml.getvalue(join("object/",get("param1"),"/sunday")))%>"><input type="hidden" name="object/<%encode(get("param1"))%>/monday" id="<%encode(get("param1"))%>-monday" value="<%encode(.xml.getvalue(join("object/",get("param1"),"/monday")))%>"><input type="hidden" name="object/<%encode(get("param1"))%>/tuesday" id="<%encode(get("param1"))%>-tuesday" value="<%encode(.xml.getvalue(join("object/",get("param1"),"/tuesday")))%>"><input type="hidden" name="object/<%encode(get("param1"))%>/wednesday" id="<%encode(get("param1"))%>-wednesday" value="<%encode(.xml.getvalue(join("object/",get("param1"),"/wednesday")))%>"><input type="hidden" name="object/<%encode(get("param1"))%>/thursday" id="<%encode(get("param1"))%>-thursday" value="<%encode(.xml.getvalue(join("object/",get("param1"),"/thursday")))%>"><input type="hidden" name="object/<%encode(get("param1"))%>/friday" id="<%encode(get("param1"))%>-friday" value="<%encode(.xml.getvalue(join("object/",get("param1"),"/friday")))%>"><input type="hidden" name="object/<%encode(get("param1"))%>/saturday" id="<%encode(get("param1"))%>-saturday" value="<%encode(.xml.getvalue(join("object/",get("param1"),"/saturday")))%>">
<div class="weekgrid" data-mode="rows" data-label="<%encode(get("param2"))%>" data-fields="<%encode(get("param1"))%>-sunday <%encode(get("param1"))%>-monday <%encode(get("param1"))%>-tuesday <%encode(get("param1"))%>-wednesday <%encode(get("param1"))%>-thursday <%encode(get("param1"))%>-friday <%encode(get("param1"))%>-saturday"></div>
<p class="hint">Click or drag over the quarter hours, or move with the arrow keys and press Space; a day's name sets or clears the whole day.</p>
</fieldset>
<%v8_fields.script%>
[/rows]

; A week grid over one window a day (exec): param1 the prefix of the field ids (start-hours,
; start-minutes, duration-hours, duration-minutes, weekly-<day>), param2 its legend, param3 the
; list and value under which the day boxes count ("type=weekly").
[window]
<div class="weekgrid" data-mode="window" data-label="<%encode(get("param2"))%>" data-start-hours="<%encode(get("param1"))%>start-hours" data-start-minutes="<%encode(get("param1"))%>start-minutes" data-hours="<%encode(get("param1"))%>duration-hours" data-minutes="<%encode(get("param1"))%>duration-minutes" data-days="<%encode(get("param1"))%>weekly-sunday <%encode(get("param1"))%>weekly-monday <%encode(get("param1"))%>weekly-tuesday <%encode(get("param1"))%>weekly-wednesday <%encode(get("param1"))%>weekly-thursday <%encode(get("param1"))%>weekly-friday <%encode(get("param1"))%>weekly-saturday" data-days-if="<%encode(get("param3"))%>"></div>
<p class="hint">Drag over the quarter hours of the window, or move with the arrow keys and span it with Shift; a day's name chooses the day.</p>
<%v8_fields.script%>
[/window]

; The grid's style and script.
[script]
<link rel="stylesheet" href="/cfg/css/weekgrid.css"><script src="/js/kxweekgrid.js"></script>
[/script]

; The objects a record covers, kept in "object/listing" (the form clears it, clearvs, and posts the
; chosen ones): the chosen rows, the group tree to pick a group from and the walks of the containers
; to pick a group, device or monitor from (kxmonpick.js) (exec: param1 the legend). Reads the session id and the view state's
; "object".
[targets]
<fieldset id="targets"><legend><%encode(get("param1"))%></legend>
<table id="targetrows" class="list"><tbody><%.sel.push()%><%.sel.load_fromvs("groups","listing")%><%.sel.foreach_items("v8_fields.targets.row.container")%><%.sel.pop()%><%.sel.push()%><%.sel.load_fromvs("monitors","listing")%><%.sel.foreach_items("v8_fields.targets.row")%><%.sel.pop()%></tbody></table>
<p><label>Group or device <select id="pick-container"><option value="">(choose one)</option></select></label> <button type="button" id="add-container">Add</button></p>
<div class="monpick" data-for="pick-container" data-pick="containers" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div>
<p><label>Monitor <select id="pick-monitor"><option value="">(choose one)</option></select></label> <button type="button" id="add-monitor">Add</button></p>
<div class="monpick" data-for="pick-monitor" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div><script src="/js/kxmonpick.js"></script>
<div id="picker"><p>Or pick a group in the tree:</p><div id="tree-data" data-sid="<%encode(.vs.id)%>"></div></div>
</fieldset>
<script src="/js/kxtree.js"></script>
<script>
// A node picked in the group tree becomes a target, once; its id is the last of the node's id path.
function group_onclick(node) {
  var id = String(node.id).split(".").pop();
  if (/^[0-9]+$/.test(id)) kxAddTarget(id, node.lbl);
}
function kxAddTarget(id, name) {
  var rows = document.querySelector("#targetrows tbody");
  if (rows.querySelector("tr[data-id='" + id + "']")) return;
  var tr = document.createElement("tr"), cell = document.createElement("td"), tools = document.createElement("td");
  tr.className = "target";
  tr.setAttribute("data-id", id);
  cell.textContent = name;
  tools.innerHTML = '<input type="hidden" name="object/listing/u"> <button type="button" class="remove">Remove</button>';
  tools.firstChild.value = id;
  tr.appendChild(cell);
  tr.appendChild(tools);
  rows.appendChild(tr);
}
(function () {
  var tree = document.getElementById("tree-data");
  KX.treeSid = tree.getAttribute("data-sid");
  kxTreeLoad(KX.treeSid, "");
  document.getElementById("targetrows").addEventListener("click", function (e) {
    if (e.target.className !== "remove") return;
    var tr = KX.dom.up(e.target, "TR");
    tr.parentNode.removeChild(tr);
  });
  [["pick-container", "add-container"], ["pick-monitor", "add-monitor"]].forEach(function (p) {
    var list = document.getElementById(p[0]);
    document.getElementById(p[1]).addEventListener("click", function () {
      var o = list.options[list.selectedIndex];
      if (o && o.value) kxAddTarget(o.value, o.textContent);
    });
  });
})();
</script>
[/targets]

; One chosen monitor of targets, with its device when it has one. Reads the listed monitor.
[targets.row]
<tr class="target" data-id="<%encode(.sel.id)%>"><td><%encode(.sel.nv/ui/name)%><%switch(.sel.devicename,"",""," on ")%><%encode(.sel.devicename)%></td><td><input type="hidden" name="object/listing/u" value="<%encode(.sel.id)%>"> <button type="button" class="remove">Remove</button></td></tr>
[/targets.row]

; One chosen group or device of targets, by its name alone: a group's "device name" is its own.
; Reads the listed container.
[targets.row.container]
<tr class="target" data-id="<%encode(.sel.id)%>"><td><%encode(.sel.nv/ui/name)%></td><td><input type="hidden" name="object/listing/u" value="<%encode(.sel.id)%>"> <button type="button" class="remove">Remove</button></td></tr>
[/targets.row.container]

; One group or device of targets' list. Reads the listed container.
[targets.container]
<option value="<%encode(.sel.id)%>"><%encode(.sel.nv/ui/name)%><%switch(.sel.typeid,"3899973"," (device)","")%></option>
[/targets.container]
