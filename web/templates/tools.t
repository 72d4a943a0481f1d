; The tools' own small pages. They use the templates provider alone: no record, session or
; request text reaches them.

; The answer of a tool window that was cancelled: the window closes itself. One the browser keeps
; open (the tool was opened from the menu as a page, not as a pop-up) leads back to the
; configuration in the session of the page it came from, read from the referring address.
[close]
<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><link rel="stylesheet" href="/cfg/css/main.css"><title>Cancelled - Kestrix</title></head>
<body class="notice-page">
<main class="notice">
<h1 id="cancelled">Cancelled</h1>
<p id="closed">This window can be closed.</p>
<p id="back" hidden><a class="button" id="backlink" href="/">Back to the configuration</a></p>
</main>
<script>
window.close();
(function () {
  var sid = /[?&]sid=(-?[0-9]+)(&|$)/.exec(document.referrer || "");
  if (sid) document.getElementById("backlink").href = "/cfg/cgi?sid=" + sid[1] + "&area=self&action=config";
  setTimeout(function () { if (!window.closed) document.getElementById("back").hidden = false; }, 200);
})();
</script>
</body></html>
[/close]
