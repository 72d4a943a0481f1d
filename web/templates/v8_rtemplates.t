; The report template pages: the template form with its items (add, edit), the item sub-editors, the
; four-page wizard, the template list fragment, the palette list and the icon picker. Texts from
; records, the view state and requests pass through encode() (markup) or json_encode() (script
; strings). Item commands go into the address a button posts to; item settings post tree paths below
; "event/results/obj", template settings below "object".

; rtemplates/add and rtemplates/edit: the main page or, with .subid, the sub-editor of one item.
; Reads .title, .action, .subid, the session id and the view state's "object" and "event".
[add]
<%v8.html.once%>
<%switch(.subid,"",v8_rtemplates.main,v8_rtemplates.sub)%>
[/add]

; The same page on a stored template (its record is the page's record).
[edit]
<%v8.html.once%>
<%switch(.subid,"",v8_rtemplates.main,v8_rtemplates.sub)%>
[/edit]

; The template's main page: name, icon, width and its time spans, data sources and cells.
[main]
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="rtemplate" data-id="<%encode(.xml.getvalue("object/id"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>">
<label>Name <input type="text" name="object/nv/ui/name" id="name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"></label>
<label>Comment <input type="text" name="object/nv/ui/comment" id="comment" value="<%encode(.xml.getvalue("object/nv/ui/comment"))%>"></label>
<label>Icon <input type="text" name="object/nv/ui/iconurl" id="iconurl" value="<%encode(.xml.getvalue("object/nv/ui/iconurl"))%>"></label><%switch(accesscheck("rtemplates","6"),"true",v8_rtemplates.main.picker,"")%>
<label>Width (pixels) <input type="text" name="object/width" id="width" size="5" value="<%encode(.xml.getvalue("object/width"))%>"></label>
<h2>Time spans</h2>
<table id="timespans" class="list"><tbody><%set("untyped","timespan")%><%.xml.foreach_node("v8_rtemplates.main.item","object/timespans")%><%set("untyped","")%></tbody></table>
<p><button type="submit" id="addts" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;addts=true">Add a time span</button> <button type="submit" id="unlinkts" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;unlink=ts">Remove checked</button> <button type="submit" id="clonets" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clone=ts">Copy checked</button></p>
<h2>Data sources</h2>
<table id="datasources" class="list"><tbody><%.xml.foreach_node("v8_rtemplates.main.item","object/datasources")%></tbody></table>
<p><button type="submit" id="addds1" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;addds=one">Add a data source of one item</button> <button type="submit" id="addds" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;addds=many">Add a data source of many</button> <button type="submit" id="unlinkds" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;unlink=ds">Remove checked</button> <button type="submit" id="cloneds" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clone=ds">Copy checked</button></p>
<h2>Cells</h2>
<table id="cells" class="list"><tbody><%.xml.foreach_node("v8_rtemplates.main.item","object/cells")%></tbody></table>
<p><label>Kind of the new cell <select id="celltype"><option value="header">header</option><option value="footer">footer</option><option value="graphone">chart of one statistic</option><option value="graphtwo">chart of two statistics</option><option value="graphbw">bandwidth chart</option><option value="graphmany">chart of many monitors</option><option value="tblone">table of one monitor</option><option value="tblmany">table of many monitors</option><option value="tblevents">event table</option><option value="bars">bars</option><option value="icons">icons</option><option value="builtin_g">built-in group table</option><option value="html">HTML</option><option value="css">style sheet</option></select></label> <button type="submit" id="addcell" data-base="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;addcell=">Add a cell</button> <button type="submit" id="unlinkcell" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;unlink=cell">Remove checked</button> <button type="submit" id="clonecell" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;clone=cell">Copy checked</button></p>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
</form>
<script>
(function () {
  var b = document.getElementById("addcell");
  b.addEventListener("click", function () { b.formAction = b.getAttribute("data-base") + encodeURIComponent(document.getElementById("celltype").value); });
})();
</script>
[/main]

; The icon picker's link, for those who may open it (it adds pictures: add and change).
[main.picker]
 <a id="picker" target="_blank" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=tnpicker">Choose an icon</a>
[/main.picker]

; The kind of a time span, data source, cell or column in words (kindkey, set before, the stored kind;
; "timespan" for the time spans, which store none: untyped, set around their rows).
[kind.name]
<%switch(get("kindkey"),"timespan","Time span",switch(get("kindkey"),"header","Header",switch(get("kindkey"),"footer","Footer",switch(get("kindkey"),"graphone","Chart of one statistic",switch(get("kindkey"),"graphtwo","Chart of two statistics",switch(get("kindkey"),"graphbw","Bandwidth chart",switch(get("kindkey"),"graphmany","Chart of many monitors",switch(get("kindkey"),"tblone","Table of one monitor",switch(get("kindkey"),"tblmany","Table of many monitors",switch(get("kindkey"),"tblevents","Event table",switch(get("kindkey"),"bars","Bars",switch(get("kindkey"),"icons","Icons",switch(get("kindkey"),"builtin_g","Built-in group table",switch(get("kindkey"),"builtin_d","Built-in device chart",switch(get("kindkey"),"builtin_s","System status",switch(get("kindkey"),"html","HTML",switch(get("kindkey"),"css","Style sheet",switch(get("kindkey"),"many","Data source of many items",switch(get("kindkey"),"one","Data source of one item",switch(get("kindkey"),"value","Value",encode(get("kindkey"))))))))))))))))))))))%>
[/kind.name]

; One time span, data source or cell of the main page: its check box, name or type, the link to its
; sub-editor and the moves, which post the form so that what was typed above is kept. Reads the
; node's values, .action, the session id and rtid (the template id). An item not named yet (no name,
; or the placeholder a new time span or data source keeps until named) shows its title or "(no name)".
[main.item]
<tr class="item" data-subid="<%encode(.xml.getvalue("subid"))%>"><td><input type="checkbox" name="id" value="<%encode(.xml.getvalue("subid"))%>"></td><td class="type"><%set("kindkey",switch(.xml.getvalue("type"),"",get("untyped"),.xml.getvalue("type")))%><%set("unnamed",switch(.xml.getvalue("title"),"","(no name)",.xml.getvalue("title")))%><%exec("v8_rtemplates.kind.name")%></td><td><button type="submit" class="name" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(get("rtid"))%>&amp;subid=<%encode(.xml.getvalue("subid"))%>"><%encode(switch(.xml.getvalue("name"),"",get("unnamed"),switch(.xml.getvalue("name"),"$$tmp$$",get("unnamed"),.xml.getvalue("name"))))%></button></td><td><button type="submit" class="up" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(get("rtid"))%>&amp;moveup=<%encode(.xml.getvalue("subid"))%>">up</button> <button type="submit" class="down" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(get("rtid"))%>&amp;movedown=<%encode(.xml.getvalue("subid"))%>">down</button></td></tr>
[/main.item]

