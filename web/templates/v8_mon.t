; Parts of the monitor pages; the monitor editors add theirs here.

[mon.row]
<tr <%getclass("mon.row.class")%>><td><%encode(.sel.nv/ui/name)%></td></tr>
[/mon.row]
