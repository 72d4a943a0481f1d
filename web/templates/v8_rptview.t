; The report browser of the statistics interface (area "recent" of /stats/cgi): the status page of a
; render, the navigation bar, the parts injected into a rendered report, and the edit and e-mail
; forms. Texts from records, the view state and requests pass through encode() (markup) or
; json_encode() (script strings). Form values post tree paths below "pending" (edit) or
; "wiz/rtempl" (e-mail).

; recent/view while a render is known: the state, reloaded while in progress, first after a quarter
; of a second, then twice as late at each reload up to every two seconds (most renders take well
; under a second); the reload's address counts them ("wait", which the page handler ignores).
; Reads .eventstatus, the session id and "object".
[preview.event]
<div id="rptstatus" data-status="<%encode(.eventstatus)%>" data-id="<%encode(.xml.getvalue("object/id"))%>">
<h1 id="heading"><%encode(switch(.xml.getvalue("object/nv/ui/name"),"",.title,.xml.getvalue("object/nv/ui/name")))%></h1>
<%switch(.eventstatus,"inprogress","<p id=inprogress>The report is being rendered. This page reloads until it is ready.</p>","")%>
<%switch(.eventstatus,"rejected",v8_rptview.preview.failed,"")%>
<%switch(.eventstatus,"completed","<p id=completed class=error>The report was rendered, but it cannot be shown.</p>","")%>
<p class="actions"><a id="rerender" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=view&amp;event=new">Render again</a> <a id="manage" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=manage">Reports</a></p>
</div>
<script>
(function () {
  var s = document.getElementById("rptstatus");
  if (s.getAttribute("data-status") !== "inprogress") return;
  var n = Math.min(3, Number((/[?&]wait=(\d)/.exec(location.search) || [0, 0])[1]));
  setTimeout(function () {
    location.replace("/stats/cgi?sid=<%json_encode(.vs.id)%>&area=recent&action=view&wait=" + (n + 1));
  }, 250 * Math.pow(2, n));
})();
</script>
[/preview.event]

; Why a render failed, from .rptreason (the word of the report link or of the reporting service's
; answer); the service log has the same reason.
[preview.failed]
<div id="rejected" class="error" data-reason="<%encode(.rptreason)%>"><p>The report could not be rendered.</p>
<%switch(.rptreason,"notrunning",v8_rptview.failed.notrunning,"")%>
<%switch(.rptreason,"refused",v8_rptview.failed.refused,"")%>
<%switch(.rptreason,"nokey",v8_rptview.failed.nokey,"")%>
<%switch(.rptreason,"template",v8_rptview.failed.template,"")%>
<%switch(.rptreason,"nodata",v8_rptview.failed.nodata,"")%>
<%switch(.rptreason,"lost",v8_rptview.failed.lost,"")%>
<%switch(.rptreason,"failed",v8_rptview.failed.failed,"")%>
</div>
[/preview.failed]

; The reason "notrunning" (preview.failed): nothing listens on the link's port. Reads nothing.
[failed.notrunning]
<p>The reporting service is not running: nothing answers on the port of the report link. Start the reporting service (KestrixRpt), then render the report again.</p>
[/failed.notrunning]

; The reason "refused" (preview.failed): the peer refused the link or did not prove the key. Reads nothing.
[failed.refused]
<p>The reporting service refused the link, or the service answering on the port of the report link does not hold the link key of this installation (another installation may use the same port). The service log names it.</p>
[/failed.refused]

; The reason "nokey" (preview.failed): the link key cannot be read. Reads nothing.
[failed.nokey]
<p>The link key in the keys folder of this installation cannot be read, so the link to the reporting service cannot be made. The service log says why.</p>
[/failed.nokey]

; The reason "template" (preview.failed): the reporting service could not parse the template. Reads nothing.
[failed.template]
<p>The template of the report is damaged: the reporting service could not read it. Edit the report and save it again.</p>
[/failed.template]

; The reason "nodata" (preview.failed): the reporting service has no monitoring service to read from. Reads nothing.
[failed.nodata]
<p>The reporting service has no link to this monitoring service to read the data of the report through. Render the report again in a minute.</p>
[/failed.nodata]

; The reason "lost" (preview.failed): the link ended during the render. Reads nothing.
[failed.lost]
<p>The link to the reporting service ended while the report was being rendered. Render the report again.</p>
[/failed.lost]

; The reason "failed" (preview.failed): any other failure of the render. Reads nothing.
[failed.failed]
<p>The reporting service failed while rendering the report. Its log (KestrixRpt_log.txt) says why.</p>
[/failed.failed]

