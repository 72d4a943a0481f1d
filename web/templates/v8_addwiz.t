; The add-monitor instance wizard (monitors/addwiz). Every value from the view state, a scan or a
; request passes through encode() (markup); the pages carry no script data.

; The address of the wizard's page with the session (the start of every link and form).
[url]
/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=addwiz
[/url]

; A text answer of the wizard (exec): param1 its path below "wiz/addwiz", param2 its label.
[f.text]
<p class="setting"><label><span class="label"><%encode(get("param2"))%></span> <input type="text" name="wiz/addwiz/<%encode(get("param1"))%>" data-path="<%encode(get("param1"))%>" value="<%encode(.xml.getvalue(join("wiz/addwiz/",get("param1"))))%>"></label></p>
[/f.text]

; A yes/no answer of the wizard (exec): param1 its path below "wiz/addwiz", param2 its label.
[f.bool]
<p class="setting"><label><span class="label"><%encode(get("param2"))%></span> <select name="wiz/addwiz/<%encode(get("param1"))%>" data-path="<%encode(get("param1"))%>"><option value="true" <%selected(.xml.getvalue(join("wiz/addwiz/",get("param1"))),"true")%>>yes</option><option value="false" <%selected(.xml.getvalue(join("wiz/addwiz/",get("param1"))),"false")%>>no</option></select></label></p>
[/f.bool]

; The heading of every page. Reads the wizard's monitor type and the step.
[head]
<%v8.wizard.head%>
<p id="step" data-step="<%encode(get("step"))%>" data-type="<%encode(.xml.getvalue("wiz/addwiz/obj/typeid"))%>">Step <%encode(get("step"))%>: device <span id="addr"><%encode(.xml.getvalue("wiz/addwiz/obj/nv/addr"))%></span></p>
[/head]

; Step 1: how the device is asked for its instances. Reads wiz/addwiz.
[page1]
<%v8_addwiz.head%>
<form method="post" id="wizform" action="<%v8_addwiz.url%>&amp;step=1">
<%exec("v8_addwiz.f.text","obj/nv/addr","Device address")%>
<%exec("v8_addwiz.f.text","obj/nv/community","SNMP community")%>
<%exec("v8_addwiz.f.bool","usesnmp","Ask over SNMP")%>
<%exec("v8_addwiz.f.bool","userpc","Ask over Windows RPC")%>
<p class="setting credential"><label><span class="label">Windows credential</span> <select name="wiz/addwiz/obj/nv/cred/monitoring" data-path="obj/nv/cred/monitoring" data-credpicker="monitors" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("wiz/addwiz/obj/nv/cred/monitoring"))%>" selected><%encode(.xml.getvalue("wiz/addwiz/obj/nv/cred/monitoring"))%></option></select><script src="/js/kxcredpick.js"></script></label></p>
<%exec("v8_addwiz.f.text","groupparentid","Device or group id")%>
<p class="buttons">
<button type="submit" id="save">Save</button>
<button type="submit" id="scan" formaction="<%v8_addwiz.url%>&amp;step=2&amp;event=new">Find instances</button>
<a id="cancel" href="<%v8_addwiz.url%>&amp;step=1&amp;cancel=true">Cancel</a>
</p>
</form>
[/page1]

; Step 2 without a scan: the monitor made as it stands, or a scan started. Reads wiz/addwiz.
[page2]
<%v8_addwiz.head%>
<form method="post" id="wizform" action="<%v8_addwiz.url%>&amp;step=2">
<%exec("v8_addwiz.f.text","obj/nv/ui/name","Monitor name")%>
<p class="buttons">
<button type="submit" id="back" formaction="<%v8_addwiz.url%>&amp;step=1">Back</button>
<button type="submit" id="scan" formaction="<%v8_addwiz.url%>&amp;step=2&amp;event=new">Find instances</button>
<button type="submit" id="create" formaction="<%v8_addwiz.url%>&amp;step=2&amp;cmd=create">Create</button>
<a id="cancel" href="<%v8_addwiz.url%>&amp;step=2&amp;cancel=true">Cancel</a>
</p>
</form>
[/page2]

; Step 2 while the session has the scan's event: its state, the page reloads while it runs, and
; the listed instances to choose from once it is done. Reads .eventstatus, "event" and wiz/addwiz.
[event]
<%v8_addwiz.head%>
<div id="event" class="event" data-status="<%encode(.eventstatus)%>">
<p id="status"><%encode(.xml.getvalue("event/desc"))%>: <span id="scanstate"><%encode(.eventstatus)%></span></p>
<p id="errortext" class="error"><%encode(.xml.getvalue("event/results/errortext"))%></p>
</div>
<form method="post" id="wizform" action="<%v8_addwiz.url%>&amp;step=2">
<div id="results"><%switch(.eventstatus,"completed",v8_addwiz.results,"")%></div>
<%exec("v8_addwiz.f.text","obj/nv/ui/name","Monitor name")%>
<p class="buttons">
<button type="submit" id="back" formaction="<%v8_addwiz.url%>&amp;step=1&amp;event=cancel">Back</button>
<button type="submit" id="create" formaction="<%v8_addwiz.url%>&amp;step=2&amp;cmd=create">Create</button>
<a id="cancel" href="<%v8_addwiz.url%>&amp;step=2&amp;cancel=true">Cancel</a>
</p>
</form>
<script>
(function () {
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
})();
</script>
[/event]

; The scan's results by kind of instance (event).
[results]
<%.xml.foreach_node("v8_addwiz.kind","event/results")%>
[/results]

; The results of one kind of instance (foreach_node over event/results).
[kind]
<%push("awkind",.xml.name)%><%.xml.foreach_node("v8_addwiz.entry","")%><%pop("awkind")%>
[/kind]

; One way of asking the device and the instances it listed (kind's iteration).
[entry]
<fieldset class="entry" data-tactic="<%encode(.xml.getvalue("tactic"))%>"><legend><%encode(.xml.getvalue("tactic"))%> <%encode(.xml.getvalue("community"))%></legend>
<%push("awentry",.xml.name)%><%.xml.foreach_node("v8_addwiz.instance","instances")%><%pop("awentry")%>
</fieldset>
[/entry]

; One instance to choose (entry's iteration): the radio posts its path in the view state.
[instance]
<label class="choice"><input type="radio" name="wiz/addwiz/selectedinstance" value="event/results/<%encode(get("awkind"))%>/<%encode(get("awentry"))%>/instances/<%encode(.xml.name)%>" data-handle="<%encode(.xml.getvalue("handle"))%>"> <span class="desc"><%encode(.xml.getvalue("desc"))%></span></label>
[/instance]
