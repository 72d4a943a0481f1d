; The user's own pages. Texts from records, the view state and requests pass through encode().

; self/subpage: the user's numbered sub page. Reads page (the number), id (the request's) and the
; view state's notices.
[subpage]
<%v8.html.once%>
<div id="subpage" data-page="<%encode(get("page"))%>" data-id="<%encode(get("id"))%>">
<h1>Page <%encode(get("page"))%></h1>
</div>
[/subpage]

; notes/list: the shared notes board, newest first. A note posted here lands in the view state as
; "pending/post" (cmd=add); the ticked ones go with cmd=del. Reads the session id and the whiteboard's
; entries (.wb.).
[dashboard.notes]
<%v8.html.once%>
<h1 id="heading">Notes</h1>
<form method="post" id="noteadd" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=list&amp;cmd=add">
<p><label>New note <textarea name="pending/post" id="post" rows="3" cols="60"></textarea></label> <button type="submit" id="postnote">Post</button></p>
</form>
<form method="post" id="notes" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=list&amp;cmd=del">
<table id="noterows" class="list"><thead><tr><th></th><th>Note</th><th>By</th><th>Posted</th><th></th></tr></thead>
<tbody><%.wb.foreach_node("v8_my.dashboard.notes.entry","","entry")%></tbody></table>
<p class="actions"><button type="submit" id="del">Delete the ticked notes</button> <a id="add" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=add">New note</a></p>
</form>
[/dashboard.notes]

; One note of dashboard.notes. Reads the current entry of .wb. and the session id.
[dashboard.notes.entry]
<tr class="note" data-postid="<%encode(.wb.getvalue("postid"))%>" data-userid="<%encode(.wb.getvalue("userid"))%>"><td><input type="checkbox" name="id" value="<%encode(.wb.getvalue("postid"))%>"></td><td class="text" style="white-space: pre-wrap"><%encode(.wb.getvalue("value"))%></td><td class="author"><%encode(.wb.getvalue("name"))%></td><td class="time" data-utc="<%encode(.wb.getvalue("time"))%>"><%encode(date("{year}-{02month}-{02day} {02hour}:{02min}",.wb.getvalue("time")))%></td><td><a class="edit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=edit&amp;id=<%encode(.wb.getvalue("postid"))%>">Edit</a></td></tr>
[/dashboard.notes.entry]

; notes/add and notes/edit: the text of one note. Reads .title, .action, .id (edit), wbvalue (the
; edited note's text) and the session id.
[dashboard.notes.edit]
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="noteform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=<%encode(.action)%><%switch(.action,"edit",v8_my.dashboard.notes.id,"")%>">
<p><label>Note <textarea name="value" id="value" rows="6" cols="60"><%encode(get("wbvalue"))%></textarea></label></p>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=<%encode(.action)%><%switch(.action,"edit",v8_my.dashboard.notes.id,"")%>&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=<%encode(.action)%><%switch(.action,"edit",v8_my.dashboard.notes.id,"")%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=notes&amp;action=<%encode(.action)%><%switch(.action,"edit",v8_my.dashboard.notes.id,"")%>&amp;cancel=true">Cancel</a></p>
</form>
[/dashboard.notes.edit]

; The query part of the edited note's id (dashboard.notes.edit). Reads .id.
[dashboard.notes.id]
&amp;id=<%encode(.id)%>
[/dashboard.notes.id]
