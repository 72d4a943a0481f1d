// The dashboard's edit mode: "Edit layout" gives every drawn cell and column its commands (remove,
// new column, remove column, move below another cell, width, settings) and sends them to webr/edit
// as save requests; "Add" puts a new item of the chosen kind at the top of the first column. A
// reply's flags ({saved: '...', refresh: '...', resize: '...', remove: '...'}) are read as text, and
// the page is drawn again when the layout changed. Element numbers come from the drawn ids
// ("dash-cell-<n>", "dash-col-<n>"); texts are set as text, never markup.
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
  function send(query, fields, done) {
    var x = new XMLHttpRequest();
    x.open("POST", url(query), true);
    x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    x.onload = function () {
      var f = flags(x.responseText);
      if (done) done(f);
      if (f.saved && (f.refresh || f.resize || f.remove)) location.reload();
    };
    x.send(fields.join("&"));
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
  var picked = null;
  function decorate(root) {
    Array.prototype.forEach.call(root.querySelectorAll(".dash-cell"), function (cell) {
      var n = number(cell);
      if (n === null) return;
      var bar = document.createElement("div");
      bar.className = "webr-bar";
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
      var width = document.createElement("input");
      width.type = "text";
      width.size = 4;
      width.className = "webr-width";
      width.addEventListener("change", function () {
        send("save=true&resize=true", ["colresize=" + encodeURIComponent(n + ";" + width.value)]);
      });
      col.insertBefore(width, col.firstChild);
    });
  }
  function start() {
    var root = document.getElementById("dashboard");
    if (!root) return;
    var bar = document.createElement("p");
    bar.id = "webr-tools";
    var kind = document.createElement("select");
    kind.id = "webr-kind";
    ["groupby_device", "groupby_monitor", "getstarted", "stat_utilization", "map_resource", "stat_topxx",
     "stat_guages", "performance_chart"].forEach(function (k) {
      var o = document.createElement("option");
      o.value = k;
      o.textContent = (KX.dashKindNames && KX.dashKindNames[k]) || k;  // the viewer's names of the kinds
      kind.appendChild(o);
    });
    bar.appendChild(button("Edit layout", "editmode", function () { root.classList.add("editing"); decorate(root); }));
    bar.appendChild(kind);
    bar.appendChild(button("Add", "add", function () {
      send("save=true&add=true", ["statkind=" + encodeURIComponent(kind.value)]);
    }));
    root.parentNode.insertBefore(bar, root);
  }
  if (typeof document !== "undefined") {
    if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
    else start();
  }
  return {flags: flags, send: send};
})();
if (typeof module !== "undefined") module.exports = KX.webr;
