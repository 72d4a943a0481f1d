; The user's numbered sub pages. Texts from records and requests pass through encode().

[subpage]
<%v8.html.once%>
<div id="subpage" data-page="<%encode(get("page"))%>" data-id="<%encode(get("id"))%>">
<h1>Page <%encode(get("page"))%></h1>
</div>
[/subpage]
