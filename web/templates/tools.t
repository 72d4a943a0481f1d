; The tools' own small pages. They use the templates provider alone: no record, session or
; request text reaches them.

; The answer of a tool window that was cancelled: the window closes itself.
[close]
<!DOCTYPE html>
<html><head><meta charset="utf-8"><meta name="viewport" content="width=device-width, initial-scale=1"><link rel="stylesheet" href="/cfg/css/main.css"><title>Closed</title></head>
<body><p id="closed">This window can be closed.</p>
<script>window.close();</script>
</body></html>
[/close]
