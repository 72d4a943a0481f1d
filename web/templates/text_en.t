; Alert and message texts in English.

alert.subject=<%encode(get("alert.name"))%>
alert.deleted=-- Deleted --