; The sub-editor of one item: the form of its kind (a cell's by its type: the settings the report
; draws it with; a data source's with its id lists and the group tree), every other setting of the
; copy under edit ("event/results/obj"; its sub-id is the heading's), a field to add one, and for a table cell its columns. Reads
; .subid, .action, the session id and the view state.
[sub]
<h1 id="heading">Edit <%switch(.xml.getvalue("event/results/subkind"),"col","column",switch(.xml.getvalue("event/results/subkind"),"ds","data source",switch(.xml.getvalue("event/results/subkind"),"ts","time span",encode(.xml.getvalue("event/results/subkind")))))%> <%encode(.subid)%></h1>
<form method="post" id="subeditor" data-kind="<%encode(.xml.getvalue("event/results/subkind"))%>" data-ptype="<%encode(.xml.getvalue("event/results/ptype"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>">
<%set("typed","|subid|dirty|")%><%switch(.xml.getvalue("event/results/subkind"),"cell",v8_rtemplates.sub.cell,switch(.xml.getvalue("event/results/subkind"),"col",v8_rtemplates.sub.colfields,switch(.xml.getvalue("event/results/subkind"),"ds",v8_rtemplates.sub.ds,switch(.xml.getvalue("event/results/subkind"),"ts",v8_rtemplates.sub.ts,""))))%>
<table id="settings" class="list"><tbody><%.xml.foreach_leaf("v8_rtemplates.sub.setting","event/results/obj")%></tbody></table>
<p id="newsetting"><label>New setting <input type="text" id="newname"></label> <label>value <input type="text" id="newvalue"></label></p>
<%switch(.xml.exist("event/results/obj/cols"),"true",v8_rtemplates.sub.cols,switch(.xml.getvalue("event/results/obj/type"),"tblone",v8_rtemplates.sub.cols,switch(.xml.getvalue("event/results/obj/type"),"tblmany",v8_rtemplates.sub.cols,"")))%>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>&amp;save=true">Done</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>&amp;cancel=true">Cancel</a></p>
</form>
<script>
(function () {
  // A new setting is posted under its own name once one is given.
  var form = document.getElementById("subeditor");
  form.addEventListener("submit", function () {
    var n = document.getElementById("newname"), v = document.getElementById("newvalue");
    if (/^[A-Za-z0-9_]+$/.test(n.value)) v.name = "event/results/obj/" + n.value;
  });
})();
</script>
[/sub]

; One setting of the item under edit that its own form (above) does not show; "content" (markup or
; style sheet text) in a text box. Reads "typed", the names the form showed.
[sub.setting]
<%switch(wildmat(get("typed"),join("*|",.xml.name,"|*")),"true","",v8_rtemplates.sub.setting.row)%>
[/sub.setting]

; The row of one setting outside the item's own form. Reads the current value.
[sub.setting.row]
<tr class="setting" data-name="<%encode(.xml.name)%>"><td><label for="set-<%encode(.xml.name)%>"><%encode(.xml.name)%></label></td><td><%switch(.xml.name,"content",v8_rtemplates.sub.textbox,switch(.xml.name,"subid",v8_rtemplates.sub.fixed,switch(.xml.name,"dirty",v8_rtemplates.sub.fixed,v8_rtemplates.sub.line)))%></td></tr>
[/sub.setting.row]

; The settings a cell of the copy's type is drawn with, each a row below (exec). Every field named
; here joins "typed", so that the list of other settings leaves it out. A type without a form of
; its own (an unknown one) shows none.
[sub.cell]
<h2 id="cellsettings">Settings of the cell: <%set("kindkey",.xml.getvalue("event/results/obj/type"))%><%exec("v8_rtemplates.kind.name")%></h2>
<table id="fields" class="list" data-type="<%encode(.xml.getvalue("event/results/obj/type"))%>"><tbody><%exec(join("v8_rtemplates.sub.cell.",encode(.xml.getvalue("event/results/obj/type"))))%></tbody></table>
<h2>Other settings</h2>
[/sub.cell]

; What every chart cell reads: titles and their switches, time span, data source, statistic, line
; mode and size.
[sub.cell.chart]
<%exec("v8_rtemplates.sub.f.line","title","Title")%><%exec("v8_rtemplates.sub.f.line","subtitle1","First subtitle")%><%exec("v8_rtemplates.sub.f.line","subtitle2","Second subtitle")%><%exec("v8_rtemplates.sub.f.flag","hidetitlebar","Hide the title bar")%><%exec("v8_rtemplates.sub.f.flag","hidesubtitle1","Hide the first subtitle")%><%exec("v8_rtemplates.sub.f.flag","hidesubtitle2","Hide the second subtitle")%><%exec("v8_rtemplates.sub.f.flag","hideavgs","Hide the averages")%><%exec("v8_rtemplates.sub.f.ts","timespan","Time span")%><%exec("v8_rtemplates.sub.f.ds","datasource","Data source")%><%exec("v8_rtemplates.sub.f.line","dataspec","Statistic")%><%exec("v8_rtemplates.sub.f.linemode","linemode","Drawn as")%><%exec("v8_rtemplates.sub.f.line","height","Height (pixels)")%><%exec("v8_rtemplates.sub.f.flag","hardwidth","Own width")%><%exec("v8_rtemplates.sub.f.line","width","Width (pixels)")%>
[/sub.cell.chart]

; What every table-like cell reads: titles and their switches, and the data source.
[sub.cell.table]
<%exec("v8_rtemplates.sub.f.line","title","Title")%><%exec("v8_rtemplates.sub.f.line","subtitle1","First subtitle")%><%exec("v8_rtemplates.sub.f.line","subtitle2","Second subtitle")%><%exec("v8_rtemplates.sub.f.flag","hidetitlebar","Hide the title bar")%><%exec("v8_rtemplates.sub.f.flag","hidesubtitle1","Hide the first subtitle")%><%exec("v8_rtemplates.sub.f.flag","hidesubtitle2","Hide the second subtitle")%><%exec("v8_rtemplates.sub.f.ds","datasource","Data source")%>
[/sub.cell.table]

; How many monitors a list shows and its order.
[sub.cell.topsort]
<%exec("v8_rtemplates.sub.f.line","top","Monitors shown")%><%exec("v8_rtemplates.sub.f.flag","sortasc","Lowest first")%>
[/sub.cell.topsort]

; The label and scale switches of the many-monitor chart and the bars.
[sub.cell.scales]
<%exec("v8_rtemplates.sub.f.line","lblformat","Row label")%><%exec("v8_rtemplates.sub.f.flag","shownostat","Show monitors without statistics")%><%exec("v8_rtemplates.sub.f.flag","samescale","One scale")%><%exec("v8_rtemplates.sub.f.flag","sameunit","One unit")%>
[/sub.cell.scales]

; The one-statistic chart.
[sub.cell.graphone]
<%v8_rtemplates.sub.cell.chart%>
[/sub.cell.graphone]

; The two charts side by side: the right one's statistic, time span, line mode, and the left width.
[sub.cell.graphtwo]
<%v8_rtemplates.sub.cell.chart%><%exec("v8_rtemplates.sub.f.line","dataspec2","Right statistic")%><%exec("v8_rtemplates.sub.f.ts","timespan2","Right time span")%><%exec("v8_rtemplates.sub.f.linemode","linemode2","Right drawn as")%><%exec("v8_rtemplates.sub.f.line","leftwidth","Left chart width (pixels)")%>
[/sub.cell.graphtwo]

; The bandwidth chart: its second and third statistic and how each is drawn.
[sub.cell.graphbw]
<%v8_rtemplates.sub.cell.chart%><%exec("v8_rtemplates.sub.f.line","dataspec2","Second statistic")%><%exec("v8_rtemplates.sub.f.linemode","linemode2","Second drawn as")%><%exec("v8_rtemplates.sub.f.line","dataspec3","Third statistic")%><%exec("v8_rtemplates.sub.f.linemode","linemode3","Third drawn as")%>
[/sub.cell.graphbw]

; The chart of many monitors: the average column, how many and in which order, labels and scales.
[sub.cell.graphmany]
<%v8_rtemplates.sub.cell.chart%><%exec("v8_rtemplates.sub.f.line","avgwidth","Average column width (pixels)")%><%v8_rtemplates.sub.cell.topsort%><%v8_rtemplates.sub.cell.scales%>
[/sub.cell.graphmany]

; The built-in device chart: how many monitors.
[sub.cell.builtin_d]
<%v8_rtemplates.sub.cell.chart%><%exec("v8_rtemplates.sub.f.line","top","Monitors shown")%>
[/sub.cell.builtin_d]

; The table of one monitor (its columns below).
[sub.cell.tblone]
<%v8_rtemplates.sub.cell.table%><%exec("v8_rtemplates.sub.f.ts","timespan","Time span")%>
[/sub.cell.tblone]

; The table of many monitors: how many, in which order, sorted by which column (its columns below).
[sub.cell.tblmany]
<%v8_rtemplates.sub.cell.table%><%exec("v8_rtemplates.sub.f.ts","timespan","Time span")%><%v8_rtemplates.sub.cell.topsort%><%exec("v8_rtemplates.sub.f.line","sortcol","Sorted by the column of sub-id")%>
[/sub.cell.tblmany]

; The event table.
[sub.cell.tblevents]
<%v8_rtemplates.sub.cell.table%><%exec("v8_rtemplates.sub.f.ts","timespan","Time span")%>
[/sub.cell.tblevents]

; The percentage bars: the statistic, how many and in which order, labels and scales.
[sub.cell.bars]
<%v8_rtemplates.sub.cell.table%><%exec("v8_rtemplates.sub.f.ts","timespan","Time span")%><%exec("v8_rtemplates.sub.f.line","dataspec","Statistic")%><%v8_rtemplates.sub.cell.topsort%><%v8_rtemplates.sub.cell.scales%>
[/sub.cell.bars]

; The resource icons: grouping and the kinds of pictures drawn.
[sub.cell.icons]
<%v8_rtemplates.sub.cell.table%><%exec("v8_rtemplates.sub.f.ts","timespan","Time span")%><%exec("v8_rtemplates.sub.f.groupby","groupby","Grouped by")%><%exec("v8_rtemplates.sub.f.flag","groupbreak","Group headings on their own line")%><%exec("v8_rtemplates.sub.f.flag","want_200","Pictures of kind 200")%><%exec("v8_rtemplates.sub.f.flag","want_35","Pictures of kind 35")%><%exec("v8_rtemplates.sub.f.flag","want_36","Pictures of kind 36")%><%exec("v8_rtemplates.sub.f.flag","want_37","Pictures of kind 37")%><%exec("v8_rtemplates.sub.f.flag","want_38","Pictures of kind 38")%><%exec("v8_rtemplates.sub.f.flag","want_39","Pictures of kind 39")%><%exec("v8_rtemplates.sub.f.flag","want_40","Pictures of kind 40")%>
[/sub.cell.icons]

; The built-in group table: the statistic and the order.
[sub.cell.builtin_g]
<%v8_rtemplates.sub.cell.table%><%exec("v8_rtemplates.sub.f.ts","timespan","Time span")%><%exec("v8_rtemplates.sub.f.line","dataspec","Statistic")%><%exec("v8_rtemplates.sub.f.flag","sortasc","Lowest first")%>
[/sub.cell.builtin_g]

; The header: time span and data source of its title, the rule, the logo, title and subtitle.
[sub.cell.header]
<%exec("v8_rtemplates.sub.f.ts","timespan","Time span")%><%exec("v8_rtemplates.sub.f.ds","datasource","Data source")%><%exec("v8_rtemplates.sub.f.flag","dobreak","A rule before the heading")%><%exec("v8_rtemplates.sub.f.line","imgurl","Logo address")%><%exec("v8_rtemplates.sub.f.line","title","Title")%><%exec("v8_rtemplates.sub.f.line","subtitle1","Subtitle")%>
[/sub.cell.header]

; The footer line (a title template).
[sub.cell.footer]
<%exec("v8_rtemplates.sub.f.line","content","Footer line")%>
[/sub.cell.footer]

; Markup written as it stands, in the body or the head.
[sub.cell.html]
<%exec("v8_rtemplates.sub.f.text","content","Markup")%><%exec("v8_rtemplates.sub.f.flag","inheader","In the page head")%>
[/sub.cell.html]

; Style rules written as they stand.
[sub.cell.css]
<%exec("v8_rtemplates.sub.f.text","content","Style rules")%>
[/sub.cell.css]

; A column's own settings (its cell's type is ptype).
[sub.colfields]
<h2 id="colsettings">Settings of the column</h2>
<table id="fields" class="list" data-type="col"><tbody><%exec("v8_rtemplates.sub.f.line","name","Heading")%><%exec("v8_rtemplates.sub.f.line","type","Shows (value, weight, prop, ...)")%><%exec("v8_rtemplates.sub.f.line","width","Width (em, or *)")%><%exec("v8_rtemplates.sub.f.align","align","Aligned")%><%exec("v8_rtemplates.sub.f.ts","timespan","Time span")%><%exec("v8_rtemplates.sub.f.line","dataspec","Statistic")%><%exec("v8_rtemplates.sub.f.line","prop","Property")%></tbody></table>
<h2>Other settings</h2>
[/sub.colfields]

; A data source: its name and kind, and its four id lists, each with the ids checked for removal
; (unlink with the list's colid); the group tree adds a group to the chosen list, the monitor field
; a monitor.
[sub.ds]
<h2 id="dssettings">Settings of the data source</h2>
<table id="fields" class="list" data-type="ds"><tbody><%exec("v8_rtemplates.sub.f.line","name","Name")%><%exec("v8_rtemplates.sub.f.dstype","type","Kind")%></tbody></table>
<%exec("v8_rtemplates.sub.ds.list","grps","0","Groups")%><%exec("v8_rtemplates.sub.ds.list","depends","1","Groups whose dependencies count")%><%exec("v8_rtemplates.sub.ds.list","members","2","Groups whose members count")%><%exec("v8_rtemplates.sub.ds.list","monitors","3","Monitors")%>
<div id="picker"><label>Add a group picked in the tree to <select id="pickto"><option value="grps">Groups</option><option value="depends">dependencies</option><option value="members">members</option></select></label><div id="tree-data" data-sid="<%encode(.vs.id)%>"></div></div>
<p><label>Add a monitor <select id="addmonitor"><option value="">(none)</option></select></label></p>
<div class="monpick" data-for="addmonitor" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div><script src="/js/kxmonpick.js"></script>
<script src="/js/kxtree.js"></script>
<script>
// A node picked in the tree joins the chosen list once; its id is the last of the node's id path.
function group_onclick(node) {
  var id = String(node.id).split(".").pop();
  if (/^[0-9]+$/.test(id)) kxAddToList(document.getElementById("pickto").value, id, node.lbl);
}
function kxAddToList(list, id, name) {
  var rows = document.querySelector("#list-" + list + " tbody");
  if (rows.querySelector("tr[data-id='" + id + "']")) return;
  var tr = document.createElement("tr"), cell = document.createElement("td"), input = document.createElement("input");
  tr.className = "added";
  tr.setAttribute("data-id", id);
  input.type = "hidden";
  input.name = "event/results/obj/" + list + "/item";
  input.value = id;
  cell.textContent = name;
  cell.appendChild(input);
  tr.appendChild(document.createElement("td"));
  tr.appendChild(cell);
  rows.appendChild(tr);
}
(function () {
  KX.treeSid = document.getElementById("tree-data").getAttribute("data-sid");
  kxTreeLoad(KX.treeSid, "");
  document.getElementById("subeditor").addEventListener("submit", function () {
    var monitor = document.getElementById("addmonitor");
    if (/^[0-9]+$/.test(monitor.value)) kxAddToList("monitors", monitor.value, monitor.options[monitor.selectedIndex].text);
  });
})();
</script>
<h2>Other settings</h2>
[/sub.ds]

; A time span: its name, the unit whose start it is counted from, and per unit how far its start
; lies from there and how long it lasts (the "direction", "move" and "include" elements the report
; reads). The older range settings, which the template took over into those when it was loaded,
; are not shown again.
[sub.ts]
<%set("typed",join(get("typed"),"forward|rangestart|rangelength|granularity|tz|"))%><h2 id="tssettings">Settings of the time span</h2>
<table id="fields" class="list" data-type="ts"><tbody><%exec("v8_rtemplates.sub.f.line","name","Name")%><%exec("v8_rtemplates.sub.f.line","desc","Description")%><%exec("v8_rtemplates.sub.f.anchor","anchor","Counted from the start of the current")%><%v8_rtemplates.sub.ts.tz%></tbody></table>
<table id="tsunits" class="list"><thead><tr><th>Unit</th><th>Start lies</th><th>by</th><th>Lasts</th></tr></thead><tbody><%exec("v8_rtemplates.sub.ts.unit","months","Months")%><%exec("v8_rtemplates.sub.ts.unit","days","Days")%><%exec("v8_rtemplates.sub.ts.unit","hours","Hours")%><%exec("v8_rtemplates.sub.ts.unit","minutes","Minutes")%><%exec("v8_rtemplates.sub.ts.unit","seconds","Seconds")%></tbody></table>
<h2>Other settings</h2>
[/sub.ts]

; The zone a time span's days and hours are counted in, by its place and offset; the choice posts the
; zone's id as spans keep it. A zone id that names no zone (or "-1", no zone matched the server's)
; counts as the server's zone and stays as stored until another is chosen; a span without one (or
; with an empty one) is counted in the server's zone and keeps it so.
[sub.ts.tz]
<tr class="field" data-name="tz"><td><label for="set-tz">Time zone</label></td><td><%switch(.xml.getvalue("event/results/obj/tz"),"",v8_rtemplates.sub.ts.tz.server,v8_rtemplates.sub.ts.tz.choice)%></td></tr>
[/sub.ts.tz]

