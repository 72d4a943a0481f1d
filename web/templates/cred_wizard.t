; The credential wizard (creds/wizard). Texts from the view state and requests pass through encode()
; (markup). Secret boxes are never filled in: what was typed stays in the session only until the
; credential is created.

; The kind choice. Reads nothing but the session id.
[wizard]
<%v8.html.once%>
<h1 id="heading">Credential Wizard</h1>
<ul id="kinds">
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;launch=true&amp;typeid=smtp_relay">Mail server</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;launch=true&amp;typeid=19">FTP site</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;launch=true&amp;typeid=6">Web site</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;launch=true&amp;typeid=207">Database</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;launch=true&amp;typeid=25">RADIUS server</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;launch=true&amp;typeid=encrypt">Encryption</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;launch=true&amp;typeid=nt_control">Windows account</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;launch=true&amp;typeid=33">Another installation</a></li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;launch=true&amp;typeid=snmpv3_cred">SNMPv3 agent</a></li>
</ul>
[/wizard]

; No kind or page fits the request, or the credential could not be created. Reads .typecattitle.
[error]
<%v8.html.once%>
<h1 id="heading">Credential Wizard</h1>
<p class="error" id="error">This step of the wizard is not available<%switch(.typecattitle,"",""," for ")%><%encode(.typecattitle)%>.</p>
<p><a id="restart" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;launch=true">Start again</a></p>
[/error]

; Shown instead of every page over a connection that is neither secure nor from this machine.
; Reads nothing.
[unsecure]
<%v8.html.once%>
<h1 id="heading">Credential Wizard</h1>
<p class="warning" id="unsecure">Credentials can be entered only over HTTPS or on this machine. Nothing was stored.</p>
[/unsecure]

; The credential was created. Reads newcredid, .credidx and the wizard's name.
[created]
<%v8.html.once%>
<h1 id="heading">Credential created</h1>
<p id="created" data-id="<%encode(get("newcredid"))%>" data-credidx="<%encode(.credidx)%>">The credential <span id="newname"><%encode(.xml.getvalue("cred/nv/ui/name"))%></span> was created.</p>
[/created]

; Page 1 of the mail kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[mail_p1]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="mail_p1" data-page="1" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>">
<label>Name <input type="text" id="name" name="cred/nv/ui/name" value="<%encode(.xml.getvalue("cred/nv/ui/name"))%>"></label>
<label>Who may use it <select id="authorized" name="cred/nv/authorized"><option value="owner" <%selected(.xml.getvalue("cred/nv/authorized"),"owner")%>>only me</option><option value="all" <%selected(.xml.getvalue("cred/nv/authorized"),"all")%>>every user</option></select></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/mail_p1]

; Page 2 of the mail kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[mail_p2]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="mail_p2" data-page="2" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>">
<label>Authentication <select id="authtype" name="cred/nv/authtype"><option value="basic" <%selected(.xml.getvalue("cred/nv/authtype"),"basic")%>>clear text</option><option value="digest" <%selected(.xml.getvalue("cred/nv/authtype"),"digest")%>>CRAM-MD5</option><option value="ntlm" <%selected(.xml.getvalue("cred/nv/authtype"),"ntlm")%>>NTLM</option></select></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/mail_p2]

; Page 3 of the mail kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[mail_p3]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="mail_p3" data-page="3" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>">
<label>User name <input type="text" id="secret0" name="cred/nv/secret0" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/mail_p3]

; Page 4 of the mail kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[mail_p4]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="mail_p4" data-page="4" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>">
<label>Password <input type="password" id="secret1" name="cred/nv/secret1" autocomplete="off"></label>
<label>Confirm the password <input type="password" id="confirmpassword" name="cred/nv/confirmpassword" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/mail_p4]

; Page 5 of the mail kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[mail_p5]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="mail_p5" data-page="5" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>">
<p id="summary">Name: <span id="sumname"><%encode(.xml.getvalue("cred/nv/ui/name"))%></span></p>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="done" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>&amp;done=true">Create the credential</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/mail_p5]

; Page 1 of the ftp kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[ftp_p1]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="ftp_p1" data-page="1" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>">
<label>Name <input type="text" id="name" name="cred/nv/ui/name" value="<%encode(.xml.getvalue("cred/nv/ui/name"))%>"></label>
<label>Who may use it <select id="authorized" name="cred/nv/authorized"><option value="owner" <%selected(.xml.getvalue("cred/nv/authorized"),"owner")%>>only me</option><option value="all" <%selected(.xml.getvalue("cred/nv/authorized"),"all")%>>every user</option></select></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/ftp_p1]

