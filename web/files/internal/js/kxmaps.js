// The map editor and viewer: the children of a container over its background picture. The layout
// is a document of its own ("<map><item id=.. x=.. y=../></map>") that maps/getmap sends and
// maps/setmap stores; the server never reads it. A save first reads the stored layout again and is
// refused, with a word, when another session saved it since. Texts go into the page only as text nodes.
(function () {
  var map = document.getElementById("map");
  if (!map) return;
  var sid = map.getAttribute("data-sid"), id = map.getAttribute("data-id");
  var editing = map.getAttribute("data-mode") === "edit";
  var bg = document.getElementById("mapbg"), size = document.getElementById("bgsize");
  var base = "/cfg/cgi?sid=" + encodeURIComponent(sid) + "&area=maps&id=" + encodeURIComponent(id);
  var items = Array.prototype.slice.call(map.querySelectorAll(".mapitem"));

  function shown() {
    size.textContent = "Background " + bg.naturalWidth + " x " + bg.naturalHeight;
    size.setAttribute("data-width", String(bg.naturalWidth));
  }
  if (bg.complete && bg.naturalWidth) shown();
  bg.addEventListener("load", shown);

  function place(item, x, y) {
    item.style.left = Math.max(0, x) + "px";
    item.style.top = Math.max(0, y) + "px";
  }

  // Where each item was put (saved layout or first placement); the viewer shows it there unless
  // that would hide its label under another one or past the picture's edge.
  var wanted = {};
  function want(item, x, y) { wanted[item.getAttribute("data-id")] = {x: Math.max(0, x), y: Math.max(0, y)}; }
  items.forEach(function (item, n) { want(item, 10 + (n % 5) * 150, 10 + Math.floor(n / 5) * 44); });

  // Keeps every label whole and apart: each item, in order, is pulled inside the picture and then
  // moved down past any earlier item it would cover; what no longer fits below the picture makes
  // the map taller rather than being cut.
  var gap = 4;
  function layout() {
    var width = Math.max(bg.offsetWidth, 1), height = bg.offsetHeight, bottom = height, settled = [];
    items.forEach(function (item) {
      place(item, 0, 0);  // measured where nothing narrows it
      var w = Math.min(item.offsetWidth, width), h = item.offsetHeight;
      var at = wanted[item.getAttribute("data-id")] || {x: 0, y: 0};
      var x = Math.min(at.x, width - w), y = Math.max(0, Math.min(at.y, height - h));
      for (var moved = true; moved;) {
        moved = false;
        settled.forEach(function (r) {
          if (x < r.x + r.w + gap && r.x < x + w + gap && y < r.y + r.h + gap && r.y < y + h + gap) {
            y = r.y + r.h + gap;
            moved = true;
          }
        });
      }
      place(item, x, y);
      settled.push({x: x, y: y, w: w, h: h});
      bottom = Math.max(bottom, y + h);
    });
    map.style.minHeight = bottom > height ? bottom + "px" : "";
  }
  if (editing) {
    items.forEach(function (item) { var at = wanted[item.getAttribute("data-id")]; place(item, at.x, at.y); });
  } else {
    layout();
    bg.addEventListener("load", layout);
  }

  // The stored layout as this page last read or saved it ("" for none): a save over a layout that
  // another session saved meanwhile would undo that session's placements.
  var known = null;
  function stored(x) { return x.status === 200 && x.responseText.indexOf("({") !== 0 ? x.responseText : ""; }
  var r = new XMLHttpRequest();
  r.open("GET", base + "&action=getmap");
  r.onload = function () {
    known = stored(r);
    if (r.status !== 200 || r.responseText.indexOf("({") === 0) return;
    var doc = new DOMParser().parseFromString(r.responseText, "text/xml");
    Array.prototype.forEach.call(doc.getElementsByTagName("item"), function (e) {
      items.forEach(function (item) {
        if (item.getAttribute("data-id") !== e.getAttribute("id")) return;
        want(item, parseInt(e.getAttribute("x"), 10) || 0, parseInt(e.getAttribute("y"), 10) || 0);
        if (editing) place(item, wanted[item.getAttribute("data-id")].x, wanted[item.getAttribute("data-id")].y);
      });
    });
    if (!editing) layout();
  };
  r.send();

  if (!editing) return;
  // An upload the server would refuse unread (no file, or more than it takes in one request) is
  // stopped here with the reason, instead of leading to a bare error page.
  var form = document.getElementById("bgform"), file = document.getElementById("bgfile");
  var refused = document.getElementById("bgrefused");
  if (form && file && refused) {
    form.addEventListener("submit", function (e) {
      var f = file.files && file.files[0], max = parseInt(form.getAttribute("data-max"), 10) || 0;
      var why = "";
      if (!f) why = "No picture was sent: choose a PNG, GIF or JPEG file, then Upload.";
      else if (max && f.size + 16384 > max)
        why = "\"" + f.name + "\" was not stored: it is " + (f.size / 1048576).toFixed(1) +
          " MB, and a picture may be at most " + Math.floor((max - 16384) / 1048576 * 10) / 10 + " MB.";
      if (!why) return;
      e.preventDefault();
      refused.textContent = why;
    });
  }
  var dragged = null, dx = 0, dy = 0;
  items.forEach(function (item) {
    item.addEventListener("mousedown", function (e) {
      dragged = item;
      dx = e.clientX - item.offsetLeft;
      dy = e.clientY - item.offsetTop;
      e.preventDefault();
    });
  });
  document.addEventListener("mousemove", function (e) { if (dragged) place(dragged, e.clientX - dx, e.clientY - dy); });
  document.addEventListener("mouseup", function () { dragged = null; });

  var save = document.getElementById("savemap"), state = document.getElementById("mapstate");
  save.addEventListener("click", function () {
    var doc = document.implementation.createDocument(null, "map", null);
    items.forEach(function (item) {
      var e = doc.createElement("item");
      e.setAttribute("id", item.getAttribute("data-id"));
      e.setAttribute("x", String(item.offsetLeft));
      e.setAttribute("y", String(item.offsetTop));
      doc.documentElement.appendChild(e);
    });
    var text = new XMLSerializer().serializeToString(doc);
    var check = new XMLHttpRequest();
    check.open("GET", base + "&action=getmap");
    check.onload = function () {
      if (known !== null && stored(check) !== known) {
        state.textContent = "Not saved: this map was saved in another session since this page read it. " +
          "Open the map again to see it, then place the objects anew.";
        return;
      }
      var w = new XMLHttpRequest();
      w.open("POST", base + "&action=setmap");
      w.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
      w.onload = function () {
        var saved = /errorcode:'200'/.test(w.responseText);
        if (saved) known = text;
        state.textContent = saved ? "Saved." : "Not saved: the server did not store the map (answer " + w.status + ").";
      };
      w.onerror = function () { state.textContent = "Not saved: no answer from the server."; };
      w.send("xml=" + encodeURIComponent(text));
    };
    check.onerror = function () { state.textContent = "Not saved: no answer from the server."; };
    check.send();
  });
})();
