; The SQL monitor wizard (monitors/sqlwiz) and its query preview (monitors/sqlpreview). Every value
; from the view state or a request passes through encode() (markup); the pages carry no script data.

; The address of the wizard's page with the session (the start of every link and form).
[url]
/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=sqlwiz
[/url]

; A text answer of the wizard (exec): param1 its path below "wiz/sqlwiz", param2 its label.
[f.text]
<p class="setting"><label><span class="label"><%encode(get("param2"))%></span> <input type="text" name="wiz/sqlwiz/<%encode(get("param1"))%>" data-path="<%encode(get("param1"))%>" value="<%encode(.xml.getvalue(join("wiz/sqlwiz/",get("param1"))))%>"></label></p>
[/f.text]

; The heading and the step of every page. Reads labelstep.
[head]
<%v8.wizard.head%>
<p id="step" data-step="<%encode(get("labelstep"))%>">Step <%encode(get("labelstep"))%></p>
[/head]

; The back, next and cancel buttons of a page. Reads prevpage, nextpage and currentpage.
[nav]
<p class="buttons">
<button type="submit" id="back" formaction="<%v8_sqlwiz.url%>&amp;step=<%encode(get("prevpage"))%>">Back</button>
<button type="submit" id="next" formaction="<%v8_sqlwiz.url%>&amp;step=<%encode(get("nextpage"))%>">Next</button>
<a id="cancel" href="<%v8_sqlwiz.url%>&amp;step=<%encode(get("currentpage"))%>&amp;cancel=true">Cancel</a>
</p>
[/nav]

; The form of a page (its body between v8_sqlwiz.form and v8_sqlwiz.end). Reads currentpage.
[form]
<form method="post" id="wizform" action="<%v8_sqlwiz.url%>&amp;step=<%encode(get("currentpage"))%>">
[/form]

; The end of a page's form: the navigation buttons, then the form closes.
[end]
<%v8_sqlwiz.nav%>
</form>
[/end]

; Page 1: the database type. Reads wiz/sqlwiz.
[page1]
<%v8_sqlwiz.head%>
<%v8_sqlwiz.form%>
<p class="setting"><label><span class="label">Database type</span> <select id="dbtype" name="wiz/sqlwiz/nv/dbtype">
<option value="MSSQL" <%selected(.xml.getvalue("wiz/sqlwiz/nv/dbtype"),"MSSQL")%>>Microsoft SQL Server</option>
<option value="MySQL" <%selected(.xml.getvalue("wiz/sqlwiz/nv/dbtype"),"MySQL")%>>MySQL</option>
<option value="PostgreSQL" <%selected(.xml.getvalue("wiz/sqlwiz/nv/dbtype"),"PostgreSQL")%>>PostgreSQL</option>
<option value="Oracle" <%selected(.xml.getvalue("wiz/sqlwiz/nv/dbtype"),"Oracle")%>>Oracle</option>
<option value="IBMDB2" <%selected(.xml.getvalue("wiz/sqlwiz/nv/dbtype"),"IBMDB2")%>>IBM DB2</option>
<option value="Informix" <%selected(.xml.getvalue("wiz/sqlwiz/nv/dbtype"),"Informix")%>>Informix</option>
<option value="Sybase" <%selected(.xml.getvalue("wiz/sqlwiz/nv/dbtype"),"Sybase")%>>Sybase</option>
<option value="other" <%selected(.xml.getvalue("wiz/sqlwiz/nv/dbtype"),"other")%>>Another database</option>
</select></label></p>
<%v8_sqlwiz.end%>
[/page1]

; Page 2: the server. Reads wiz/sqlwiz.
[page2]
<%v8_sqlwiz.head%>
<%v8_sqlwiz.form%>
<%exec("v8_sqlwiz.f.text","server","Server (address[:port])")%>
<%v8_sqlwiz.end%>
[/page2]

; Page 3: the server answered; the login. Reads wiz/sqlwiz.
[page3]
<%v8_sqlwiz.head%>
<%v8_sqlwiz.form%>
<p id="serverok">The server <%encode(.xml.getvalue("wiz/sqlwiz/server"))%> answered.</p>
<p class="setting credential"><label><span class="label">Database credential</span> <select name="wiz/sqlwiz/nv/cred/monitoring" data-path="nv/cred/monitoring" data-credpicker="monitors" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("wiz/sqlwiz/nv/cred/monitoring"))%>" selected><%encode(.xml.getvalue("wiz/sqlwiz/nv/cred/monitoring"))%></option></select><script src="/js/kxcredpick.js"></script></label></p>
<%v8_sqlwiz.end%>
[/page3]