; The choice of sub.ts.tz. Reads the span's "tz".
[sub.ts.tz.choice]
<select id="set-tz" name="event/results/obj/tz"><%switch(wildmat(tzopts(.xml.getvalue("event/results/obj/tz")),"* selected>*"),"true","",v8_rtemplates.sub.ts.tz.kept)%><%tzopts(.xml.getvalue("event/results/obj/tz"))%></select>
[/sub.ts.tz.choice]

; The stored zone id that names no zone (sub.ts.tz.choice). Reads the span's "tz".
[sub.ts.tz.kept]
<option value="<%encode(.xml.getvalue("event/results/obj/tz"))%>" selected>This server's time zone</option>
[/sub.ts.tz.kept]

; A span without a zone (sub.ts.tz).
[sub.ts.tz.server]
<span id="set-tz">This server's time zone</span>
[/sub.ts.tz.server]

; One unit of a time span (exec): param1 the unit's name in the span's elements, param2 its word.
[sub.ts.unit]
<%set("current",.xml.getvalue(join("event/results/obj/direction/",get("param1"))))%><tr class="unit" data-unit="<%encode(get("param1"))%>"><td><%encode(get("param2"))%></td><td><select id="ts-direction-<%encode(get("param1"))%>" name="event/results/obj/direction/<%encode(get("param1"))%>" aria-label="<%encode(get("param2"))%>: the start lies"><option value="backward" <%selected(get("current"),"backward")%>>back</option><option value="forward" <%selected(get("current"),"forward")%>>ahead</option></select></td><td><input type="number" min="0" step="1" id="ts-move-<%encode(get("param1"))%>" name="event/results/obj/move/<%encode(get("param1"))%>" value="<%encode(.xml.getvalue(join("event/results/obj/move/",get("param1"))))%>" aria-label="<%encode(get("param2"))%> the start lies back or ahead"></td><td><input type="number" min="0" step="1" id="ts-include-<%encode(get("param1"))%>" name="event/results/obj/include/<%encode(get("param1"))%>" value="<%encode(.xml.getvalue(join("event/results/obj/include/",get("param1"))))%>" aria-label="<%encode(get("param2"))%> the span lasts"></td></tr>
[/sub.ts.unit]

