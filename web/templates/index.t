; Scripts the web server generates. "js.session" is /historic/historic.js, which stored historic
; report pages load: the time it was made, and the way back to the live interface.

[js.session]
var kxHistoric = { generated: <%.now%>, home: "/" };
[/js.session]
