// The map editor and viewer: the children of a container over its background picture. The layout
// is a document of its own ("<map><item id=.. x=.. y=../></map>") that maps/getmap sends and
// maps/setmap stores; the server never reads it. Texts go into the page only as text nodes.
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
  items.forEach(function (item, n) { place(item, 10 + (n % 5) * 120, 10 + Math.floor(n / 5) * 40); });

  var r = new XMLHttpRequest();
  r.open("GET", base + "&action=getmap");
  r.onload = function () {
    if (r.status !== 200 || r.responseText.indexOf("({") === 0) return;
    var doc = new DOMParser().parseFromString(r.responseText, "text/xml");
    Array.prototype.forEach.call(doc.getElementsByTagName("item"), function (e) {
      items.forEach(function (item) {
        if (item.getAttribute("data-id") === e.getAttribute("id"))
          place(item, parseInt(e.getAttribute("x"), 10) || 0, parseInt(e.getAttribute("y"), 10) || 0);
      });
    });
  };
  r.send();

  if (!editing) return;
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
    var w = new XMLHttpRequest();
    w.open("POST", base + "&action=setmap");
    w.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    w.onload = function () { state.textContent = /errorcode:'200'/.test(w.responseText) ? "Saved." : "Not saved."; };
    w.send("xml=" + encodeURIComponent(new XMLSerializer().serializeToString(doc)));
  });
})();