; The unit a time span's start is counted from.
[sub.f.anchor]
<%set("typed",join(get("typed"),get("param1"),"|"))%><%set("current",.xml.getvalue(join("event/results/obj/",get("param1"))))%><tr class="field" data-name="<%encode(get("param1"))%>"><td><label for="set-<%encode(get("param1"))%>"><%encode(get("param2"))%></label></td><td><select id="set-<%encode(get("param1"))%>" name="event/results/obj/<%encode(get("param1"))%>"><option value="" <%selected(get("current"),"")%>>(now, not rounded)</option><option value="minute" <%selected(get("current"),"minute")%>>minute</option><option value="hour" <%selected(get("current"),"hour")%>>hour</option><option value="day" <%selected(get("current"),"day")%>>day</option><option value="week" <%selected(get("current"),"week")%>>week</option><option value="month" <%selected(get("current"),"month")%>>month</option><option value="year" <%selected(get("current"),"year")%>>year</option></select></td></tr>
[/sub.f.anchor]

; One id list of a data source (exec): param1 its element, param2 its colid, param3 its heading.
; Its ids with the names of the records that exist.
[sub.ds.list]
<%set("typed",join(get("typed"),get("param1"),"|"))%><h3><%encode(get("param3"))%></h3>
<table id="list-<%encode(get("param1"))%>" class="list" data-colid="<%encode(get("param2"))%>"><tbody><%.xml.foreach_leaf("v8_rtemplates.sub.ds.item",join("event/results/obj/",get("param1")))%></tbody></table>
<p><button type="submit" class="unlinklist" id="unlink-<%encode(get("param1"))%>" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>&amp;unlink=true&amp;colid=<%encode(get("param2"))%>">Remove checked</button></p>
[/sub.ds.list]

