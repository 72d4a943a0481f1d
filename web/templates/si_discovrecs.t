; The discovery recommendation settings (site/discovrecs): the monitor kinds and the services
; recommended for a found device. Texts from records and the view state pass through encode().

; The form, as a page or as the add-server wizard's fragment. Reads the view state's "object" and
; whether it is the fragment (.popup).
[form]
<form method="post" id="discovrecs" data-id="<%encode(.xml.getvalue("object/id"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=discovrecs">
<table id="services" class="list"><thead><tr><th>Service</th><th>Handle</th><th>Recommended</th></tr></thead><tbody><%.xml.foreach_node("si_discovrecs.service","object/nv/services")%></tbody></table>
<p class="actions"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=discovrecs&amp;save=true">Save</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=discovrecs&amp;cancel=true">Cancel</a></p>
</form>
[/form]

; One service entry. Reads the entry.
[service]
<tr class="service" data-name="<%encode(.xml.name)%>"><td class="desc"><input type="text" name="object/nv/services/<%encode(.xml.name)%>/desc" value="<%encode(.xml.getvalue("desc"))%>"></td><td><input type="text" name="object/nv/services/<%encode(.xml.name)%>/handle" value="<%encode(.xml.getvalue("handle"))%>"></td><td><select name="object/nv/services/<%encode(.xml.name)%>/recommend"><option value="true" <%selected(.xml.getvalue("recommend"),"true")%>>yes</option><option value="false" <%selected(.xml.getvalue("recommend"),"false")%>>no</option></select></td></tr>
[/service]

; site/discovrecs as a page.
[edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%si_discovrecs.form%>
[/edit]

; The fragment of the add-server wizard.
[sub]
<div id="discovrecs-sub"><%si_discovrecs.form%></div>
[/sub]

; After a save from the wizard's fragment: the wizard reloads its list.
[sub.done]
<div id="discovrecs-done" data-done="true"><script>if (window.parent && window.parent.kx_discovrecs_done) window.parent.kx_discovrecs_done();</script></div>
[/sub.done]
