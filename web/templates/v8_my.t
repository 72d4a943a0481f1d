; The user's own pages. Texts from records, the view state and requests pass through encode().

; self/subpage: the user's numbered sub page. Reads page (the number), id (the request's) and the
; view state's notices.
[subpage]
<%v8.html.once%>
<div id="subpage" data-page="<%encode(get("page"))%>" data-id="<%encode(get("id"))%>">
<h1>Page <%encode(get("page"))%></h1>
</div>
[/subpage]