; One id of a list. Reads the current value.
[sub.ds.item]
<tr class="member" data-id="<%encode(.xml.value)%>"><td><input type="checkbox" name="id" value="<%encode(.xml.value)%>"></td><td><%encode(.xml.value)%></td></tr>
[/sub.ds.item]

; The field rows (exec): param1 the setting's name, param2 its label. Each reads the copy's value
; and adds the name to "typed".
[sub.f.line]
<%set("typed",join(get("typed"),get("param1"),"|"))%><tr class="field" data-name="<%encode(get("param1"))%>"><td><label for="set-<%encode(get("param1"))%>"><%encode(get("param2"))%></label></td><td><input type="text" id="set-<%encode(get("param1"))%>" name="event/results/obj/<%encode(get("param1"))%>" value="<%encode(.xml.getvalue(join("event/results/obj/",get("param1"))))%>"></td></tr>
[/sub.f.line]

; A text box (markup, style rules).
[sub.f.text]
<%set("typed",join(get("typed"),get("param1"),"|"))%><tr class="field" data-name="<%encode(get("param1"))%>"><td><label for="set-<%encode(get("param1"))%>"><%encode(get("param2"))%></label></td><td><textarea id="set-<%encode(get("param1"))%>" name="event/results/obj/<%encode(get("param1"))%>" rows="8" cols="80"><%encode(.xml.getvalue(join("event/results/obj/",get("param1"))))%></textarea></td></tr>
[/sub.f.text]

; A switch: unset keeps the cell's default.
[sub.f.flag]
<%set("typed",join(get("typed"),get("param1"),"|"))%><%set("current",.xml.getvalue(join("event/results/obj/",get("param1"))))%><tr class="field" data-name="<%encode(get("param1"))%>"><td><label for="set-<%encode(get("param1"))%>"><%encode(get("param2"))%></label></td><td><select id="set-<%encode(get("param1"))%>" name="event/results/obj/<%encode(get("param1"))%>"><option value="" <%selected(get("current"),"")%>>(default)</option><option value="true" <%selected(get("current"),"true")%>>yes</option><option value="false" <%selected(get("current"),"false")%>>no</option></select></td></tr>
[/sub.f.flag]

; The choices of fixed words; unset keeps the default.
[sub.f.linemode]
<%set("typed",join(get("typed"),get("param1"),"|"))%><%set("current",.xml.getvalue(join("event/results/obj/",get("param1"))))%><tr class="field" data-name="<%encode(get("param1"))%>"><td><label for="set-<%encode(get("param1"))%>"><%encode(get("param2"))%></label></td><td><select id="set-<%encode(get("param1"))%>" name="event/results/obj/<%encode(get("param1"))%>"><option value="" <%selected(get("current"),"")%>>(default)</option><option value="area" <%selected(get("current"),"area")%>>areas</option><option value="line" <%selected(get("current"),"line")%>>lines</option><option value="bar" <%selected(get("current"),"bar")%>>bars</option></select></td></tr>
[/sub.f.linemode]

; The alignment of a column.
[sub.f.align]
<%set("typed",join(get("typed"),get("param1"),"|"))%><%set("current",.xml.getvalue(join("event/results/obj/",get("param1"))))%><tr class="field" data-name="<%encode(get("param1"))%>"><td><label for="set-<%encode(get("param1"))%>"><%encode(get("param2"))%></label></td><td><select id="set-<%encode(get("param1"))%>" name="event/results/obj/<%encode(get("param1"))%>"><option value="" <%selected(get("current"),"")%>>(default)</option><option value="left" <%selected(get("current"),"left")%>>left</option><option value="center" <%selected(get("current"),"center")%>>centred</option><option value="right" <%selected(get("current"),"right")%>>right</option></select></td></tr>
[/sub.f.align]

; How the icon cell groups its pictures.
[sub.f.groupby]
<%set("typed",join(get("typed"),get("param1"),"|"))%><%set("current",.xml.getvalue(join("event/results/obj/",get("param1"))))%><tr class="field" data-name="<%encode(get("param1"))%>"><td><label for="set-<%encode(get("param1"))%>"><%encode(get("param2"))%></label></td><td><select id="set-<%encode(get("param1"))%>" name="event/results/obj/<%encode(get("param1"))%>"><option value="server" <%selected(get("current"),"server")%>>server</option><option value="kind" <%selected(get("current"),"kind")%>>resource kind</option></select></td></tr>
[/sub.f.groupby]

; A data source of one item or of many.
[sub.f.dstype]
<%set("typed",join(get("typed"),get("param1"),"|"))%><%set("current",.xml.getvalue(join("event/results/obj/",get("param1"))))%><tr class="field" data-name="<%encode(get("param1"))%>"><td><label for="set-<%encode(get("param1"))%>"><%encode(get("param2"))%></label></td><td><select id="set-<%encode(get("param1"))%>" name="event/results/obj/<%encode(get("param1"))%>"><option value="one" <%selected(get("current"),"one")%>>one item</option><option value="many" <%selected(get("current"),"many")%>>many</option></select></td></tr>
[/sub.f.dstype]

