; The mass edit pages of monitors: the filter that picks the monitors (list.monitors) and the grid
; of settings, list columns and tags over them (list.confirm, with "next"). Texts from records, the
; view state and requests pass through encode() (markup) or json_encode() (script strings). The
; grid's script (/js/kxmass.js) posts the changed cells to the page's save and shows its answer.

; monitors/massedit: the quick search over the monitors (filters/quickload), the monitors it found
; and the way on to the grid. Reads the session id, the view state's search and the list store,
; which the page filled with the monitors of the search.
[list.monitors]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%v8_mass.filter%>
<p id="searchname"><%encode(.xml.getvalue("ui/search/name"))%></p>
<table id="masslist" class="list"><thead><tr><th>Monitor</th><th>Type</th><th>Address</th></tr></thead>
<tbody><%.sel.foreach_items("v8_mass.list.pick")%></tbody></table>
<%switch(.sel.length(),"0",v8_mass.list.none,"")%>
<p class="actions"><a id="next" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=massedit&amp;next=true">Edit these monitors</a> <a id="first" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=massedit&amp;first=true">Start over</a> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=massedit&amp;cancel=true">Cancel</a></p>
<script src="/js/kxmass.js"></script>
[/list.monitors]

; No monitor listed (list.monitors, list.tags): before a search or when it found none.
[list.none]
<p class="hint" id="nomonitors">No monitors listed. Type what to find, choose what it is compared with and press Find.</p>
[/list.none]

; One monitor the search found (list.monitors' iteration). Reads the listed monitor.
[list.pick]
<tr class="massrow" data-id="<%encode(.sel.id)%>"><td class="name"><%encode(.sel.nv/ui/name)%></td><td class="type"><%exec(join("text_en.kind.",encode(.sel.typeid)))%></td><td class="addr"><%encode(.sel.nv/addr)%></td></tr>
[/list.pick]

; monitors/massedit with "next": the grid. Each row is a monitor of the search; the script adds a
; column per definition ("x(path)", "p(list column)" or "t(tag name)") and a cell per row in it, and
; posts the cells that changed. Reads the session id and the list store.
[list.confirm]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<table id="massgrid" class="list grid" data-save="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=massedit&amp;ajax=true">
<thead><tr id="colrow"><th>Monitor</th><th>Type</th><th>Result</th></tr></thead>
<tbody><%.sel.foreach_items("v8_mass.list.gridrow")%></tbody></table>
<p id="columns"><label>Column <input type="text" id="newcol" value="" placeholder="x(nv/port), p(name) or t(owner)"></label> <button type="button" id="addcol">Add the column</button></p>
<p class="actions"><button type="button" id="masssave">Save</button> <span id="massresult"></span> <a id="back" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=massedit">Back to the filter</a> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=massedit&amp;cancel=true">Done</a></p>
<pre id="massreply" hidden></pre>
<script src="/js/kxmass.js"></script>
[/list.confirm]

; One row of the grid (list.confirm's iteration). Reads the listed monitor.
[list.gridrow]
<tr class="massrow" data-id="<%encode(.sel.id)%>"><td class="name"><%encode(.sel.nv/ui/name)%></td><td class="type"><%exec(join("text_en.kind.",encode(.sel.typeid)))%></td><td class="result"></td></tr>
[/list.gridrow]

; The quick search over the monitors (filters/quickload) of both mass edit pages; the script comes
; back to the page (.action) after it, its box showing the search made (qfkey, qfby). Reads .action
; and the session id.
[filter]
<form method="post" id="massfilter" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=filters&amp;action=quickload" data-back="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=<%encode(.action)%>">
<label>Find <input type="text" name="qfkey" id="qfkey" value="<%encode(get("qfkey"))%>"></label>
<label>by <select name="by" id="by"><option value="name"<%switch(get("qfby"),"name"," selected","")%>>name</option><option value="tag"<%switch(get("qfby"),"tag"," selected","")%>>tag</option><option value="address"<%switch(get("qfby"),"address"," selected","")%>>address</option><option value="type"<%switch(get("qfby"),"type"," selected","")%>>type</option><option value="device_name"<%switch(get("qfby"),"device_name"," selected","")%>>device name</option><option value="id"<%switch(get("qfby"),"id"," selected","")%>>id</option><option value="status"<%switch(get("qfby"),"status"," selected","")%>>status</option><option value="all"<%switch(get("qfby"),"all"," selected","")%>>all fields</option></select></label>
<button type="submit" id="find">Find</button>
</form>
[/filter]

; monitors/masstags: the monitors of the mass edit filter, the tag names in use on monitors or
; groups, the renaming of a tag on every monitor and the way on to the tag grid. The script
; (/js/kxtags.js) fetches the names from masstags with "tags" and posts the rename with "rename".
; Reads the session id, the view state's search and the list store.
[list.tags]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%v8_mass.filter%>
<p id="searchname"><%encode(.xml.getvalue("ui/search/name"))%></p>
<table id="masslist" class="list"><thead><tr><th>Monitor</th><th>Type</th><th>Address</th></tr></thead>
<tbody><%.sel.foreach_items("v8_mass.list.pick")%></tbody></table>
<%switch(.sel.length(),"0",v8_mass.list.none,"")%>
<div id="tagnames" data-url="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=masstags&amp;tags=true" data-rename="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=masstags&amp;tags=true&amp;rename=true">
<p><label><input type="checkbox" id="grouptags"> Tags of groups</label></p>
<ul id="namelist"></ul>
<p><label>Rename the tag <input type="text" id="renamefrom" value=""></label> <label>to <input type="text" id="renameto" value=""></label> <button type="button" id="rename">Rename on all monitors</button> <span id="renameresult"></span></p>
</div>
<p class="actions"><a id="next" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=masstags&amp;next=true">Tag these monitors</a> <a id="first" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=masstags&amp;first=true">Start over</a> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=masstags&amp;cancel=true">Cancel</a></p>
<script src="/js/kxmass.js"></script>
<script src="/js/kxtags.js"></script>
[/list.tags]
