; The tag-style list editors: the content generator pages (alerts/cgen) and, below, the custom tags
; editor of one record. Generator texts come from the session's copy
; "object/generators" and pass through encode(). Forms post "object/generators/..." fields; the
; buttons put cmd, n, save, apply and cancel into the address they post to.

; alerts/cgen: the generators of the session's copy, each with its position n. Reads the session
; id, .area and the view state's "object".
[list.cgen]
<%v8.html.once%>
<h1 id="heading" data-area="<%encode(.area)%>"><%encode(.title)%></h1>
<form method="post" id="cgen" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=view">
<table id="rows" class="list"><thead><tr><th></th><th>Name</th><th>Pattern</th><th>Separator</th><th></th></tr></thead><tbody><%.xml.foreach_node("v8_tags.list.cgen.row","object/generators")%></tbody></table>
<p class="actions"><button type="submit" id="del" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=del">Delete</button> <button type="submit" id="clone" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=clone">Clone</button> <a id="add" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=add">New generator</a></p>
<p class="buttons"><button type="submit" id="save" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=view&amp;area=alerts&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=view&amp;area=alerts&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=view&amp;cancel=true">Cancel</a></p>
</form>
[/list.cgen]

; One generator of list.cgen. Reads the generator element and the session id.
[list.cgen.row]
<tr class="generator" data-n="<%encode(.xml.pos)%>" data-id="<%encode(.xml.getvalue("id"))%>"><td><input type="checkbox" name="n" value="<%encode(.xml.pos)%>"></td><td class="name"><%encode(.xml.getvalue("name"))%></td><td class="value"><%encode(.xml.getvalue("value"))%></td><td class="separator"><%encode(.xml.getvalue("separator"))%></td><td><a class="edit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=edit&amp;n=<%encode(.xml.pos)%>">edit</a></td></tr>
[/list.cgen.row]

; alerts/cgen with cmd=add: an empty generator form. Reads the session id.
[add.cgen]
<%v8.html.once%>
<h1 id="heading">New Content Generator</h1>
<form method="post" id="generator" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=add&amp;save=true">
<%v8_tags.cgen.fields%>
<p class="buttons"><button type="submit" id="save">Add</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=add&amp;cancel=true">Cancel</a></p>
</form>
[/add.cgen]

; alerts/cgen with cmd=edit: the generator at .n. Reads .n, .tagname, .tagvalue, .tagseparator and
; the session id.
[edit.cgen]
<%v8.html.once%>
<h1 id="heading" data-n="<%encode(.n)%>">Content Generator</h1>
<form method="post" id="generator" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=edit&amp;n=<%encode(.n)%>&amp;save=true">
<%v8_tags.cgen.fields%>
<p class="buttons"><button type="submit" id="save">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=edit&amp;n=<%encode(.n)%>&amp;apply=true">Apply</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=alerts&amp;action=cgen&amp;cmd=edit&amp;cancel=true">Cancel</a></p>
</form>
[/edit.cgen]

; The fields of one generator. Reads .tagname, .tagvalue and .tagseparator (empty when unset).
[cgen.fields]
<label>Name <input type="text" name="object/generators/name" id="name" value="<%encode(.tagname)%>"></label>
<label>Pattern (%capture[name]%, %monitor[key]%, %monitortag[name]%, %devicetag[name]%, %% for a percent sign) <textarea name="object/generators/value" id="value" rows="4" cols="60"><%encode(.tagvalue)%></textarea></label>
<label>Separator <input type="text" name="object/generators/separator" id="separator" value="<%encode(.tagseparator)%>"></label>
[/cgen.fields]
;
; The custom tags editor of one record (verb "tags" of every record area). Tag names and values come
; from the editor's copy "object/tags" and pass through encode(). The buttons put cmd, n, save,
; apply and cancel into the address they post to; .area and .id name the record.

; <area>/tags: the record's tags in order, each with its position n, and the commands over them;
; Save and Cancel leave the editor for the page it returns to, in the whole window when a record's
; page shows the editor in its frame (section). Reads .area, .id, the session id and the view
; state's "object".
[list.main]
<%v8.html.once%>
<div id="tagsedit" data-area="<%encode(.area)%>" data-id="<%encode(.id)%>">
<h2 id="heading"><%encode(.title)%></h2>
<form method="post" id="tags" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=view">
<table id="tagrows" class="list"><thead><tr><th></th><th>Name</th><th>Value</th><th></th></tr></thead><tbody><%.xml.foreach_node("v8_tags.list.row","object/tags","tag")%></tbody></table>
<p class="actions"><button type="submit" id="del" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=del">Delete</button> <button type="submit" id="clone" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=clone">Clone</button> <a id="add" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=add">New tag</a></p>
<p class="buttons"><button type="submit" id="save" formtarget="_top" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=view&amp;save=true">Save</button> <button type="submit" id="apply" formaction="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=view&amp;apply=true">Apply</button> <a id="cancel" target="_top" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=view&amp;cancel=true">Cancel</a></p>
</form>
</div>
[/list.main]

; One tag of list.main (the "tag" elements of "object/tags" only). Reads the tag, .area, .id and
; the session id.
[list.row]
<tr class="tag" data-n="<%encode(.xml.pos)%>"><td><input type="checkbox" name="n" value="<%encode(.xml.pos)%>"></td><td class="name"><%encode(.xml.getvalue("name"))%></td><td class="value"><%encode(.xml.getvalue("value"))%></td><td class="moves"><a class="up" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=up&amp;n=<%encode(.xml.pos)%>">up</a> <a class="down" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=down&amp;n=<%encode(.xml.pos)%>">down</a> <a class="edit" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=edit&amp;n=<%encode(.xml.pos)%>">edit</a></td></tr>
[/list.row]

