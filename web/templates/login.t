; The pages that end a login: "redir" leads to the first page of the new session, "challenge" to
; the location a challenge link opened a session for. Texts from requests pass through encode() or
; json_encode().

; The end of a login (session_login): leads to the first page of the new session. Reads .uristem,
; .area, .action and the session id.
[redir]
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><link rel="stylesheet" href="/cfg/css/main.css">
<title>Logging in</title>
<meta http-equiv="refresh" content="0; url=<%encode(join(.uristem,"sid=",.vs.id,"&area=",.area,"&action=",.action))%>">
</head>
<body>
<p id="redir">Logged in. <a href="<%encode(join(.uristem,"sid=",.vs.id,"&area=",.area,"&action=",.action))%>">Continue</a></p>
</body>
</html>
[/redir]

; The end of a challenge link's login: leads to the location the link opened a session for.
; Reads newloc.
[challenge]
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><link rel="stylesheet" href="/cfg/css/main.css">
<title>Opening a session</title>
<meta http-equiv="refresh" content="0; url=<%encode(get("newloc"))%>">
</head>
<body>
<p id="challenge"><a href="<%encode(get("newloc"))%>">Continue</a></p>
<script>location.replace("<%json_encode(get("newloc"))%>");</script>
</body>
</html>
[/challenge]

; The signed-out page (self/logout). Reads the named templates, "signedoutwhy" (why the sign-out came)
; and "notstored" (what was not stored).
[logout]
<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><link rel="stylesheet" href="/cfg/css/main.css">
<title>Signed out</title>
</head>
<body class="notice-page">
<main class="notice">
<h1 id="loggedout">Signed out</h1>
<%switch(get("signedoutwhy"),"","",login.logout_why)%>
<p>You are signed out. <a id="login" href="/login_form.htm">Sign in again</a></p>
<%switch(get("notstored"),"","",login.logout_notstored)%>
</main>
</body>

</html>
[/logout]

; Why the sign-out came when the user did not ask for it (the signed-out page's "signedoutwhy").
[logout_why]
<p id="signedoutwhy" role="status"><%encode(get("signedoutwhy"))%></p>
[/logout_why]

; What of a sign-out did not reach the disk (the signed-out page's "notstored").
[logout_notstored]
<p id="notstored" role="alert"><%encode(get("notstored"))%></p>
[/logout_notstored]
