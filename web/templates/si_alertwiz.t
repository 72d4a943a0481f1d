; The alert wizard (alerts/newwiz): one frame and one part per page; the variable page chooses the
; part. Every page posts its fields as tree paths below "wiz/newalert"; the buttons put page, goto,
; cmd and cancel into the address they post to. Reads page, the session id and the view state's
; "wiz/newalert".
[page]
<%v8.html.header%>
<%v8.html.once%>
<h1 id="heading" data-page="<%encode(get("page"))%>" data-mode="<%encode(.xml.getvalue("wiz/newalert/mode"))%>"><%encode(.title)%></h1>
<form method="post" id="wizard" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=newwiz&amp;page=<%encode(get("page"))%>">
<%switch(get("page"),"0",si_alertwiz.page0,switch(get("page"),"1",si_alertwiz.page1,switch(get("page"),"2",si_alertwiz.page2,si_alertwiz.page3)))%>
<p class="buttons"><button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=newwiz&amp;page=<%encode(get("page"))%>&amp;goto=<%switch(get("page"),"1","0",switch(get("page"),"2","1",switch(get("page"),"3","2",switch(get("page"),"4","3","0"))))%><%si_alertwiz.clearitems%>">Back</button> <button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=newwiz&amp;page=<%encode(get("page"))%>&amp;goto=<%switch(get("page"),"0","1",switch(get("page"),"1","2",switch(get("page"),"2","3","4")))%><%si_alertwiz.clearitems%>">Next</button> <button type="submit" id="create" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=newwiz&amp;page=<%encode(get("page"))%>&amp;cmd=create<%si_alertwiz.clearitems%>">Create</button> <button type="submit" id="cancel" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=newwiz&amp;cancel=true">Cancel</button></p>
</form>
<%v8.html.footer%>
[/page]

; What page 2's buttons add to the address they post to: the items chosen before are cleared (and
; the calling page's listing they came from), so that the boxes posted are the whole choice and an
; item unticked is no longer alerted on.
[clearitems]
<%switch(get("page"),"2","&amp;clearvs=wiz/newalert/items&amp;clearvs=object/listing","")%>
[/clearitems]

; Page 0: create a new alert or add to an existing one.
[page0]
<fieldset id="modes"><legend>What to do</legend>
<label><input type="radio" name="wiz/newalert/mode" id="mode1" value="1" <%switch(.xml.getvalue("wiz/newalert/mode"),"2","","checked")%>> Create a new alert</label>
<label><input type="radio" name="wiz/newalert/mode" id="mode2" value="2" <%switch(.xml.getvalue("wiz/newalert/mode"),"2","checked","")%>> Add to an existing alert</label>
</fieldset>
[/page0]

; Page 1 (new alert): its name, the address of its e-mail action and its switches.
[page1]
<label>Alert name <input type="text" name="wiz/newalert/nv/alertname" id="alertname" value="<%encode(.xml.getvalue("wiz/newalert/nv/alertname"))%>"></label>
<label>E-mail address <input type="text" name="wiz/newalert/nv/email" id="email" value="<%encode(.xml.getvalue("wiz/newalert/nv/email"))%>"></label>
<label>Enabled <select name="wiz/newalert/nv/enabled" id="enabled"><option value="true">yes</option><option value="false" <%selected(.xml.getvalue("wiz/newalert/nv/enabled"),"false")%>>no</option></select></label>
<label>Also send the recovery message <select name="wiz/newalert/content/good/enabled" id="goodenabled"><option value="true">yes</option><option value="false" <%selected(.xml.getvalue("wiz/newalert/content/good/enabled"),"false")%>>no</option></select></label>
[/page1]

; Page 2: the monitors and groups to alert on (ids below "items"): those chosen so far, checked, and
; the walk of the containers (kxmonpick.js) to add more, so that the page never lists the store.
[page2]
<fieldset id="items" data-name="wiz/newalert/items/u" data-type="checkbox"><legend>Monitors and groups</legend>
<%.sel.push()%><%.sel.load_fromvs("groups","/wiz/newalert/items")%><%.sel.foreach_items("si_alertwiz.group")%><%.sel.pop()%><%.sel.push()%><%.sel.load_fromvs("monitors","/wiz/newalert/items")%><%.sel.foreach_items("si_alertwiz.item")%><%.sel.pop()%>
<%.sel.push()%><%.sel.load_fromvs("groups","/wiz/newalert/items")%><%switch(.sel.length(),"0",si_alertwiz.nogroups,"")%><%.sel.pop()%>
</fieldset>
<div class="monpick" data-for="items" data-pick="both" data-sid="<%encode(.vs.id)%>" data-root="<%encode(.root_group_id)%>"></div><script src="/js/kxmonpick.js"></script>
[/page2]

; page2 without a chosen group: the words that nothing is chosen yet when no monitor is either.
[nogroups]
<%.sel.load_fromvs("monitors","/wiz/newalert/items")%><%switch(.sel.length(),"0",si_alertwiz.noitems,"")%>
[/nogroups]

; The words of page2 while nothing is chosen (the walk hides them once an item is added).
[noitems]
<p class="monpick-empty" id="noitems">Nothing is chosen yet: open a group or device below, then choose it or one of its monitors.</p>
[/noitems]

; One chosen monitor of page2, named with its device as the walk names it. Reads the listed record.
[item]
<label class="item"><input type="checkbox" name="wiz/newalert/items/u" value="<%encode(.sel.id)%>" checked> <%encode(.sel.nv/ui/name)%> (<%encode(.sel.mon.parent.name)%>)</label>
[/item]

; One chosen group or device of page2, named with its parent. Reads the listed record.
[group]
<label class="item"><input type="checkbox" name="wiz/newalert/items/u" value="<%encode(.sel.id)%>" checked> <%encode(.sel.nv/ui/name)%><%v8_grp.parent_of%></label>
[/group]

; Page 3: the existing alert to add to (mode 2), or the summary of the new one.
[page3]
<%switch(.xml.getvalue("wiz/newalert/mode"),"2",si_alertwiz.page3.existing,si_alertwiz.page3.new)%>
[/page3]

; Page 3 when adding to an existing alert: the alert to add the items to.
[page3.existing]
<label>Add to the alert <select name="wiz/newalert/profid" id="profid"><option value="">(none)</option><%.sel.push()%><%.sel.load("profiles")%><%.sel.foreach_items("si_alertwiz.profile")%><%.sel.pop()%></select></label>
[/page3.existing]

; Page 3 of a new alert: what will be made.
[page3.new]
<p id="summary" data-name="<%encode(.xml.getvalue("wiz/newalert/nv/alertname"))%>" data-email="<%encode(.xml.getvalue("wiz/newalert/nv/email"))%>">New alert <%encode(.xml.getvalue("wiz/newalert/nv/alertname"))%> to <%encode(.xml.getvalue("wiz/newalert/nv/email"))%></p>
[/page3.new]

; One profile of page3. Reads the listed profile.
[profile]
<option value="<%encode(.sel.id)%>" <%selected(.xml.getvalue("wiz/newalert/profid"),.sel.id)%>><%encode(.sel.nv/ui/name)%></option>
[/profile]
