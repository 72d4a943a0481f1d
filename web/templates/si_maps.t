; The map editor and viewer of a container and the monitor picker of a link between two groups.
; Texts from records, the view state and requests pass through encode() (markup) or json_encode()
; (script strings).

; maps/edit: the map over its background picture, the picture's upload and removal, and saving the
; layout. Reads .title, id, refused (why an upload was refused), maxupload (the largest request the
; server takes, in bytes), the container record, the session id and the view state's "once".
[edit]
<%v8.html.header%>
<h1 id="heading"><%encode(.title)%>: <%encode(.grp.nv/ui/name)%></h1>
<p id="bgchange" data-change="<%encode(.xml.getvalue("once/mapbgchange"))%>"><%switch(.xml.getvalue("once/mapbgchange"),"saved","The picture was stored.",switch(.xml.getvalue("once/mapbgchange"),"cleared","The picture was removed.",""))%></p>
<p id="bgrefused" class="error" role="alert"><%encode(get("refused"))%></p>
<%si_maps.canvas%>
<form method="post" id="bgform" data-max="<%encode(get("maxupload"))%>" enctype="multipart/form-data" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maps&amp;action=setbg&amp;id=<%encode(get("id"))%>"><label>Background picture (PNG, GIF or JPEG) <input type="file" name="bg" id="bgfile" accept=".png,.gif,.jpg,.jpeg"></label> <button type="submit" id="bgsend">Upload</button></form>
<p class="buttons"><a id="clearbg" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maps&amp;action=clearbg&amp;id=<%encode(get("id"))%>">Remove the picture</a> <button type="button" id="savemap">Save the map</button> <span id="mapstate"></span> <a id="mapview" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maps&amp;action=view&amp;id=<%encode(get("id"))%>">View</a></p>
<script src="/js/kxmaps.js"></script>
<%v8.html.footer%>
[/edit]

; maps/view: the map over its background picture, read only. Reads .title, id, the container
; record and the session id.
[view]
<%v8.html.header%>
<h1 id="heading"><%encode(.title)%>: <%encode(.grp.nv/ui/name)%></h1>
<%si_maps.canvas%>
<script src="/js/kxmaps.js"></script>
<%v8.html.footer%>
[/view]

; The drawing area of both pages: the background and one item per child of the container. Reads
; id, .action, the container's children and the session id.
[canvas]
<div id="map" data-sid="<%encode(.vs.id)%>" data-id="<%encode(get("id"))%>" data-mode="<%encode(.action)%>" style="position:relative;display:inline-block">
<img id="mapbg" alt="background" src="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=maps&amp;action=getbg&amp;id=<%encode(get("id"))%>">
<%.sel.push()%><%.sel.load("groups",get("id"),"col")%><%.sel.foreach_items("si_maps.item")%><%.sel.pop()%>
</div>
<p id="bgsize"></p>
[/canvas]

; One child on the map (canvas' iteration). Reads the listed record.
[item]
<div class="mapitem" data-id="<%encode(.sel.id)%>" style="position:absolute;left:0;top:0;cursor:move"><%push("state.word",switch(.sel.grp.state.word,"",.sel.mon.schedule,.sel.grp.state.word))%><%v8.state.icon%>
<%pop("state.word")%><%encode(.sel.nv/ui/name)%></div>

[/item]

; maps/assign: the picker's state as plain text for the map editor's script. Reads groupa_id,
; groupb_id, groupa, groupb, assign, filter, usename, search and selected.
[assign.monitor]
groupa_id=<%encode(get("groupa_id"))%>
groupb_id=<%encode(get("groupb_id"))%>
groupa=<%encode(get("groupa"))%>
groupb=<%encode(get("groupb"))%>
assign=<%encode(get("assign"))%>
filter=<%encode(get("filter"))%>
usename=<%encode(get("usename"))%>
search=<%encode(get("search"))%>
selected=<%encode(get("selected"))%>
[/assign.monitor]