; Page 2 of the ftp kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[ftp_p2]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="ftp_p2" data-page="2" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>">
<label>User name <input type="text" id="secret0" name="cred/nv/secret0" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/ftp_p2]

; Page 3 of the ftp kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[ftp_p3]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="ftp_p3" data-page="3" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>">
<label>Password <input type="password" id="secret1" name="cred/nv/secret1" autocomplete="off"></label>
<label>Confirm the password <input type="password" id="confirmpassword" name="cred/nv/confirmpassword" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/ftp_p3]

; Page 4 of the ftp kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[ftp_p4]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="ftp_p4" data-page="4" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>">
<p id="summary">Name: <span id="sumname"><%encode(.xml.getvalue("cred/nv/ui/name"))%></span></p>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="done" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;done=true">Create the credential</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/ftp_p4]

; Page 1 of the http kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[http_p1]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="http_p1" data-page="1" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>">
<label>Name <input type="text" id="name" name="cred/nv/ui/name" value="<%encode(.xml.getvalue("cred/nv/ui/name"))%>"></label>
<label>Who may use it <select id="authorized" name="cred/nv/authorized"><option value="owner" <%selected(.xml.getvalue("cred/nv/authorized"),"owner")%>>only me</option><option value="all" <%selected(.xml.getvalue("cred/nv/authorized"),"all")%>>every user</option></select></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/http_p1]

; Page 2 of the http kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[http_p2]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="http_p2" data-page="2" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>">
<label>Authentication <select id="authtype" name="cred/nv/authtype"><option value="basic" <%selected(.xml.getvalue("cred/nv/authtype"),"basic")%>>Basic</option><option value="NTLM" <%selected(.xml.getvalue("cred/nv/authtype"),"NTLM")%>>NTLM</option><option value="digest" <%selected(.xml.getvalue("cred/nv/authtype"),"digest")%>>Digest</option><option value="force_ssl" <%selected(.xml.getvalue("cred/nv/authtype"),"force_ssl")%>>client certificate over SSL</option></select></label>
<label><input type="checkbox" id="authtype2" name="cred/nv/authtype2" value="allow" <%checked(.xml.getvalue("cred/nv/authtype2"),"allow")%>> also allow SSL</label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/http_p2]

; Page 3 of the http kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[http_p3]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="http_p3" data-page="3" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>">
<label>User name <input type="text" id="secret0" name="cred/nv/secret0" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/http_p3]

; Page 4 of the http kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[http_p4]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="http_p4" data-page="4" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>">
<label>Password <input type="password" id="secret1" name="cred/nv/secret1" autocomplete="off"></label>
<label>Confirm the password <input type="password" id="confirmpassword" name="cred/nv/confirmpassword" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/http_p4]

; Page 5 of the http kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[http_p5]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="http_p5" data-page="5" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>">
<p id="summary">Name: <span id="sumname"><%encode(.xml.getvalue("cred/nv/ui/name"))%></span></p>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="done" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>&amp;done=true">Create the credential</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/http_p5]

; Page 1 of the ADO kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[ADO_p1]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="ADO_p1" data-page="1" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>">
<label>Name <input type="text" id="name" name="cred/nv/ui/name" value="<%encode(.xml.getvalue("cred/nv/ui/name"))%>"></label>
<label>Who may use it <select id="authorized" name="cred/nv/authorized"><option value="owner" <%selected(.xml.getvalue("cred/nv/authorized"),"owner")%>>only me</option><option value="all" <%selected(.xml.getvalue("cred/nv/authorized"),"all")%>>every user</option></select></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/ADO_p1]

; Page 2 of the ADO kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[ADO_p2]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="ADO_p2" data-page="2" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>">
<label>Authentication <select id="authtype" name="cred/nv/authtype"><option value="basic" <%selected(.xml.getvalue("cred/nv/authtype"),"basic")%>>database account</option><option value="windows" <%selected(.xml.getvalue("cred/nv/authtype"),"windows")%>>Windows account</option></select></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/ADO_p2]

; Page 3 of the ADO kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[ADO_p3]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="ADO_p3" data-page="3" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>">
<label>User name <input type="text" id="secret0" name="cred/nv/secret0" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/ADO_p3]