; One database of the listing. Reads the entry's name.
[database]
<li><label><input type="radio" name="wiz/sqlwiz/database" value="<%encode(.xml.getvalue("name"))%>"> <span class="dbname"><%encode(.xml.getvalue("name"))%></span></label></li>
[/database]

; Page 4: the databases. Reads event2/sqlwiz/evts/dbget/results.
[page4]
<%v8_sqlwiz.head%>
<%v8_sqlwiz.form%>
<ul id="databases"><%.xml.foreach_node("v8_sqlwiz.database","event2/sqlwiz/evts/dbget/results/databases","database")%></ul>
<%v8_sqlwiz.end%>
[/page4]

; One table of the listing. Reads the entry's name and schema.
[table]
<li><label><input type="radio" name="wiz/sqlwiz/querytable" value="<%encode(.xml.getvalue("name"))%>"> <span class="tablename"><%encode(.xml.getvalue("name"))%></span> <span class="schema"><%encode(.xml.getvalue("type"))%></span></label></li>
[/table]

; Page 5: the tables. Reads event2/sqlwiz/evts/tableget/results.
[page5]
<%v8_sqlwiz.head%>
<%v8_sqlwiz.form%>
<ul id="tables"><%.xml.foreach_node("v8_sqlwiz.table","event2/sqlwiz/evts/tableget/results/tables","table")%></ul>
<%v8_sqlwiz.end%>
[/page5]

; One column to tick. Reads the column's name and position.
[column]
<li><label><input type="checkbox" name="wiz/sqlwiz/selectedcols/u<%encode(.xml.pos)%>" value="true"> <span class="colname"><%encode(.xml.getvalue("name"))%></span></label></li>
[/column]

; Page 6: the columns of the table, ticked into a statement. Reads event2/sqlwiz/evts/colsget/results.
[page6]
<%v8_sqlwiz.head%>
<%v8_sqlwiz.form%>
<input type="hidden" name="wiz/sqlwiz/basicmode" value="true">
<p id="table">Table <%encode(.xml.getvalue("wiz/sqlwiz/querytable"))%></p>
<ul id="columns"><%.xml.foreach_node("v8_sqlwiz.column","event2/sqlwiz/evts/colsget/results/cols","col")%></ul>
<%v8_sqlwiz.end%>
[/page6]

; One column of the statement's trial. Reads the column's name.
[querycol]
<li class="querycol"><%encode(.xml.getvalue("name"))%></li>
[/querycol]

; Page 7: the statement, its columns and the previews. Reads wiz/sqlwiz and event2/sqlwiz/evts/query.
[page7]
<%v8_sqlwiz.head%>
<%v8_sqlwiz.form%>
<p class="setting"><label><span class="label">Statement</span> <textarea id="sqlquery" name="wiz/sqlwiz/sqlquery" rows="4" cols="60"><%encode(.xml.getvalue("wiz/sqlwiz/sqlquery"))%></textarea></label></p>
<ul id="querycols"><%.xml.foreach_node("v8_sqlwiz.querycol","event2/sqlwiz/evts/query/results/columns","col")%></ul>
<p class="buttons">
<button type="submit" id="preview" name="pending/preview" value="analysis">Preview with the checks</button>
<button type="submit" id="rawpreview" name="pending/preview" value="noanalysis">Preview the rows</button>
</p>
<%v8_sqlwiz.end%>
[/page7]

