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
<p>Service address: <span id="soaphost"><%encode(get("soaphost"))%></span></p>
<p><a href="<%encode(get("soapuristem"))%>?wsdl">Service description (WSDL)</a> | <a href="<%encode(get("soapuristem"))%>?disco">Discovery document</a> | <a href="<%encode(get("soaplink"))%>">Documentation</a></p>
</body>
</html>
[/kx7Config.get]

