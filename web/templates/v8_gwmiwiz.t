; The generic WMI monitor wizard (monitors/gwmiwiz). Every value from the view state or a request
; passes through encode() (markup); the pages carry no script data.

; The address of the wizard's page with the session (the start of every link and form).
[url]
/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=gwmiwiz
[/url]

; A text answer of the wizard (exec): param1 its path below "wiz/gwmiwiz", param2 its label.
[f.text]
<p class="setting"><label><span class="label"><%encode(get("param2"))%></span> <input type="text" name="wiz/gwmiwiz/<%encode(get("param1"))%>" data-path="<%encode(get("param1"))%>" value="<%encode(.xml.getvalue(join("wiz/gwmiwiz/",get("param1"))))%>"></label></p>
[/f.text]

; The heading, the step and the form of every page. Reads labelstep and currentpage.
[head]
<%v8.html.once%>
<h1 id="heading">Monitors: GWMI Wizard</h1>
<p id="step" data-step="<%encode(get("labelstep"))%>">Step <%encode(get("labelstep"))%></p>
<form method="post" id="wizform" action="<%v8_gwmiwiz.url%>&amp;step=<%encode(get("currentpage"))%>">
[/head]

; The back, next and cancel buttons and the end of the form. Reads prevpage, nextpage, currentpage.
[end]
<p class="buttons">
<button type="submit" id="back" formaction="<%v8_gwmiwiz.url%>&amp;step=<%encode(get("prevpage"))%>">Back</button>
<button type="submit" id="next" formaction="<%v8_gwmiwiz.url%>&amp;step=<%encode(get("nextpage"))%>">Next</button>
<a id="cancel" href="<%v8_gwmiwiz.url%>&amp;step=<%encode(get("currentpage"))%>&amp;cancel=true">Cancel</a>
</p>
</form>
[/end]

; One entry of a listing to pick (exec): param1 the setting it sets. Reads the entry's name.
[pick]
<li><label><input type="radio" name="wiz/gwmiwiz/nv/<%encode(get("param1"))%>" value="<%encode(.xml.getvalue("name"))%>"> <span class="entry"><%encode(.xml.getvalue("name"))%></span></label></li>
[/pick]

; One namespace to pick (foreach_node over wiz/gwmiwiz/namespaces).
[pick.namespace]
<%exec("v8_gwmiwiz.pick","namespace")%>
[/pick.namespace]

; One class to pick (foreach_node over wiz/gwmiwiz/classes).
[pick.class]
<%exec("v8_gwmiwiz.pick","class")%>
[/pick.class]

; One property to pick (foreach_node over wiz/gwmiwiz/properties).
[pick.property]
<%exec("v8_gwmiwiz.pick","property")%>
[/pick.property]

; One instance: its value and the key property it was read by. Reads the entry.
[pick.instance]
<li><label><input type="radio" name="wiz/gwmiwiz/nv/instance" value="<%encode(.xml.getvalue("name"))%>"> <span class="entry"><%encode(.xml.getvalue("name"))%></span> <span class="key"><%encode(.xml.getvalue("extra"))%></span></label></li>
[/pick.instance]

; Page 1: the server and the credential. Reads wiz/gwmiwiz.
[page1]
<%v8_gwmiwiz.head%>
<%exec("v8_gwmiwiz.f.text","nv/server","Server")%>
<p class="setting credential"><label><span class="label">WMI credential</span> <select name="wiz/gwmiwiz/nv/cred/monitoring" data-path="nv/cred/monitoring" data-credpicker="monitors" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("wiz/gwmiwiz/nv/cred/monitoring"))%>" selected><%encode(.xml.getvalue("wiz/gwmiwiz/nv/cred/monitoring"))%></option></select><script src="/js/kxcredpick.js"></script></label></p>
<%v8_gwmiwiz.end%>
[/page1]

; Page 2: the namespaces. Reads wiz/gwmiwiz/namespaces.
[page2]
<%v8_gwmiwiz.head%>
<ul id="namespaces"><%.xml.foreach_node("v8_gwmiwiz.pick.namespace","wiz/gwmiwiz/namespaces","namespace")%></ul>
<%v8_gwmiwiz.end%>
[/page2]