; Page 4 of the ADO kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[ADO_p4]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="ADO_p4" data-page="4" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>">
<label>Account (domain\user or user@domain) <input type="text" id="secret0" name="cred/nv/secret0" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/ADO_p4]

; Page 5 of the ADO kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[ADO_p5]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="ADO_p5" data-page="5" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>">
<label>Password <input type="password" id="secret1" name="cred/nv/secret1" autocomplete="off"></label>
<label>Confirm the password <input type="password" id="confirmpassword" name="cred/nv/confirmpassword" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/ADO_p5]

; Page 6 of the ADO kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[ADO_p6]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="ADO_p6" data-page="6" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=6&amp;credidx=<%encode(.credidx)%>">
<p id="summary">Name: <span id="sumname"><%encode(.xml.getvalue("cred/nv/ui/name"))%></span></p>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=6&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="done" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=6&amp;credidx=<%encode(.credidx)%>&amp;done=true">Create the credential</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/ADO_p6]

; Page 1 of the radius kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[radius_p1]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="radius_p1" data-page="1" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>">
<label>Name <input type="text" id="name" name="cred/nv/ui/name" value="<%encode(.xml.getvalue("cred/nv/ui/name"))%>"></label>
<label>Who may use it <select id="authorized" name="cred/nv/authorized"><option value="owner" <%selected(.xml.getvalue("cred/nv/authorized"),"owner")%>>only me</option><option value="all" <%selected(.xml.getvalue("cred/nv/authorized"),"all")%>>every user</option></select></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/radius_p1]

; Page 2 of the radius kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[radius_p2]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="radius_p2" data-page="2" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>">
<label>User name <input type="text" id="secret0" name="cred/nv/secret0" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/radius_p2]

; Page 3 of the radius kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[radius_p3]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="radius_p3" data-page="3" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>">
<label>Password <input type="password" id="secret1" name="cred/nv/secret1" autocomplete="off"></label>
<label>Confirm the password <input type="password" id="confirmpassword" name="cred/nv/confirmpassword" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/radius_p3]

; Page 4 of the radius kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[radius_p4]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="radius_p4" data-page="4" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>">
<label>Shared secret <input type="password" id="secret2" name="cred/nv/secret2" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/radius_p4]

; Page 5 of the radius kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[radius_p5]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="radius_p5" data-page="5" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>">
<p id="summary">Name: <span id="sumname"><%encode(.xml.getvalue("cred/nv/ui/name"))%></span></p>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="done" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>&amp;done=true">Create the credential</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/radius_p5]

; Page 1 of the encrypt kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[encrypt_p1]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="encrypt_p1" data-page="1" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>">
<label>Name <input type="text" id="name" name="cred/nv/ui/name" value="<%encode(.xml.getvalue("cred/nv/ui/name"))%>"></label>
<label>Who may use it <select id="authorized" name="cred/nv/authorized"><option value="owner" <%selected(.xml.getvalue("cred/nv/authorized"),"owner")%>>only me</option><option value="all" <%selected(.xml.getvalue("cred/nv/authorized"),"all")%>>every user</option></select></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/encrypt_p1]

; Page 2 of the encrypt kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[encrypt_p2]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="encrypt_p2" data-page="2" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>">
<label>Passphrase <input type="password" id="secret1" name="cred/nv/secret1" autocomplete="off"></label>
<label>Confirm the passphrase <input type="password" id="confirmpassword" name="cred/nv/confirmpassword" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/encrypt_p2]

; Page 3 of the encrypt kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[encrypt_p3]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="encrypt_p3" data-page="3" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>">
<p id="summary">Name: <span id="sumname"><%encode(.xml.getvalue("cred/nv/ui/name"))%></span></p>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="done" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;done=true">Create the credential</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/encrypt_p3]

; Page 1 of the NTAccount kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[NTAccount_p1]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="NTAccount_p1" data-page="1" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>">
<label>Name <input type="text" id="name" name="cred/nv/ui/name" value="<%encode(.xml.getvalue("cred/nv/ui/name"))%>"></label>
<label>Who may use it <select id="authorized" name="cred/nv/authorized"><option value="owner" <%selected(.xml.getvalue("cred/nv/authorized"),"owner")%>>only me</option><option value="all" <%selected(.xml.getvalue("cred/nv/authorized"),"all")%>>every user</option></select></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/NTAccount_p1]

