; Help texts shown beside the forms.

; The help index (the web server's own). Reads nothing.
[index]
<p>Choose a topic on the left to read its help.</p>
[/index]
