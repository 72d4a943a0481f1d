; Help texts shown beside the forms.

[index]
<p>Choose a topic on the left to read its help.</p>
[/index]