; recent/frame of a built-in report without its target: the groups or devices (.pick.) as a tree,
; the report's kind to be chosen, the preselected one checked. Reads the session id.
[pick]
<%push("is.reports","true")%><%v8.html.header%><%pop("is.reports")%>
<div id="rptpick" data-kind="<%encode(.pick.getvalue("kind"))%>" data-id="<%encode(.pick.getvalue("report"))%>">
<h1 id="heading"><%encode(.pick.getvalue("name"))%></h1>
<form method="post" id="pickform" action="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=frame&amp;id=<%encode(.pick.getvalue("report"))%>">
<fieldset id="picktargets" class="picktree"><legend><%switch(.pick.getvalue("kind"),"device","Show the report for the device","Show the report for the group")%></legend>
<%.pick.foreach_node("v8_rptview.pick.node","nodes")%>
</fieldset>
<p class="actions"><button type="submit" id="show">Show the report</button> <a id="manage" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=manage">Reports</a></p>
</form>
</div>
<%v8.html.footer%>
[/pick]

; One group or device of the picker's tree: a choice when the report takes its kind, else the
; heading of the choices below it. Reads the node's values.
[pick.node]
<%switch(.pick.getvalue("pick"),"true",v8_rptview.pick.choice,v8_rptview.pick.heading)%>
[/pick.node]

; A group or device to choose (pick.node). Reads the node's values.
[pick.choice]
<label class="target" style="display:block;padding-left:<%encode(.pick.getvalue("indent"))%>"><input type="radio" name="for" value="<%encode(.pick.getvalue("id"))%>" <%switch(.pick.getvalue("checked"),"true","checked","")%> required> <%encode(.pick.getvalue("name"))%></label>
[/pick.choice]

; A group above the choices (pick.node). Reads the node's values.
[pick.heading]
<div class="targetgroup" style="padding-left:<%encode(.pick.getvalue("indent"))%>"><%encode(.pick.getvalue("name"))%></div>
[/pick.heading]

; recent/view without a render: nothing to show. Reads the session id.
[norender]
<div id="norender">
<h1 id="heading"><%encode(.title)%></h1>
<p>No report is being shown. Choose one from the list of reports.</p>
<p><a id="manage" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=manage">Reports</a></p>
</div>
[/norender]

; recent/nav: the navigation bar of the report in the session: earlier and later periods, a new
; render, the edit and e-mail forms. Reads id and the session id.
[nav]
<%v8.html.header.subwindow%>
<div id="rptnav" class="rptnav" data-id="<%encode(get("id"))%>"><%v8_rptview.nav.links%></div>
<%v8.html.footer.subwindow%>
[/nav]

; The links of the navigation bar (the bar page and the bar injected into a report). Reads the
; session id and whether the account is a guest.
[nav.links]
<a id="prev" target="_top" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=view&amp;event=new&amp;prev=true">&lt; Earlier</a>
<a id="next" target="_top" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=view&amp;event=new&amp;next=true">Later &gt;</a>
<a id="refresh" target="_top" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=view&amp;event=new">Refresh</a>
<a id="edit" target="_top" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=edit">Change</a>
<%switch(.self.user.isguest,"true","",v8_rptview.nav.email)%>
<a id="reports" target="_top" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=manage">Reports</a>
[/nav.links]

; The e-mail link of the bar, for an account that is no guest (a guest may not mail a report).
; Reads the session id.
[nav.email]
<a id="email" target="_top" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=email">E-mail</a>
[/nav.email]

