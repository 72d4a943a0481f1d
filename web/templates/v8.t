; Main pages of the web interface: the frame around every page and the log-on form.
; Lines end with CR LF. Texts from records and requests pass through encode() or json_encode().

[html.header]
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title><%encode(get("page.title"))%></title>
<link rel="stylesheet" href="/cfg/css/main.css">
<link rel="stylesheet" href="/cfg/override.css">
</head>
<body>
<div id="page" data-page="<%encode(get("page"))%>">
[/html.header]

[html.footer]
</div>
</body>
</html>
[/html.footer]

[login_form]
<form method="post" action="/login" class="login">
<input type="hidden" name="redir" value="<%encode(get("redir"))%>">
<label>User name <input type="text" name="user" value="<%encode(get("user"))%>"></label>
<label>Password <input type="password" name="password"></label>
<input type="submit" value="Log on">
</form>
[/login_form]