; Page 2 of the NTAccount kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[NTAccount_p2]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="NTAccount_p2" data-page="2" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>">
<label>Account (domain\user or user@domain) <input type="text" id="secret0" name="cred/nv/secret0" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/NTAccount_p2]

; Page 3 of the NTAccount kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[NTAccount_p3]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="NTAccount_p3" data-page="3" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>">
<label>Password <input type="password" id="secret1" name="cred/nv/secret1" autocomplete="off"></label>
<label>Confirm the password <input type="password" id="confirmpassword" name="cred/nv/confirmpassword" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/NTAccount_p3]

; Page 4 of the NTAccount kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[NTAccount_p4]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="NTAccount_p4" data-page="4" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>">
<p id="summary">Name: <span id="sumname"><%encode(.xml.getvalue("cred/nv/ui/name"))%></span></p>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="done" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;done=true">Create the credential</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/NTAccount_p4]

; Page 1 of the kestrix kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[kestrix_p1]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="kestrix_p1" data-page="1" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>">
<label>Name <input type="text" id="name" name="cred/nv/ui/name" value="<%encode(.xml.getvalue("cred/nv/ui/name"))%>"></label>
<label>Who may use it <select id="authorized" name="cred/nv/authorized"><option value="owner" <%selected(.xml.getvalue("cred/nv/authorized"),"owner")%>>only me</option><option value="all" <%selected(.xml.getvalue("cred/nv/authorized"),"all")%>>every user</option></select></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/kestrix_p1]

; Page 2 of the kestrix kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[kestrix_p2]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="kestrix_p2" data-page="2" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>">
<label>User name <input type="text" id="secret0" name="cred/nv/secret0" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/kestrix_p2]

; Page 3 of the kestrix kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[kestrix_p3]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="kestrix_p3" data-page="3" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>">
<label>Password <input type="password" id="secret1" name="cred/nv/secret1" autocomplete="off"></label>
<label>Confirm the password <input type="password" id="confirmpassword" name="cred/nv/confirmpassword" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/kestrix_p3]

; Page 4 of the kestrix kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[kestrix_p4]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="kestrix_p4" data-page="4" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>">
<p id="summary">Name: <span id="sumname"><%encode(.xml.getvalue("cred/nv/ui/name"))%></span></p>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="done" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;done=true">Create the credential</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/kestrix_p4]

; Page 1 of the snmpv3 kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[snmpv3_p1]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="snmpv3_p1" data-page="1" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>">
<label>Name <input type="text" id="name" name="cred/nv/ui/name" value="<%encode(.xml.getvalue("cred/nv/ui/name"))%>"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=1&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/snmpv3_p1]

; Page 2 of the snmpv3 kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[snmpv3_p2]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="snmpv3_p2" data-page="2" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>">
<label>SNMPv3 user name <input type="text" id="username" name="cred/nv/snmpv3cred/username" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=2&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/snmpv3_p2]

; Page 3 of the snmpv3 kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[snmpv3_p3]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="snmpv3_p3" data-page="3" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>">
<label>Authentication password <input type="password" id="authpassword" name="cred/nv/snmpv3cred/auth/password" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=3&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/snmpv3_p3]

; Page 4 of the snmpv3 kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[snmpv3_p4]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="snmpv3_p4" data-page="4" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>">
<label>Privacy password <input type="password" id="privpassword" name="cred/nv/snmpv3cred/priv/password" autocomplete="off"></label>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="next" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=4&amp;credidx=<%encode(.credidx)%>&amp;next=true">Next</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/snmpv3_p4]

; Page 5 of the snmpv3 kind. Reads .typeid, .credidx, .typecattitle and the wizard tree.
[snmpv3_p5]
<%v8.html.once%>
<h1 id="heading">Credential Wizard: <%encode(.typecattitle)%></h1>
<form method="post" id="wizard" data-part="snmpv3_p5" data-page="5" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>">
<p id="summary">Name: <span id="sumname"><%encode(.xml.getvalue("cred/nv/ui/name"))%></span></p>
<p class="actions">
<button type="submit" id="back" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>&amp;back=true">Back</button>
<button type="submit" id="done" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;typeid=<%encode(.typeid)%>&amp;page=5&amp;credidx=<%encode(.credidx)%>&amp;done=true">Create the credential</button>
<a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=creds&amp;action=wizard&amp;cancel=true">Cancel</a>
</p>
</form>
[/snmpv3_p5]
