; The configuration start page. Texts from records, the view state and requests pass through encode().

; self/config. Reads id (the request's), the session id and the view state's notices.
[main]
<%v8.html.once%>
<h1 id="config">Configuration</h1>
<ul class="config" data-id="<%encode(get("id"))%>">
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage">Devices and monitors</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=list">Alerts</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=site&amp;action=edit">Site settings</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=yarvel">Community</a></li>
</ul>
[/main]
