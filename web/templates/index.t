; Scripts the web server generates.

; /historic/historic.js, which stored historic report pages load: the time it was made, and the way
; back to the live interface. Reads .now.
[js.session]
var kxHistoric = { generated: <%.now%>, home: "/" };
[/js.session]