; Page 8: the checks, the name and the create. Reads wiz/sqlwiz.
[page8]
<%v8_sqlwiz.head%>
<%v8_sqlwiz.form%>
<%exec("v8_sqlwiz.f.text","nv/ui/name","Monitor name")%>
<%exec("v8_sqlwiz.f.text","nv/maxrows","Rows to examine")%>
<p class="setting"><label><span class="label">Check the row count</span> <select id="checkrows" name="wiz/sqlwiz/nv/checkrows"><option value="false" <%selected(.xml.getvalue("wiz/sqlwiz/nv/checkrows"),"false")%>>no</option><option value="true" <%selected(.xml.getvalue("wiz/sqlwiz/nv/checkrows"),"true")%>>yes</option></select></label></p>
<%exec("v8_sqlwiz.f.text","nv/count/mode","Row count comparison")%>
<%exec("v8_sqlwiz.f.text","nv/count/value","Row count")%>
<p class="setting"><label><span class="label">Enabled</span> <select id="enabled" name="wiz/sqlwiz/nv/enabled"><option value="true" <%selected(.xml.getvalue("wiz/sqlwiz/nv/enabled"),"true")%>>yes</option><option value="false" <%selected(.xml.getvalue("wiz/sqlwiz/nv/enabled"),"false")%>>no</option></select></label></p>
<p class="setting"><label><span class="label">Record statistics</span> <select id="statsenabled" name="wiz/sqlwiz/nv/statsenabled"><option value="true" <%selected(.xml.getvalue("wiz/sqlwiz/nv/statsenabled"),"true")%>>yes</option><option value="false" <%selected(.xml.getvalue("wiz/sqlwiz/nv/statsenabled"),"false")%>>no</option></select></label></p>
<p class="buttons">
<button type="submit" id="back" formaction="<%v8_sqlwiz.url%>&amp;step=<%encode(get("prevpage"))%>">Back</button>
<button type="submit" id="create" formaction="<%v8_sqlwiz.url%>&amp;step=<%encode(get("currentpage"))%>&amp;create=true">Create the monitor</button>
<a id="cancel" href="<%v8_sqlwiz.url%>&amp;step=<%encode(get("currentpage"))%>&amp;cancel=true">Cancel</a>
</p>
</form>
[/page8]

; A browse request's wait, or its failure. The page reads itself again while it runs. Reads
; .eventstatus, currentpage, the event's results and the failed request's collected results.
[event]
<%v8.wizard.head%>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>">
<p id="status">Request: <%encode(.eventstatus)%></p>
<p id="errortext" class="error"><%encode(.xml.getvalue("event/results/errortext"))%></p>
<p id="failure" class="error"><%encode(.xml.getvalue("wiz/sqlwiz/eventresults/errortext"))%></p>
<p><a id="back" href="<%v8_sqlwiz.url%>&amp;step=<%encode(get("prevpage"))%>&amp;event=cancel">Back</a> <a id="again" href="<%v8_sqlwiz.url%>&amp;step=<%encode(get("currentpage"))%>">Go on</a></p>
</div>
<script>
(function () {
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
})();
</script>
[/event]

; A column head of the preview.
[preview.col]
<th><%encode(.xml.value)%></th>
[/preview.col]

; A cell of the preview.
[preview.val]
<td><%encode(.xml.value)%></td>
[/preview.val]

; A row of the preview. Reads the row's values.
[preview.row]
<tr class="row"><%.xml.foreach_leaf("v8_sqlwiz.preview.val","","val")%></tr>
[/preview.row]

; The query preview: progress, then the rows or the failure. Reads .eventstatus, currentpage and the
; event's results ("cols", "rows", the value "rows").
[preview.event]
<!DOCTYPE html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><link rel="stylesheet" href="/cfg/css/main.css"><title>Monitors: SQL Preview</title></head>
<body>
<h1 id="heading">Monitors: SQL Preview</h1>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>">
<p id="status">Preview: <%encode(.eventstatus)%></p>
<p id="examined">Rows examined: <%encode(.xml.getvalue("event/results/rows"))%></p>
<p id="errortext" class="error"><%encode(.xml.getvalue("event/results/errortext"))%></p>
<table id="rows" class="list">
<tr><%.xml.foreach_leaf("v8_sqlwiz.preview.col","event/results/cols","col")%></tr>
<%.xml.foreach_node("v8_sqlwiz.preview.row","event/results/rows","row")%>
</table>
<p><a id="back" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=sqlwiz&amp;step=<%encode(get("currentpage"))%>">Back to the wizard</a> <a id="close" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=sqlpreview&amp;cancel=true">Close</a></p>
</div>
<script>
(function () {
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
})();
</script>
</body></html>
[/preview.event]
