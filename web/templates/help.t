; Help texts shown beside the forms.

; The help index (the web server's own). Reads nothing.
[index]
<p>Choose a topic on the left to read its help.</p>
[/index]

; The getting-started text of the home dashboard's "getstarted" cell. Reads the session id.
[webr.getstarted]
<div class="getstarted">
<h3>Getting started</h3>
<ol>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=device&amp;action=discover">Discover the devices of your network</a> or add a device by hand.</li>
<li>Look over the monitors that discovery suggests, and add those you want watched.</li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=list">Set up alerts</a> so that you hear of failures.</li>
<li><a href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=manage">Open the reports</a> to see how your servers did.</li>
</ol>
</div>
[/webr.getstarted]