; The head part added to a rendered report: the bar's style, and on a phone-wide screen the
; report's fixed page width let go: the page and its charts take the screen's width, its wide data
; tables scroll inside their own box. Reads nothing.
[inject.head]
<style>.rptnav{font:13px sans-serif;padding:4px 8px;background:#eef;border-bottom:1px solid #99c}.rptnav a{margin-right:12px}@media (max-width:800px){div.kx8rpt{width:auto!important;margin:0.5em 4px}div.kx8rpt>table,div.kx8rpt>table>tbody,div.kx8rpt>table>tbody>tr,div.kx8rpt>table>tbody>tr>td{display:block}div.kx8rpt table,div.kx8rpt div.graph{width:100%!important;box-sizing:border-box}div.kx8rpt img{max-width:100%;height:auto}div.kx8rpt table.tbl{display:block;overflow-x:auto}div.kx8rpt table.tbl>tbody{display:table;width:100%}div.kx8rpt table.tbl th{width:auto!important}}</style>
[/inject.head]

; The body part added to a rendered report: the navigation bar. Reads the session id and the
; request (.txml.), whose reference time it carries.
[inject.body]
<div id="rptnav" class="rptnav" data-utcref="<%encode(.txml.getvalue("@utcref"))%>"><%v8_rptview.nav.links%></div>
[/inject.body]

; recent/edit: the time spans of the report as time-frame texts, and for a quick report its chart
; settings. Reads page, id, year, month, day, hour, minute, the session id and the view state.
[edit]
<%v8.html.header.subwindow%>
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<form method="post" id="rptedit" data-page="<%encode(get("page"))%>" action="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=edit&amp;page=<%encode(get("page"))%>">
<p id="reftime" data-year="<%encode(get("year"))%>" data-month="<%encode(get("month"))%>" data-day="<%encode(get("day"))%>" data-hour="<%encode(get("hour"))%>" data-minute="<%encode(get("minute"))%>">Reference time: <%encode(get("year"))%>/<%encode(get("month"))%>/<%encode(get("day"))%> <%encode(get("hour"))%>:<%encode(get("minute"))%></p>
<table id="timespans" class="list"><tbody><%.xml.foreach_node("v8_rptview.edit.span","object/timespans")%></tbody></table>
<%switch(.xml.getvalue("wiz/rtempl/sel"),"",v8_rptview.edit.quick.none,v8_rptview.edit.quick)%>
<p class="buttons"><button type="submit" id="save" formaction="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=edit&amp;save=true">Show the report</button> <button type="submit" id="cancel" formaction="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=edit&amp;cancel=true">Cancel</button></p>
</form>
<%v8.html.footer.subwindow%>
[/edit]

; One time span of the edit form: its id and a time-frame text. Reads the span's values.
[edit.span]
<tr class="span" data-subid="<%encode(.xml.getvalue("subid"))%>"><td><%encode(switch(.xml.getvalue("name"),"",.xml.getvalue("subid"),.xml.getvalue("name")))%><input type="hidden" name="ts_id" value="<%encode(.xml.getvalue("subid"))%>"></td><td><input type="text" name="ts_string" size="40" value="" placeholder="2024/05/01,10:15:00;-0.01:00:00"></td></tr>
[/edit.span]

; The chart settings of a quick report. Reads "wiz/rtempl".
[edit.quick]
<fieldset id="quick"><legend>Charts</legend>
<label>Period <select name="pending/tf" id="tf"><%v8_rptview.edit.unit.options%></select></label>
<label>Compare with <input type="text" name="pending/vs" id="vs" value="<%encode(.xml.getvalue("wiz/rtempl/vs"))%>"></label>
<label>Legend <select name="pending/align" id="align"><option value="right" <%switch(.xml.getvalue("wiz/rtempl/align"),"right","selected","")%>>right</option><option value="bottom" <%switch(.xml.getvalue("wiz/rtempl/align"),"bottom","selected","")%>>bottom</option></select></label>
<label><input type="checkbox" name="pending/reflow" value="true" id="reflow"> Lay the report out again</label>
</fieldset>
[/edit.quick]

; No chart settings for a stored report.
[edit.quick.none]
[/edit.quick.none]

; The periods of a quick report, the current one selected. Reads "wiz/rtempl/tf".
[edit.unit.options]
<option value="hour" <%switch(.xml.getvalue("wiz/rtempl/tf"),"hour","selected","")%>>hour</option><option value="day" <%switch(.xml.getvalue("wiz/rtempl/tf"),"day","selected","")%>>day</option><option value="week" <%switch(.xml.getvalue("wiz/rtempl/tf"),"week","selected","")%>>week</option><option value="month" <%switch(.xml.getvalue("wiz/rtempl/tf"),"month","selected","")%>>month</option>
[/edit.unit.options]

; The edit form's head part (html.head.token): its small style.
[edit.inc]
<style>#rptedit label{display:block;margin:4px 0}</style>
[/edit.inc]

; recent/email: page 1 the mail settings (one recipient field per address), page 2 the notice that
; the report is on its way. Reads page, the session id and "wiz/rtempl".
[email]
<%v8.html.header.subwindow%>
<%v8.html.once%>
<h1 id="heading"><%encode(.title)%></h1>
<%switch(get("page"),"2",v8_rptview.email.sent,v8_rptview.email.form)%>
<%v8.html.footer.subwindow%>
[/email]

; Page 1 of the e-mail form; the sender is the site's until one is given.
[email.form]
<form method="post" id="rptemail" action="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=email&amp;page=1">
<div id="recipients"><%.xml.foreach_leaf("v8_rptview.email.to","wiz/rtempl","emailto")%><label>To <input type="text" name="wiz/rtempl/emailto" class="emailto" value=""></label></div>
<label>From <input type="text" name="wiz/rtempl/emailfrom" id="emailfrom" value="<%encode(switch(.xml.getvalue("wiz/rtempl/emailfrom"),"",getsiteinfo("emailfrom"),.xml.getvalue("wiz/rtempl/emailfrom")))%>"></label>
<label>Subject <input type="text" name="wiz/rtempl/subject" id="subject" value="<%encode(.xml.getvalue("wiz/rtempl/subject"))%>"></label>
<label>Pictures <select name="wiz/rtempl/imgtype" id="imgtype"><option value="png" <%switch(.xml.getvalue("wiz/rtempl/imgtype"),"png","selected","")%>>PNG</option><option value="jpg" <%switch(.xml.getvalue("wiz/rtempl/imgtype"),"jpg","selected","")%>>JPEG</option></select></label>
<label><input type="checkbox" name="wiz/rtempl/receipt" value="true" id="receipt" <%switch(.xml.getvalue("wiz/rtempl/receipt"),"true","checked","")%>> Send me the transaction log</label>
<p class="buttons"><button type="submit" id="save" formaction="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=email&amp;save=true">Send</button> <a id="cancel" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=email&amp;cancel=true">Cancel</a></p>
</form>
[/email.form]

; One recipient field of the e-mail form. Reads the current value.
[email.to]
<label>To <input type="text" name="wiz/rtempl/emailto" class="emailto" value="<%encode(.xml.value)%>"></label>
[/email.to]

; Page 2 of the e-mail form: what became of the session's last mail ("rptmail"), reloaded while it
; is on its way as the render's state is ("wait" counts the reloads).
[email.sent]
<div id="mailstate" data-state="<%encode(.xml.getvalue("rptmail/state"))%>">
<%switch(.xml.getvalue("rptmail/state"),"sending","<p id=sending>The report is being rendered and handed to the mail server. This page reloads until it is sent.</p>","")%>
<%switch(.xml.getvalue("rptmail/state"),"sent",v8_rptview.email.sent.done,"")%>
<%switch(.xml.getvalue("rptmail/state"),"partial",v8_rptview.email.sent.partial,"")%>
<%switch(.xml.getvalue("rptmail/state"),"failed",v8_rptview.email.sent.failed,"")%>
<%switch(.xml.getvalue("rptmail/state"),"","<p id=nomail>No report has been mailed from this page yet.</p>","")%>
</div>
<p class="actions"><a id="again" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=email&amp;page=1">Mail it again</a> <a id="back" href="/stats/cgi?sid=<%encode(.vs.id)%>&amp;area=recent&amp;action=view">Back to the report</a></p>
<script>
(function () {
  var s = document.getElementById("mailstate");
  if (s.getAttribute("data-state") !== "sending") return;
  var n = Math.min(3, Number((/[?&]wait=(\d)/.exec(location.search) || [0, 0])[1]));
  setTimeout(function () {
    location.replace("/stats/cgi?sid=<%json_encode(.vs.id)%>&area=recent&action=email&page=2&wait=" + (n + 1));
  }, 250 * Math.pow(2, n));
})();
</script>
[/email.sent]

; The mail server took the mail for every recipient. Reads "rptmail".
[email.sent.done]
<p id="sent">The report was sent to <span id="sentto"><%.xml.foreach_leaf("v8_rptview.email.sent.to","rptmail","to")%></span>.</p>
<%switch(.xml.getvalue("rptmail/substituted"),"true",v8_rptview.email.sent.substituted,"")%>
[/email.sent.done]

; Some recipients got the mail, some did not. Reads "rptmail".
[email.sent.partial]
<p id="sent">The report was sent to <span id="sentto"><%.xml.foreach_leaf("v8_rptview.email.sent.to","rptmail","to")%></span>.</p>
<p id="notsent" class="error">It was not sent to everyone: <span id="reason"><%encode(.xml.getvalue("rptmail/reason"))%></span>.</p>
<%switch(.xml.getvalue("rptmail/substituted"),"true",v8_rptview.email.sent.substituted,"")%>
[/email.sent.partial]

; Nobody got the mail. Reads "rptmail".
[email.sent.failed]
<p id="notsent" class="error">The report was not sent: <span id="reason"><%encode(.xml.getvalue("rptmail/reason"))%></span>.</p>
[/email.sent.failed]

; The report could not be rendered, so the mail carried a notice saying so. Reads nothing.
[email.sent.substituted]
<p id="substituted" class="error">The report itself could not be rendered by the reporting service; the mail carries a notice saying so in its place.</p>
[/email.sent.substituted]

; One recipient the mail server took, comma separated. Reads the current value.
[email.sent.to]
<%switch(.xml.pos,"0","",", ")%><%encode(.xml.value)%>
[/email.sent.to]

; The e-mail form's head part (html.head.token): its small style.
[email.inc]
<style>#rptemail label{display:block;margin:4px 0}</style>
[/email.inc]
