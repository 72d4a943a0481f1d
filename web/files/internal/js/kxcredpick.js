// The credential choice of the forms: every select with data-credpicker is filled from the picker
// fragment of its area (credsublist), which offers the credentials the user may use; "(none)" posts
// data-none-value ("0" unless given). The chosen
// credential stays chosen, also when the list no longer offers it (a deleted or lent one shows by
// the picker's name for it, or as deleted). Names and owners are set as text, never as markup.
(function (root) {
  var KX = root.KX = root.KX || {};

  function option(value, label, chosen) {
    var o = document.createElement("option");
    o.value = value;
    o.textContent = label;
    if (chosen) o.selected = true;
    return o;
  }

  function fill(select) {
    var chosen = select.value || "0";
    var target = "/cfg/cgi?sid=" + encodeURIComponent(select.getAttribute("data-sid")) + "&area=" +
        encodeURIComponent(select.getAttribute("data-credpicker")) + "&action=credsublist&cid=" +
        encodeURIComponent(chosen) + (select.getAttribute("data-category") ?
        "&cat=" + encodeURIComponent(select.getAttribute("data-category")) : "");
    var r = new XMLHttpRequest();
    r.open("GET", target);
    r.onload = function () {
      if (r.status !== 200) return;
      var page = new DOMParser().parseFromString(r.responseText, "text/html");
      var none = select.getAttribute("data-none") || "(none)";
      var noneValue = select.hasAttribute("data-none-value") ? select.getAttribute("data-none-value") : "0";
      var found = chosen === "0" || chosen === "";
      while (select.firstChild) select.removeChild(select.firstChild);
      select.appendChild(option(noneValue, none, found));
      Array.prototype.forEach.call(page.querySelectorAll("#offered li.cred"), function (li) {
        var id = li.getAttribute("data-id") || "";
        var name = li.querySelector(".name"), owner = li.querySelector(".owner");
        var label = (name ? name.textContent : id) + (owner && owner.textContent ? " (" + owner.textContent + ")" : "");
        if (id === chosen) found = true;
        select.appendChild(option(id, label, id === chosen));
      });
      if (!found) {
        var shown = page.querySelector("#selected .name"), held = page.querySelector("#selected");
        var gone = held && held.getAttribute("data-icon") === "deleted";
        select.appendChild(option(chosen, shown && shown.textContent ? shown.textContent :
            (gone ? "Deleted credential (" + chosen + ")" : "Credential " + chosen), true));
      }
      select.setAttribute("data-filled", "true");
    };
    r.send(null);
  }

  KX.credPicker = function (scope) {
    Array.prototype.forEach.call((scope || document).querySelectorAll("select[data-credpicker]"), fill);
  };
  KX.credPicker(document);
})(this);
