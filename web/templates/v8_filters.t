; The filter pages of device lists. Texts from records, the view state and requests pass through
; encode() (markup) or json_encode() (script strings).

; monitors/sublist when the session's object is a device list: the monitor list fragment of a
; device list page. Reads the view state's list settings, preview, credlist and findid.
[device.list.sub]
<div id="devmonlist" class="sublist" data-sort="<%encode(.xml.getvalue("ui/lists/monitors/sort"))%>" data-page="<%encode(.xml.getvalue("ui/lists/monitors/page"))%>" data-pagesize="<%encode(.xml.getvalue("ui/lists/monitors/pagesize"))%>" data-filter="<%encode(.xml.getvalue("ui/lists/monitors/filter"))%>" data-preview="<%encode(get("preview"))%>" data-credlist="<%encode(get("credlist"))%>"></div>
<script>
var kxMonitorList = {find: "<%json_encode(get("findid"))%>", page: "<%json_encode(.xml.getvalue("ui/lists/monitors/page"))%>"};
</script>
[/device.list.sub]