; <area>/tags with cmd=add: an empty tag form. Reads .area, .id and the session id.
[add]
<%v8.html.once%>
<h2 id="heading">New Custom Tag</h2>
<form method="post" id="tagform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=add&amp;save=true">
<%v8_tags.fields%>
<p class="buttons"><button type="submit" id="save">Add</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=add&amp;cancel=true">Cancel</a></p>
</form>
[/add]

; <area>/tags with cmd=edit: the tag at .n. Reads .n, .tagname, .tagvalue, .area, .id and the
; session id.
[edit]
<%v8.html.once%>
<h2 id="heading" data-n="<%encode(.n)%>">Custom Tag</h2>
<form method="post" id="tagform" action="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=edit&amp;n=<%encode(.n)%>&amp;save=true">
<%v8_tags.fields%>
<p class="buttons"><button type="submit" id="save">Save</button> <a id="cancel" href="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(.area)%>&amp;action=tags&amp;id=<%encode(.id)%>&amp;cmd=edit&amp;cancel=true">Cancel</a></p>
</form>
[/edit]

; The fields of one tag. Reads .tagname and .tagvalue (empty when unset).
[fields]
<label>Name <input type="text" name="object/tags/name" id="tagname" value="<%encode(.tagname)%>"></label>
<label>Value <input type="text" name="object/tags/value" id="tagvalue" value="<%encode(.tagvalue)%>"></label>
[/fields]

; The custom tags of the record a settings page edits (its copy, the view state's "object"), for a
; user with the tag rights (groups 35, the others 33) of the tags editor's area, tags.area (set by
; the page with push). Reads the session id and the view state's "object".
[section]
<%switch(accesscheck(get("tags.area"),switch(get("tags.area"),"groups","35","33")),"true",v8_tags.section.box,"")%>
[/section]

; The box of section: the tags of the page's copy and, on demand, the tags editor in a frame below
; the page (its pages are fragments; the list's Save and Cancel lead the whole window on). It edits
; a copy of the stored record and writes only the tags; the page's copy waits meanwhile, but what was
; typed and not posted is gone once the window moves on, so the page says to save it first. Reads
; tags.area, the session id and the view state's "object".
[section.box]
<section id="tagsection" class="tagsection" data-area="<%encode(get("tags.area"))%>" data-id="<%encode(.xml.getvalue("object/id"))%>">
<h2 id="tagsheading">Custom tags</h2>
<div id="tagsshown">
<%switch(.xml.exist("object/tags/tag"),"true",v8_tags.section.list,v8_tags.section.none)%>
<p class="actions"><button type="button" id="tagsopen" data-src="/cfg/cgi?sid=<%encode(.vs.id)%>&amp;area=<%encode(get("tags.area"))%>&amp;action=tags&amp;id=<%encode(.xml.getvalue("object/id"))%>">Edit the custom tags</button> <small class="hint" id="tagshint">Save the changes of this page first: the tags editor saves only the tags, and its Save and Cancel leave this page.</small></p>
</div>
<iframe id="tagsframe" name="tagsframe" title="Custom tags" hidden></iframe>
<script>
(function () {
  var open = document.getElementById("tagsopen"), frame = document.getElementById("tagsframe");
  // The editor's fragments take the page's styles; the frame grows with what they show.
  function fit() {
    var d = frame.contentDocument;
    if (!d || !d.documentElement) return;
    frame.style.height = d.documentElement.scrollHeight + "px";
  }
  frame.addEventListener("load", function () {
    var d = frame.contentDocument;
    if (!d || !d.documentElement) return;
    d.documentElement.classList.add("tagsframe");
    var link = d.createElement("link");
    link.rel = "stylesheet";
    link.href = "/cfg/css/main.css";
    link.addEventListener("load", fit);
    (d.head || d.documentElement).appendChild(link);
    if (frame.contentWindow.ResizeObserver) new frame.contentWindow.ResizeObserver(fit).observe(d.documentElement);
    fit();
  });
  open.addEventListener("click", function () {
    document.getElementById("tagsshown").hidden = true;
    document.getElementById("tagsheading").hidden = true;
    frame.hidden = false;
    frame.src = open.getAttribute("data-src");
  });
})();
</script>
</section>
[/section.box]

; The tags of section's copy. Reads the view state's "object".
[section.list]
<table id="tagsnow" class="list"><thead><tr><th>Name</th><th>Value</th></tr></thead><tbody><%.xml.foreach_node("v8_tags.section.row","object/tags","tag")%></tbody></table>
[/section.list]

; One tag of section.list. Reads the tag.
[section.row]
<tr class="tag"><td class="name"><%encode(.xml.getvalue("name"))%></td><td class="value"><%encode(.xml.getvalue("value"))%></td></tr>
[/section.row]

; section on the edit page of a stored record (.action "edit"), not on an add page. Reads .action,
; tags.area, the session id and the view state's "object".
[section.edit]
<%switch(.action,"edit",v8_tags.section,"")%>
[/section.edit]

; section's copy without tags.
[section.none]
<p class="hint" id="notags">No custom tags yet.</p>
[/section.none]
