// The shell around every page: the menu button of narrow screens, the entry of the page shown
// marked in the side menu, and the page's own link, which opens it again in a signed-in browser
// (a new session is opened from the sign-in cookies instead of the session id of this one). A
// table of the page goes into a box of its own, which scrolls when the table is wider than the page.
(function () {
  var button = document.getElementById("menubutton"), menu = document.getElementById("sidemenu");
  if (button && menu) {
    button.addEventListener("click", function () {
      var open = document.body.classList.toggle("menu-open");
      button.setAttribute("aria-expanded", open ? "true" : "false");
    });
  }
  function query(href) {
    var at = href.indexOf("?");
    return at < 0 ? "" : href.substring(at + 1).split("#")[0];
  }
  function field(q, name) {
    var parts = q.split("&");
    for (var i = 0; i < parts.length; ++i) {
      var eq = parts[i].indexOf("=");
      if (eq > 0 && parts[i].substring(0, eq).toLowerCase() === name) return parts[i].substring(eq + 1);
    }
    return "";
  }
  var here = query(location.href), area = field(here, "area"), action = field(here, "action");
  if (menu) {
    var links = menu.getElementsByTagName("a");
    for (var i = 0; i < links.length; ++i) {
      var q = query(links[i].getAttribute("href") || "");
      if (field(q, "area") === area && field(q, "action") === action) links[i].setAttribute("aria-current", "page");
    }
  }
  var link = document.getElementById("permalink");
  if (link) {
    var rest = here.split("&").filter(function (p) {
      var n = p.split("=")[0].toLowerCase();
      return p !== "" && n !== "sid" && n !== "nsid";
    });
    if (area && action) link.href = location.pathname + "?sid=challenge&" + rest.join("&");
    else link.parentNode.removeChild(link);
  }
  function box() {
    var tables = document.querySelectorAll("#page table");
    for (var i = 0; i < tables.length; ++i) {
      var t = tables[i], up = t.parentElement;
      if (!up || up.classList.contains("table-box") || up.closest("table, .table-box, .dashboard, #map")) continue;
      var b = document.createElement("div");
      b.className = "table-box";
      up.insertBefore(b, t);
      b.appendChild(t);
    }
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", box);
  else box();
  // A list's command that acts on the ticked rows (data-ticked: its verb) with none ticked would
  // only reload the list: say what to do instead.
  document.addEventListener("submit", function (e) {
    var b = e.submitter, verb = b && b.getAttribute("data-ticked");
    if (!verb) return;
    var boxes = e.target.querySelectorAll("tbody input[type=checkbox]");
    for (var i = 0; i < boxes.length; ++i) if (boxes[i].checked) return;
    e.preventDefault();
    var note = e.target.querySelector("p.ticknote");
    if (!note) {
      note = document.createElement("p");
      note.className = "warning ticknote";
      note.setAttribute("role", "alert");
      var at = b.closest("p") || b;
      at.parentNode.insertBefore(note, at);
    }
    note.textContent = boxes.length ? "Tick the rows to " + verb + " first." : "There is nothing to " + verb + " in this list.";
  }, true);
})();
