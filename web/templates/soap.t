; The help pages of the two SOAP services: what a browser sees at "/soap/status.asmx" and
; "/soap/config.asmx". Texts from requests pass through encode().

; GET /soap/status.asmx. Reads soaparea, soapversion, soaphost, soapuristem and soaplink.
[kx7Status.get]
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8" /><meta name="viewport" content="width=device-width, initial-scale=1" /><link rel="stylesheet" href="/cfg/css/main.css" />
<title><%encode(get("soaparea"))%> web service</title>
</head>
<body>
<h1 id="soaparea"><%encode(get("soaparea"))%></h1>
<p>The status service tells programs the state of the groups, devices and monitors of this monitoring service over SOAP <%encode(get("soapversion"))%>.</p>
<p>Operations: GetGroups, GetGroup, GetMonitors, GetMonitor.</p>
<p>Service address: <span id="soaphost"><%encode(get("soaphost"))%></span></p>
<p><a href="<%encode(get("soapuristem"))%>?wsdl">Service description (WSDL)</a> | <a href="<%encode(get("soapuristem"))%>?disco">Discovery document</a> | <a href="<%encode(get("soaplink"))%>">Documentation</a></p>
</body>
</html>
[/kx7Status.get]


; GET /soap/config.asmx. Reads soaparea, soapversion, soaphost, soapuristem and soaplink.
[kx7Config.get]
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8" /><meta name="viewport" content="width=device-width, initial-scale=1" /><link rel="stylesheet" href="/cfg/css/main.css" />
<title><%encode(get("soaparea"))%> web service</title>
</head>
<body>
<h1 id="soaparea"><%encode(get("soaparea"))%></h1>
<p>The configuration service lets programs read and change the monitors, groups, alerts, alert profiles, maintenance windows and reports of this monitoring service over SOAP <%encode(get("soapversion"))%>.</p>
<p>Operations</p>
<ul>
<li>Monitors: MonitorList, MonitorListDesc, MonitorView, MonitorAdd, MonitorEdit, MonitorDel.</li>
<li>Groups: GroupList, GroupListDesc, GroupView, GroupAdd, GroupEdit, GroupDel, GroupListMembers, GroupListMembersDesc, GroupAddMembers, GroupDelMembers, GroupListDepends, GroupListDependsDesc, GroupAddDepends, GroupDelDepends.</li>
<li>Alerts: AlertView, AlertAdd, AlertEdit, AlertDel.</li>
<li>Alert profiles: ProfileList, ProfileListDesc, ProfileView, ProfileAdd, ProfileEdit, ProfileDel, ProfileListMembers, ProfileListMembersDesc, ProfileAddMembers, ProfileDelMembers, ProfileListBehalfof, ProfileListBehalfofDesc, ProfileAddBehalfof, ProfileDelBehalfof.</li>
<li>Maintenance windows: MaintenanceList, MaintenanceListDesc, MaintenanceView, MaintenanceAdd, MaintenanceEdit, MaintenanceDel, MaintenanceListMembers, MaintenanceListMembersDesc, MaintenanceAddMembers, MaintenanceDelMembers.</li>
<li>Reports: ReportList, ReportListDesc, ReportView, ReportAdd, ReportEdit, ReportDel, ReportListGroups, ReportListGroupsDesc, ReportAddGroups, ReportDelGroups, ReportListMonitors, ReportListMonitorsDesc, ReportAddMonitors, ReportDelMonitors.</li>
</ul>
<p>Service address: <span id="soaphost"><%encode(get("soaphost"))%></span></p>
<p><a href="<%encode(get("soapuristem"))%>?wsdl">Service description (WSDL)</a> | <a href="<%encode(get("soapuristem"))%>?disco">Discovery document</a> | <a href="<%encode(get("soaplink"))%>">Documentation</a></p>
</body>
</html>
[/kx7Config.get]



; The body of the 401 a browser gets before it has signed in, shown when the password prompt is
; cancelled. Reads soaparea, soapversion, soaphost and soapuristem.
[signin]
<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8" /><meta name="viewport" content="width=device-width, initial-scale=1" /><link rel="stylesheet" href="/cfg/css/main.css" />
<title><%encode(get("soaparea"))%>: SOAP API endpoint</title>
</head>
<body>
<h1 id="soaparea"><%encode(get("soaparea"))%>: SOAP API endpoint</h1>
<p>This address is the SOAP <%encode(get("soapversion"))%> API endpoint <span id="soaphost"><%encode(get("soaphost"))%></span> of this monitoring service, for programs.</p>
<p>It needs the name and password of an account of the monitoring service (HTTP Digest sign-in). Reload the page and sign in to see its operations.</p>
<p>The service description (WSDL) is at <a id="wsdl" href="<%encode(get("soapuristem"))%>?wsdl"><%encode(get("soaphost"))%>?wsdl</a>; it asks for the same name and password.</p>
<p><a href="/">Sign in to the web interface</a></p>
</body>
</html>
[/signin]
