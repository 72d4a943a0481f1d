; The round-trip e-mail monitor wizard (monitors/emailtrip). Every value from the view state or a
; request passes through encode() (markup); the pages carry no script data.

; The address of the wizard's page with the session (the start of every link and form).
[url]
/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=monitors&amp;action=emailtrip
[/url]

; A text answer of the wizard (exec): param1 its path below "wiz/emailtrip", param2 its label.
[f.text]
<p class="setting"><label><span class="label"><%encode(get("param2"))%></span> <input type="text" name="wiz/emailtrip/<%encode(get("param1"))%>" data-path="<%encode(get("param1"))%>" value="<%encode(.xml.getvalue(join("wiz/emailtrip/",get("param1"))))%>"></label></p>
[/f.text]

; The buttons of a numbered page (exec): param1 the page, param2 the previous one, param3 the next
; one (empty on the first and the last page).
[nav]
<p class="buttons">
<%switch(get("param2"),"","",v8_emailtrip.nav.back)%>
<%switch(get("param3"),"","",v8_emailtrip.nav.next)%>
<a id="cancel" href="<%v8_emailtrip.url%>&amp;page=<%encode(get("param1"))%>&amp;cancel=true">Cancel</a>
</p>
[/nav]

; The back button. Reads param1 and param2 of nav.
[nav.back]
<button type="submit" id="back" formaction="<%v8_emailtrip.url%>&amp;page=<%encode(get("param1"))%>&amp;navtopage=<%encode(get("param2"))%>">Back</button>
[/nav.back]

; The next button. Reads param1 and param3 of nav.
[nav.next]
<button type="submit" id="next" formaction="<%v8_emailtrip.url%>&amp;page=<%encode(get("param1"))%>&amp;navtopage=<%encode(get("param3"))%>">Next</button>
[/nav.next]

; Page 1: how the message is read back. Reads wiz/emailtrip.
[page1]
<%v8.wizard.head%>
<form method="post" id="wizform" action="<%v8_emailtrip.url%>&amp;page=1">
<p id="addr">Device <%encode(.xml.getvalue("wiz/emailtrip/addr"))%></p>
<p class="setting"><label><span class="label">Read the message back through</span> <select id="connecttype" name="wiz/emailtrip/connecttype">
<option value="POP3" <%selected(.xml.getvalue("wiz/emailtrip/connecttype"),"POP3")%>>POP3</option>
<option value="IMAP4" <%selected(.xml.getvalue("wiz/emailtrip/connecttype"),"IMAP4")%>>IMAP4</option>
<option value="MAPI" <%selected(.xml.getvalue("wiz/emailtrip/connecttype"),"MAPI")%>>MAPI</option>
</select></label></p>
<%exec("v8_emailtrip.nav","1","","2")%>
</form>
[/page1]

; Page 2: the mailbox server and its login. Reads wiz/emailtrip.
[page2]
<%v8.wizard.head%>
<form method="post" id="wizform" action="<%v8_emailtrip.url%>&amp;page=2">
<%exec("v8_emailtrip.f.text","nv/addr","Mailbox server")%>
<%exec("v8_emailtrip.f.text","nv/port","Port")%>
<p class="setting credential"><label><span class="label">Mailbox credential</span> <select name="wiz/emailtrip/nv/cred/monitoring" data-path="nv/cred/monitoring" data-credpicker="monitors" data-sid="<%encode(.vs.id)%>"><option value="<%encode(.xml.getvalue("wiz/emailtrip/nv/cred/monitoring"))%>" selected><%encode(.xml.getvalue("wiz/emailtrip/nv/cred/monitoring"))%></option></select><script src="/js/kxcredpick.js"></script></label></p>
<%exec("v8_emailtrip.nav","2","1","3")%>
</form>
[/page2]

; Page 3: the message's addresses and the wait between looks at the mailbox. Reads wiz/emailtrip.
[page3]
<%v8.wizard.head%>
<form method="post" id="wizform" action="<%v8_emailtrip.url%>&amp;page=3">
<%exec("v8_emailtrip.f.text","nv/emailfrom","Sender address")%>
<%exec("v8_emailtrip.f.text","nv/emailto","Recipient address")%>
<%exec("v8_emailtrip.f.text","nv/msgwait","Wait between looks (seconds)")%>
<%exec("v8_emailtrip.nav","3","2","4")%>
</form>
[/page3]

; Page 4: the monitor's name and switches, the trial and the create. Reads wiz/emailtrip.
[page4]
<%v8.wizard.head%>
<form method="post" id="wizform" action="<%v8_emailtrip.url%>&amp;page=4">
<%exec("v8_emailtrip.f.text","nv/ui/name","Monitor name")%>
<p class="setting"><label><span class="label">Enabled</span> <select id="enabled" name="wiz/emailtrip/enabled"><option value="true" <%selected(.xml.getvalue("wiz/emailtrip/enabled"),"true")%>>yes</option><option value="false" <%selected(.xml.getvalue("wiz/emailtrip/enabled"),"false")%>>no</option></select></label></p>
<p class="setting"><label><span class="label">Record statistics</span> <select id="statsenabled" name="wiz/emailtrip/statsenabled"><option value="true" <%selected(.xml.getvalue("wiz/emailtrip/statsenabled"),"true")%>>yes</option><option value="false" <%selected(.xml.getvalue("wiz/emailtrip/statsenabled"),"false")%>>no</option></select></label></p>
<p class="buttons">
<button type="submit" id="back" formaction="<%v8_emailtrip.url%>&amp;page=4&amp;navtopage=3">Back</button>
<button type="submit" id="testnow" formaction="<%v8_emailtrip.url%>&amp;page=4&amp;event=new">Try the round trip</button>
<button type="submit" id="create" formaction="<%v8_emailtrip.url%>&amp;page=4&amp;cmd=create">Create the monitor</button>
<a id="cancel" href="<%v8_emailtrip.url%>&amp;page=4&amp;cancel=true">Cancel</a>
</p>
</form>
[/page4]

; The trial of the round trip: progress, the time it took or the failure. The page reads itself
; again while the trial runs. Reads .eventstatus and event/results.
[event]
<%v8.wizard.head%>
<div id="event" class="event <%encode(.eventstatus)%>" data-status="<%encode(.eventstatus)%>">
<p id="status">Round trip: <%encode(.eventstatus)%></p>
<p id="elapsed">Seconds: <%encode(.xml.getvalue("event/results/elapsed"))%></p>
<p id="errortext" class="error"><%encode(.xml.getvalue("event/results/errortext"))%></p>
<p><a id="back" href="<%v8_emailtrip.url%>&amp;page=4&amp;event=cancel">Back to the wizard</a></p>
</div>
<script>
(function () {
  if (document.getElementById("event").getAttribute("data-status") === "inprogress")
    setTimeout(function () { location.reload(); }, 1000);
})();
</script>
[/event]
