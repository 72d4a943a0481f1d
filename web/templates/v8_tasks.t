; The tabbed interface: its root frame and the side menu. Texts from records and requests pass through
; encode() or json_encode().

; self/frame: the tabbed frame. Reads loc (a local path), the session id and the view state's notices.
[frameroot]
<style>#frame{display:flex;gap:1em}#sidemenu{width:12em}#content{flex:1}#tab{width:100%;height:85vh;border:1px solid #ccc}</style>
<div id="frame" class="frame">
<nav id="sidemenu" class="sidemenu">
<%v8_tasks.sidemenu.items%>
</nav>
<main id="content">
<%v8.html.once%>
<iframe id="tab" name="tab" title="page" src="<%switch(get("loc"),"",join("/cfg/cgi?sid=",encode(.vs.id),"&amp;area=self&amp;action=config"),encode(get("loc")))%>"></iframe>
</main>
</div>
<script>var KX = KX || {}; KX.frame = {sid: "<%json_encode(.vs.id)%>", loc: "<%json_encode(get("loc"))%>"};</script>
[/frameroot]

; self/sidemenu. Reads .item and the session id.
[sidemenu.cfg]
<nav id="sidemenu" class="sidemenu" data-item="<%encode(get(".item"))%>">
<%v8_tasks.sidemenu.items%>
</nav>
[/sidemenu.cfg]

; The items of the side menu (frameroot and sidemenu.cfg). Reads the session id.
[sidemenu.items]
<ul class="menu">
<li><a target="tab" id="m-dashboard" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=dashboard&amp;action=view">Dashboard</a></li>
<li><a target="tab" id="m-devices" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=devices&amp;action=manage">Devices</a></li>
<li><a target="tab" id="m-alerts" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=list">Alerts</a></li>
<li><a target="tab" id="m-reports" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=manage">Reports</a></li>
<li><a target="tab" id="m-config" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=config">Configuration</a></li>
<li><a target="tab" id="m-about" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=about">About</a></li>
<li><a id="m-logout" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=self&amp;action=logout">Log out</a></li>
</ul>
[/sidemenu.items]