; A time span of the template, by its sub-id; none keeps the report's first.
[sub.f.ts]
<%set("typed",join(get("typed"),get("param1"),"|"))%><%set("current",.xml.getvalue(join("event/results/obj/",get("param1"))))%><tr class="field" data-name="<%encode(get("param1"))%>"><td><label for="set-<%encode(get("param1"))%>"><%encode(get("param2"))%></label></td><td><select id="set-<%encode(get("param1"))%>" name="event/results/obj/<%encode(get("param1"))%>"><option value="" <%selected(get("current"),"")%>>(the report's first)</option><%.xml.foreach_node("v8_rtemplates.sub.f.option","object/timespans")%></select></td></tr>
[/sub.f.ts]

; A data source of the template, by its sub-id; none keeps the report's first.
[sub.f.ds]
<%set("typed",join(get("typed"),get("param1"),"|"))%><%set("current",.xml.getvalue(join("event/results/obj/",get("param1"))))%><tr class="field" data-name="<%encode(get("param1"))%>"><td><label for="set-<%encode(get("param1"))%>"><%encode(get("param2"))%></label></td><td><select id="set-<%encode(get("param1"))%>" name="event/results/obj/<%encode(get("param1"))%>"><option value="" <%selected(get("current"),"")%>>(the report's first)</option><%.xml.foreach_node("v8_rtemplates.sub.f.option","object/datasources")%></select></td></tr>
[/sub.f.ds]

; One time span or data source to choose. Reads the node's values and current.
[sub.f.option]
<option value="<%encode(.xml.getvalue("subid"))%>" <%selected(get("current"),.xml.getvalue("subid"))%>><%encode(switch(.xml.getvalue("name"),"",.xml.getvalue("subid"),.xml.getvalue("name")))%></option>
[/sub.f.option]

; A one-line setting. Reads the current value.
[sub.line]
<input type="text" id="set-<%encode(.xml.name)%>" name="event/results/obj/<%encode(.xml.name)%>" value="<%encode(.xml.value)%>">
[/sub.line]

; A setting the editor keeps (shown, not posted). Reads the current value.
[sub.fixed]
<span class="fixed"><%encode(.xml.value)%></span>
[/sub.fixed]

; A text setting. Reads the current value.
[sub.textbox]
<textarea id="set-content" name="event/results/obj/content" rows="8" cols="80"><%encode(.xml.value)%></textarea>
[/sub.textbox]

; The columns of a table cell under edit, with their commands. Reads the view state and .subid.
[sub.cols]
<h2>Columns</h2>
<table id="cols" class="list"><tbody><%.xml.foreach_node("v8_rtemplates.sub.col","event/results/obj/cols")%></tbody></table>
<p><button type="submit" id="addcol" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>&amp;addcol=col">Add a column</button> <button type="submit" id="unlinkcol" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>&amp;unlink=col">Remove checked</button> <button type="submit" id="clonecol" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;subid=<%encode(.subid)%>&amp;clone=col">Copy checked</button></p>
[/sub.cols]

; One column of the cell under edit: check box, name, the link to its own editor (the cell is
; committed first) and the moves. Reads the node's values, .subid and rtid (the template id).
[sub.col]
<tr class="col" data-subid="<%encode(.xml.getvalue("subid"))%>"><td><input type="checkbox" name="id" value="<%encode(.xml.getvalue("subid"))%>"></td><td class="type"><%set("kindkey",.xml.getvalue("type"))%><%exec("v8_rtemplates.kind.name")%></td><td><button type="submit" class="open" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(get("rtid"))%>&amp;subid=<%encode(.subid)%>&amp;apply=true&amp;moveto=<%encode(.xml.getvalue("subid"))%>"><%encode(switch(.xml.getvalue("name"),"","(column)",.xml.getvalue("name")))%></button></td><td><a class="up" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(get("rtid"))%>&amp;subid=<%encode(.subid)%>&amp;moveup=<%encode(.xml.getvalue("subid"))%>">up</a> <a class="down" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=<%encode(.action)%>&amp;id=<%encode(get("rtid"))%>&amp;subid=<%encode(.subid)%>&amp;movedown=<%encode(.xml.getvalue("subid"))%>">down</a></td></tr>
[/sub.col]

; rtemplates/addwiz: the wizard's page of the variable "page" (1 kind and time frame, 2 monitors or
; group, 3 statistics, 4 the layout written). Reads page, the session id and "wiz/rtempl".
[wiz]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%>, page <%encode(get("page"))%> of 4</h1>
<form method="post" id="wizard" data-page="<%encode(get("page"))%>" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=addwiz&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;page=<%encode(get("page"))%>">
<%switch(get("page"),"1",v8_rtemplates.wiz.page1,switch(get("page"),"2",v8_rtemplates.wiz.page2,switch(get("page"),"3",v8_rtemplates.wiz.page3,v8_rtemplates.wiz.page4)))%>
<p class="buttons"><%switch(get("page"),"1","",v8_rtemplates.wiz.back)%> <%switch(get("page"),"4","",v8_rtemplates.wiz.next)%> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=addwiz&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;cancel=true">Cancel</a></p>
</form>
[/wiz]

; The wizard's back button: the lists of the page are posted afresh. Reads page, page.prev and the
; object's id.
[wiz.back]
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=addwiz&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;page=<%encode(get("page.prev"))%><%switch(get("page"),"2","&amp;clearvs=wiz/rtempl/monitors&amp;clearvs=wiz/rtempl/grps",switch(get("page"),"3","&amp;clearvs=wiz/rtempl/data",""))%>">Back</button>
[/wiz.back]

; The wizard's next button, as the back button. Reads page, page.next and the object's id.
[wiz.next]
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=addwiz&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;page=<%encode(get("page.next"))%><%switch(get("page"),"2","&amp;clearvs=wiz/rtempl/monitors&amp;clearvs=wiz/rtempl/grps",switch(get("page"),"3","&amp;clearvs=wiz/rtempl/data",""))%>">Next</button>
[/wiz.next]

; Page 1: what the report is about and its time frame.
[wiz.page1]
<label>Report on <select name="wiz/rtempl/sel" id="sel"><option value="single" <%selected(.xml.getvalue("wiz/rtempl/sel"),"single")%>>one monitor</option><option value="many" <%selected(.xml.getvalue("wiz/rtempl/sel"),"many")%>>several monitors</option><option value="grp" <%selected(.xml.getvalue("wiz/rtempl/sel"),"grp")%>>a group or device</option></select></label>
<label>Time frame <select name="wiz/rtempl/tf" id="tf"><option value="hour" <%selected(.xml.getvalue("wiz/rtempl/tf"),"hour")%>>hour</option><option value="day" <%selected(.xml.getvalue("wiz/rtempl/tf"),"day")%>>day</option><option value="week" <%selected(.xml.getvalue("wiz/rtempl/tf"),"week")%>>week</option><option value="month" <%selected(.xml.getvalue("wiz/rtempl/tf"),"month")%>>month</option></select></label>
<label>Compared with <select name="wiz/rtempl/vs" id="vs"><option value="" <%selected(.xml.getvalue("wiz/rtempl/vs"),"")%>>nothing</option><option value="day" <%selected(.xml.getvalue("wiz/rtempl/vs"),"day")%>>the day</option><option value="week" <%selected(.xml.getvalue("wiz/rtempl/vs"),"week")%>>the week</option><option value="month" <%selected(.xml.getvalue("wiz/rtempl/vs"),"month")%>>the month</option><option value="3month" <%selected(.xml.getvalue("wiz/rtempl/vs"),"3month")%>>three months</option></select></label>
<label>Charts as <select name="wiz/rtempl/linemode" id="linemode"><option value="area" <%selected(.xml.getvalue("wiz/rtempl/linemode"),"area")%>>areas</option><option value="line" <%selected(.xml.getvalue("wiz/rtempl/linemode"),"line")%>>lines</option></select></label>
[/wiz.page1]

; Page 2: the monitors (one or several) or the group: those chosen so far, checked, and the walk of
; the containers (kxmonpick.js) to choose more, so that the page never lists the store. Going on asks
; page 3 to find the statistics of the choice, so that it opens with them.
[wiz.page2]
<input type="hidden" name="wiz/rtempl/refreshsupported" value="true">
<%switch(.xml.getvalue("wiz/rtempl/sel"),"grp",v8_rtemplates.wiz.groups,v8_rtemplates.wiz.monitors)%>
<script src="/js/kxmonpick.js"></script>
[/wiz.page2]

; The monitors chosen (page 2): a report on one monitor keeps only one, so that choice offers radio
; buttons. Reads "wiz/rtempl/monitors" and "wiz/rtempl/sel".
[wiz.monitors]
<div id="pickmonitors" data-name="wiz/rtempl/monitors/item" data-type="<%switch(.xml.getvalue("wiz/rtempl/sel"),"many","checkbox","radio")%>"><%.sel.push()%><%.sel.load_fromvs("monitors","/wiz/rtempl/monitors")%><%.sel.foreach_items("v8_rtemplates.wiz.monitor")%><%.sel.pop()%></div>
<div class="monpick" data-for="pickmonitors" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div>
[/wiz.monitors]

; One chosen monitor of page 2, named with its device ("device: monitor"). Reads the listed record
; and "wiz/rtempl/sel".
[wiz.monitor]
<label class="item"><input type="<%switch(.xml.getvalue("wiz/rtempl/sel"),"many","checkbox","radio")%>" name="wiz/rtempl/monitors/item" value="<%encode(.sel.id)%>" checked> <%encode(.sel.mon.parent.name)%>: <%encode(.sel.nv/ui/name)%></label>
[/wiz.monitor]

; The group chosen (page 2), as the monitors. Reads "wiz/rtempl/grps".
[wiz.groups]
<div id="pickgroups" data-name="wiz/rtempl/grps/item" data-type="radio"><%.sel.push()%><%.sel.load_fromvs("groups","/wiz/rtempl/grps")%><%.sel.foreach_items("v8_rtemplates.wiz.group")%><%.sel.pop()%></div>
<div class="monpick" data-for="pickgroups" data-pick="containers" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div>
[/wiz.groups]

; One chosen group of page 2. Reads the listed record.
[wiz.group]
<label class="item"><input type="radio" name="wiz/rtempl/grps/item" value="<%encode(.sel.id)%>" checked> <%encode(.sel.nv/ui/name)%></label>
[/wiz.group]

; Page 3: the statistics the selection records, checked as preselected in "data".
[wiz.page3]
<div id="supported" data-count="<%encode(.xml.leafs("wiz/rtempl/supported"))%>"><%.xml.foreach_leaf("v8_rtemplates.wiz.kind","wiz/rtempl/supported")%></div>
<p><button type="submit" id="refresh" name="wiz/rtempl/refreshsupported" value="true">Find the statistics</button></p>
[/wiz.page3]

; One statistic kind of page 3. Reads the current value's name and "wiz/rtempl/data".
[wiz.kind]
<label class="kind"><input type="checkbox" name="wiz/rtempl/data/<%encode(.xml.name)%>" value="true" <%switch(.xml.exist("/wiz/rtempl/data",.xml.name,"true"),"true","checked","")%>> <%exec("v8_rtemplates.stat.label",encode(.xml.name))%></label>
[/wiz.kind]

; The label of a statistic kind (exec): param1 the kind's key; a key without a label shows as it is.
[stat.label]
<%switch(get("param1"),"rtt","Response time",switch(get("param1"),"avail","Availability",switch(get("param1"),"uptime","Time up",switch(get("param1"),"downtime","Time down",switch(get("param1"),"icon","State icon",switch(get("param1"),"result","Result",switch(get("param1"),"ping","Ping time",switch(get("param1"),"cpuload","Processor load",switch(get("param1"),"memavail","Memory available",switch(get("param1"),"memavail_p","Memory available (%)",switch(get("param1"),"memused","Memory used",switch(get("param1"),"memused_p","Memory used (%)",switch(get("param1"),"memsize","Memory size",switch(get("param1"),"driveavail","Drive space available",switch(get("param1"),"driveavail_p","Drive space available (%)",switch(get("param1"),"driveused","Drive space used",switch(get("param1"),"driveused_p","Drive space used (%)",switch(get("param1"),"drivesize","Drive size",switch(get("param1"),"humidity","Humidity",switch(get("param1"),"temp","Temperature",switch(get("param1"),"bw_ttl","Bandwidth, total",switch(get("param1"),"bw_in","Bandwidth in",switch(get("param1"),"bw_out","Bandwidth out",switch(get("param1"),"bat_p","Battery charge (%)",switch(get("param1"),"xfer_speed","Transfer speed",switch(get("param1"),"filesize","File size",switch(get("param1"),"snmp_generic","SNMP value",switch(get("param1"),"snmp_delta","SNMP delta",switch(get("param1"),"dbrows","Database rows",switch(get("param1"),"cpunoload","Processor idle",switch(get("param1"),"bw_in_agg","Bandwidth in (volume)",switch(get("param1"),"bw_out_agg","Bandwidth out (volume)",switch(get("param1"),"bw_ttl_agg","Bandwidth, total (volume)",switch(get("param1"),"thold_diskreads","Disk read bytes per second",switch(get("param1"),"thold_diskwrites","Disk write bytes per second",switch(get("param1"),"thold_pagereads","Pages per second",switch(get("param1"),"thold_pagewrites","Page file used (%)",switch(get("param1"),"thold_procq","Process queue length",switch(get("param1"),"thold_conswitch","Context switches",switch(get("param1"),"thold_numprocess","Number of processes",switch(get("param1"),"thold_sql_memory","SQL: minimum SQL memory (KB)",switch(get("param1"),"thold_sql_cachehit","SQL: cache hit ratio (%)",switch(get("param1"),"thold_sql_pagereads","SQL: page reads per second",switch(get("param1"),"thold_sql_pagewrites","SQL: page writes per second",switch(get("param1"),"thold_sql_lazywrites","SQL: lazy writes per second",switch(get("param1"),"thold_sql_pagelife","SQL: page life expectancy (s)",switch(get("param1"),"thold_sql_lockwaits","SQL: lock waits per second",switch(get("param1"),"thold_sql_locktime","SQL: average lock wait (ms)",switch(get("param1"),"thold_sql_usercon","SQL: user connections",switch(get("param1"),"thold_sql_logins","SQL: logins per second",encode(get("param1"))))))))))))))))))))))))))))))))))))))))))))))))))))%>
[/stat.label]

; Page 4: the layout is written; the template is saved or edited further on the add page. A layout
; without cells says what is missing, as a template saved so shows nothing.
[wiz.page4]
<%switch(.xml.nodes("object/cells"),"0",v8_rtemplates.wiz.page4.empty,"")%>
<p id="done" data-cells="<%encode(.xml.nodes("object/cells"))%>">The layout has <%encode(.xml.nodes("object/cells"))%> cell(s) and <%encode(.xml.nodes("object/datasources"))%> data source(s).</p>
<label>Name <input type="text" name="object/nv/ui/name" id="name" value="<%encode(.xml.getvalue("object/nv/ui/name"))%>"></label>
<p><button type="submit" id="finish" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=add&amp;id=<%encode(.xml.getvalue("object/id"))%>&amp;save=true">Save the template</button> <a id="editfurther" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=add&amp;id=<%encode(.xml.getvalue("object/id"))%>">Edit the items</a></p>
[/wiz.page4]

; The notice of page 4 when the layout has no cell. Reads nothing.
[wiz.page4.empty]
<p id="nothingchosen" class="error" role="alert">Nothing was chosen to report on, so the report would show nothing. Go Back to choose a monitor, group or device and its statistics.</p>
[/wiz.page4.empty]

; The wizard's head part (html.head.token): its small style.
[wiz.inc]
<style>#wizard label{display:block;margin:4px 0}</style>
[/wiz.inc]

; rtemplates/sublist: the templates the user may see, as rows. Reads the list store and the session id.
[list.sub]
<table id="templates" class="list"><tbody><%.sel.sort("nv/ui/name, nv/ui/comment, id")%><%.sel.foreach_items("v8_rtemplates.list.row")%></tbody></table>
[/list.sub]

; One template of a list: check box, icon, name (to the report), its description (which tells the
; device and group forms of one report apart), edit link. Reads the listed record.
[list.row]
<tr class="template" data-id="<%encode(.sel.id)%>" data-type="<%encode(.sel.typeid)%>"><td><%switch(accesscheck("rtemplates","7"),"true",v8_rtemplates.list.pick,switch(accesscheck("rtemplates","16"),"true",v8_rtemplates.list.pick,""))%></td><td><img class="icon" alt="" src="/rpticons/<%encode(switch(.sel.nv/ui/iconurl,"","rpt4.png",.sel.nv/ui/iconurl))%>"></td><td><a class="name" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=frame&amp;id=<%encode(.sel.id)%>"><%switch(.sel.nv/ui/name,"","(no name)",encode(.sel.nv/ui/name))%></a></td><td class="comment"><%encode(.sel.nv/ui/comment)%></td><td><%switch(accesscheck("rtemplates","3"),"true",v8_rtemplates.list.edit,"")%></td></tr>
[/list.row]

; The edit link of a listed template (list.row, with the right to change templates). Reads the
; listed record and the session id.
[list.edit]
<a class="edit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=edit&amp;id=<%encode(.sel.id)%>">Edit</a>
[/list.edit]

; recent/pals: the reporting service's chart palettes (.qxml. over its "pals"). Reads selected.
[list.sub.pals]
<ul id="pals" data-selected="<%encode(get("selected"))%>"><%.qxml.foreach_node("v8_rtemplates.list.pal")%></ul>
[/list.sub.pals]

; One palette. Reads the node's values.
[list.pal]
<li class="pal" data-id="<%encode(.qxml.getvalue("id"))%>"><%encode(.qxml.getvalue("desc"))%></li>
[/list.pal]

; rtemplates/tnpicker: the icon pictures and the upload form. Reads .imglist., imgname and
; uploadsuccess.
[tnpicker]
<%v8_rtemplates.tnpicker.page%>
[/tnpicker]

; The picker after a failed upload. Reads uploaderror and the same as tnpicker.
[tnpicker.uploaderror]
<p class="error" id="uploaderror">The picture was not stored (<%encode(get("uploaderror"))%>).</p>
<%v8_rtemplates.tnpicker.page%>
[/tnpicker.uploaderror]

; The picker's body. Reads .imglist., imgname, uploadsuccess and the session id.
[tnpicker.page]
<!DOCTYPE html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><link rel="stylesheet" href="/cfg/css/main.css"><title><%encode(.title)%></title></head><body data-help="<%encode(get("hhint"))%>">
<h1>Icons</h1>
<p id="uploaded" data-ok="<%encode(get("uploadsuccess"))%>"><%encode(get("imgname"))%></p>
<ul id="icons"><%.imglist.foreach_leaf("v8_rtemplates.tnpicker.icon")%></ul>
<form method="post" enctype="multipart/form-data" id="upload" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=tnpicker&amp;cmd=upload">
<input type="file" name="picture" id="picture"> <label><input type="checkbox" name="ui/upload/overwrite" value="true" id="overwrite"> replace a picture of the same name</label> <button type="submit" id="send">Upload</button>
</form>
</body></html>
[/tnpicker.page]

; One picture of the picker. Reads the current value.
[tnpicker.icon]
<li class="icon" data-name="<%encode(.imglist.value)%>"><img alt="" src="/rpticons/<%encode(.imglist.value)%>"> <span class="name"><%encode(.imglist.value)%></span> <a class="delete" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=rtemplates&amp;action=tnpicker&amp;delete=<%encode(.imglist.value)%>">delete</a></li>
[/tnpicker.icon]

; The box of one template of list.row, for a user who may clone or delete. Reads the listed record.
[list.pick]
<input type="checkbox" name="id" value="<%encode(.sel.id)%>">
[/list.pick]
