; Named tokens of alert texts: each part's name is the token as written in a text, its value
; the template text that replaces it.
%%=%
%year%=<%.now.yyyy%>
%month%=<%.now.MM%>
%monthtext%=<%.now.MMMM%>
%monthtext3%=<%.now.MMM%>
%day%=<%.now.dd%>
%week%=<%.now.week%>
%weekdaytext%=<%.now.dddd%>
%weekdaytext3%=<%.now.ddd%>
%hour%=<%.now.HH%>
%minute%=<%.now.mm%>
%date%=<%.now.d%>
%time%=<%.now.T%>
%monitorname%=<%.mon.nv/ui/name%>
%failures%=<%.mon.failures%>
%recover%=<%.recover%>
