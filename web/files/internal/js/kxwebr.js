// The dashboard's edit mode, offered only where the dashboard says the user may change it
// (data-edit): "Edit layout" gives every drawn cell and column its commands (settings, remove, new
// column, remove column, move below another cell, width) and sends them to webr/edit as save
// requests; "Add" puts a new item of the chosen kind at the top of the first column, offering only
// the kinds the dashboard's object can show. A reply's flags ({saved: '...', refresh: '...',
// resize: '...', remove: '...'}) are read as text; the page is drawn again when the layout or a
// cell's settings changed, and a save that did not happen says so (one that another session's change
// overtook after the page is drawn anew). Element numbers come from the
// drawn ids ("dash-cell-<n>", "dash-col-<n>"); the settings form is the server's own fragment, every
// other text is set as text, never markup.
var KX = KX || {};
KX.webr = (function () {
  function flags(text) {
    var out = {};
    var re = /(\w+):\s*'(true|false)'/g, m;
    while ((m = re.exec(text || "")) !== null) out[m[1]] = m[2] === "true";
    return out;
  }
  function url(query) {
    return "/cfg/cgi?sid=" + encodeURIComponent(KX.dash.sid) + "&area=webr&action=edit&" + query;
  }
  function say(text) {
    var p = document.getElementById("webr-status");
    if (p) p.textContent = text;
  }
  var overtaken = "Not changed: this dashboard was changed in another session meanwhile. It is shown as it is now;" +
    " make the change again if it is still wanted.";
  function send(query, fields, done) {
    var x = new XMLHttpRequest();
    x.open("POST", url(query), true);
    x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    x.onload = function () {
      var f = flags(x.responseText);
      if (f.overtaken) {
        // The dashboard changed in another session since this page was drawn: the page shows it
        // anew and says why this change was not made.
        try { sessionStorage.setItem("kxWebrNote", overtaken); } catch (e) {}
        location.reload();
        return;
      }
      if (x.status !== 200 || !f.saved) say("The dashboard could not be changed" + (x.status !== 200 ? " (answer " + x.status + ")." : "."));
      if (done) done(f);
      if (f.saved && (f.refresh || f.resize || f.remove)) location.reload();
    };
    x.onerror = function () { say("The dashboard could not be changed: no answer from the server."); };
    x.send(fields.join("&"));
  }
  // The kinds of item each kind of dashboard can show (home, group, device, monitor), in the order
  // offered; items that draw nothing of their own are not offered.
  var offered = [["memberlist", "hgd"], ["summary_counts", "hg"], ["devicelist_withdown", "hg"],
    ["monitor_states", "hgd"], ["depend_states", "hgd"], ["groupby_device", "hg"], ["groupby_monitor", "hg"],
    ["details_device", "d"], ["details_monitor", "m"], ["monitor_history", "m"], ["details_tags", "hgdm"], ["stat_topxx", "hgd"],
    ["stat_utilization", "d"], ["stat_guages", "m"], ["performance_chart", "hgdm"], ["map_resource", "hgdm"],
    ["my_reports", "hgdm"], ["getstarted", "h"], ["raw_html", "hgdm"]];
  function fill(select, context) {
    var c = (context || "home").charAt(0);
    select.textContent = "";
    offered.forEach(function (k) {
      if (k[1].indexOf(c) < 0) return;
      var o = document.createElement("option");
      o.value = k[0];
      o.textContent = (KX.dashKindNames && KX.dashKindNames[k[0]]) || k[0];  // the viewer's names of the kinds
      select.appendChild(o);
    });
  }
  // The settings form of one cell, from the server, posted back as a save of that cell.
  function settings(cell, n) {
    var old = cell.querySelector(".webr-settings");
    if (old) { old.parentNode.removeChild(old); return; }
    var box = document.createElement("div");
    box.className = "webr-settings";
    cell.insertBefore(box, cell.firstChild.nextSibling);
    var x = new XMLHttpRequest();
    x.open("GET", url("subid=" + encodeURIComponent(n)), true);
    x.onload = function () {
      if (x.status !== 200) { box.textContent = "The settings could not be read (answer " + x.status + ")."; return; }
      box.innerHTML = x.responseText;
      // A monitor's choice walks the containers (kxmonpick.js); a script in the answer would not run.
      if (KX.monpick) Array.prototype.forEach.call(box.querySelectorAll("div.monpick"), KX.monpick);
      var form = box.querySelector("form");
      if (!form) return;
      form.addEventListener("submit", function (ev) {
        ev.preventDefault();
        var fields = [];
        Array.prototype.forEach.call(form.elements, function (e) {
          if (!e.name || e.disabled || ((e.type === "checkbox" || e.type === "radio") && !e.checked)) return;
          fields.push(encodeURIComponent(e.name) + "=" + encodeURIComponent(e.value));
        });
        send("save=true&subid=" + encodeURIComponent(n), fields, function (f) { if (f.saved) location.reload(); });
      });
    };
    x.onerror = function () { box.textContent = "The settings could not be read: no answer from the server."; };
    x.send();
  }
  function number(e) { var m = /-(\d+)$/.exec(e.id || ""); return m ? m[1] : null; }
  function button(text, cls, onclick) {
    var b = document.createElement("button");
    b.type = "button";
    b.className = "webr " + cls;
    b.textContent = text;
    b.addEventListener("click", onclick);
    return b;
  }
  var picked = null, onContext = function () {}, onDrawn = function () {};
  function decorate(root) {
    Array.prototype.forEach.call(root.querySelectorAll(".dash-cell"), function (cell) {
      var n = number(cell);
      if (n === null) return;
      var bar = document.createElement("div");
      bar.className = "webr-bar";
      bar.appendChild(button("Settings", "settings", function () { settings(cell, n); }));
      bar.appendChild(button("Remove", "remove", function () {
        send("save=true&remove=true", ["object/subid=" + n]);
      }));
      bar.appendChild(button("New column", "newcol", function () {
        send("save=true&newcol=true", ["object/subid=" + n]);
      }));
      bar.appendChild(button("Remove column", "remcol", function () {
        send("save=true&remcol=true", ["object/subid=" + n]);
      }));
      bar.appendChild(button(picked === n ? "Cancel move" : "Move", "move", function () {
        if (picked === null) { picked = n; return; }
        var from = picked;
        picked = null;
        if (from !== n) send("save=true&move=true&below=true", ["object/move/suba=" + from, "object/move/subb=" + n]);
      }));
      cell.insertBefore(bar, cell.firstChild);
    });
    Array.prototype.forEach.call(root.querySelectorAll(".dash-col"), function (col) {
      var n = number(col);
      if (n === null) return;
      // The column's width as it is now, named, so that the field says what it changes.
      var label = document.createElement("label"), width = document.createElement("input");
      label.className = "webr-width";
      label.appendChild(document.createTextNode("Column width (pixels) "));
      width.type = "text";
      width.size = 4;
      width.value = col.getAttribute("data-width") || "";
      width.addEventListener("change", function () {
        send("save=true&resize=true", ["colresize=" + encodeURIComponent(n + ";" + width.value)]);
      });
      label.appendChild(width);
      col.insertBefore(label, col.firstChild);
    });
  }
  function start() {
    var root = document.getElementById("dashboard");
    if (!root || root.getAttribute("data-edit") !== "true") return;
    var bar = document.createElement("p");
    bar.id = "webr-tools";
    var kind = document.createElement("select");
    kind.id = "webr-kind";
    fill(kind, KX.dash && KX.dash.context);
    var editing = false;
    bar.appendChild(button("Edit layout", "editmode", function () {
      if (editing) return;
      editing = true;
      root.classList.add("editing");
      decorate(root);
    }));
    var kindLabel = document.createElement("label");
    kindLabel.appendChild(document.createTextNode("Item to add "));
    kindLabel.appendChild(kind);
    bar.appendChild(kindLabel);
    bar.appendChild(button("Add", "add", function () {
      send("save=true&add=true", ["statkind=" + encodeURIComponent(kind.value)]);
    }));
    var status = document.createElement("span");
    status.id = "webr-status";
    status.setAttribute("role", "status");
    bar.appendChild(status);
    root.parentNode.insertBefore(bar, root);
    try {
      var note = sessionStorage.getItem("kxWebrNote");
      if (note) {
        sessionStorage.removeItem("kxWebrNote");
        status.textContent = note;
      }
    } catch (e) {}
    // The dashboard's own kind is known once its data came.
    onContext = function (context) { fill(kind, context); };
    // A dashboard drawn anew while in edit mode (a tree opened, another session's layout) gets its
    // commands again.
    onDrawn = function () { if (editing) decorate(root); };
  }
  if (typeof document !== "undefined") {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
    else start();
  }
  return {flags: flags, send: send, context: function (c) { onContext(c); }, drawn: function () { onDrawn(); }};
})();
if (typeof module !== "undefined") module.exports = KX.webr;