; Page 3: the classes. Reads wiz/gwmiwiz/classes.
[page3]
<%v8_gwmiwiz.head%>
<ul id="classes"><%.xml.foreach_node("v8_gwmiwiz.pick.class","wiz/gwmiwiz/classes","class")%></ul>
<%v8_gwmiwiz.end%>
[/page3]

; Page 4: the properties. Reads wiz/gwmiwiz/properties.
[page4]
<%v8_gwmiwiz.head%>
<ul id="properties"><%.xml.foreach_node("v8_gwmiwiz.pick.property","wiz/gwmiwiz/properties","property")%></ul>
<%v8_gwmiwiz.end%>
[/page4]

; Page 5: the instances. Reads wiz/gwmiwiz/instances.
[page5]
<%v8_gwmiwiz.head%>
<ul id="instances"><%.xml.foreach_node("v8_gwmiwiz.pick.instance","wiz/gwmiwiz/instances","instance")%></ul>
<%v8_gwmiwiz.end%>
[/page5]

; Page 6: the value the monitor reads. Reads wiz/gwmiwiz/query.
[page6]
<%v8_gwmiwiz.head%>
<p id="query">Query <%encode(.xml.getvalue("wiz/gwmiwiz/query/execquery"))%></p>
<p id="result">Value <%encode(.xml.getvalue("wiz/gwmiwiz/query/result"))%></p>
<%v8_gwmiwiz.end%>
[/page6]

; Page 7: the monitor's name and switches, and the create. Reads wiz/gwmiwiz.
[page7]
<%v8_gwmiwiz.head%>
<%exec("v8_gwmiwiz.f.text","nv/ui/name","Monitor name")%>
<p class="setting"><label><span class="label">Enabled</span> <select id="enabled" name="wiz/gwmiwiz/nv/enabled"><option value="true" <%selected(.xml.getvalue("wiz/gwmiwiz/nv/enabled"),"true")%>>yes</option><option value="false" <%selected(.xml.getvalue("wiz/gwmiwiz/nv/enabled"),"false")%>>no</option></select></label></p>
<p class="setting"><label><span class="label">Record statistics</span> <select id="statsenabled" name="wiz/gwmiwiz/nv/statsenabled"><option value="true" <%selected(.xml.getvalue("wiz/gwmiwiz/nv/statsenabled"),"true")%>>yes</option><option value="false" <%selected(.xml.getvalue("wiz/gwmiwiz/nv/statsenabled"),"false")%>>no</option></select></label></p>
<p class="buttons">
<button type="submit" id="back" formaction="<%v8_gwmiwiz.url%>&amp;step=<%encode(get("prevpage"))%>">Back</button>
<button type="submit" id="create" formaction="<%v8_gwmiwiz.url%>&amp;step=<%encode(get("currentpage"))%>&amp;create=true">Create the monitor</button>
<a id="cancel" href="<%v8_gwmiwiz.url%>&amp;step=<%encode(get("currentpage"))%>&amp;cancel=true">Cancel</a>
</p>
</form>
[/page7]

; A browse step's wait, or its failure. The page reads itself again while it runs. Reads
; .eventstatus, the step texts, the event's results and the failed request's collected results.
[event]
<%v8.html.once%>
<h1 id="heading">Monitors: GWMI Wizard</h1>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>">
<p id="status">Request: <%encode(.eventstatus)%></p>
<p id="errortext" class="error"><%encode(.xml.getvalue("event/results/errortext"))%></p>
<p id="failure" class="error"><%encode(.xml.getvalue("wiz/gwmiwiz/eventresults/errortext"))%></p>
<p><a id="back" href="<%v8_gwmiwiz.url%>&amp;step=<%encode(get("prevpage"))%>&amp;event=cancel">Back</a> <a id="again" href="<%v8_gwmiwiz.url%>&amp;step=<%encode(get("currentpage"))%>">Go on</a></p>
</div>
<script>
(function () {
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
})();
</script>
[/event]
