; Parts of the monitor pages; the monitor editors add theirs here.

; One monitor row of a listing (list built-ins). Reads the listed record's name and the row class
; variable mon.row.class.
[mon.row]
<tr <%getclass("mon.row.class")%>><td><%encode(.sel.nv/ui/name)%></td></tr>
[/mon.row]
