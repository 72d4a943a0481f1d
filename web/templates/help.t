; Help texts shown beside the forms.

; The help index (the web server's own). Reads nothing.
[index]
<p>Choose a topic on the left to read its help.</p>
[/index]

; The getting-started text of the home dashboard's "getstarted" cell. Reads the session id.
[webr.getstarted]
<div class="getstarted">
<ol>
<li><%switch(.self.user.isguest,"true","Discover the devices of your network",switch(accesscheck("devices","12"),"true",help.webr.getstarted.discover,"Discover the devices of your network"))%> or add a device by hand.</li>
<li>Look over the monitors that discovery suggests, and add those you want watched.</li>
<li><%switch(accesscheck("alerts","8"),"true",help.webr.getstarted.alerts,"Set up alerts")%> so that you hear of failures.</li>
<li><%switch(accesscheck("recent","8"),"true",help.webr.getstarted.reports,"Open the reports")%> to see how your servers did.</li>
</ol>
</div>
[/webr.getstarted]

; The steps' links (webr.getstarted), each where the user may follow it. Read the session id.
[webr.getstarted.discover]
<a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover">Discover the devices of your network</a>
[/webr.getstarted.discover]

; One step's link of the getting-started text. Reads the session id.
[webr.getstarted.alerts]
<a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=list">Set up alerts</a>
[/webr.getstarted.alerts]

; One step's link of the getting-started text. Reads the session id.
[webr.getstarted.reports]
<a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=manage">Open the reports</a>
[/webr.getstarted.reports]
