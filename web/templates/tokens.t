; Named tokens of alert texts (alert text expansion): each part's name is the token as written in
; a text, its text the template that replaces it. Alert texts are plain text, not pages.

; %%: a percent sign. Reads nothing.
[%%]
%
[/%%]

; %year%: the year. Reads the time now.
[%year%]
<%.now.yyyy%>
[/%year%]

; %month%: the month, two digits. Reads the time now.
[%month%]
<%.now.MM%>
[/%month%]

; %monthtext%: the month's name. Reads the time now.
[%monthtext%]
<%.now.MMMM%>
[/%monthtext%]

; %monthtext3%: the month's name, three letters. Reads the time now.
[%monthtext3%]
<%.now.MMM%>
[/%monthtext3%]

; %day%: the day of the month. Reads the time now.
[%day%]
<%.now.dd%>
[/%day%]

; %week%: the week of the year. Reads the time now.
[%week%]
<%.now.week%>
[/%week%]

; %weekdaytext%: the weekday's name. Reads the time now.
[%weekdaytext%]
<%.now.dddd%>
[/%weekdaytext%]

; %weekdaytext3%: the weekday's name, three letters. Reads the time now.
[%weekdaytext3%]
<%.now.ddd%>
[/%weekdaytext3%]

; %hour%: the hour. Reads the time now.
[%hour%]
<%.now.HH%>
[/%hour%]

; %minute%: the minute. Reads the time now.
[%minute%]
<%.now.mm%>
[/%minute%]

; %date%: the date. Reads the time now.
[%date%]
<%.now.d%>
[/%date%]

; %time%: the time. Reads the time now.
[%time%]
<%.now.T%>
[/%time%]

; %monitorname%: the monitor's name. Reads the alerting monitor.
[%monitorname%]
<%.mon.nv/ui/name%>
[/%monitorname%]

; %failures%: the monitor's failure count. Reads the alerting monitor.
[%failures%]
<%.mon.failures%>
[/%failures%]

; %recover%: the recovery text. Reads the alert's recovery text.
[%recover%]
<%.recover%>
[/%recover%]
