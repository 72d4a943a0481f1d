; Alert and message texts in English.

; The subject of an alert message. Reads alert.name.
[alert.subject]
<%encode(get("alert.name"))%>
[/alert.subject]

; The name an alert text gives a deleted record. Reads nothing.
[alert.deleted]
-- Deleted --
[/alert.deleted]
