// The browser's device discovery wizard, its results and the getting-started page. Every step is a
// request of the JSON action handler (device/device, type discover); answers are parsed as JSON and
// every text from the network is set with textContent, never as markup.
(function (root) {
  var KX = root.KX = root.KX || {};
  var discover = KX.discover = KX.discover || {};

  function url(sid, query) {
    return "/cfg/cgi?sid=" + encodeURIComponent(sid) + "&area=device&action=device&" + query;
  }
  // Sends one request; `done` gets the parsed answer (an {"error"} object on failure).
  function ask(sid, query, form, done) {
    var x = new XMLHttpRequest();
    x.open(form ? "POST" : "GET", url(sid, query));
    if (form) x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    x.onload = function () {
      var answer;
      try { answer = JSON.parse(x.responseText); } catch (e) { answer = { error: "unreadable answer" }; }
      done(answer);
    };
    x.onerror = function () { done({ error: "no answer" }); };
    x.send(form || null);
  }
  function text(tag, value) {
    var e = document.createElement(tag);
    e.textContent = value == null ? "" : String(value);
    return e;
  }
  function say(box, message) { box.querySelector("#message").textContent = message; }

  function addRange(body, start, end) {
    var row = document.createElement("tr");
    ["start", "end"].forEach(function (name, i) {
      var cell = document.createElement("td");
      var input = document.createElement("input");
      input.className = name;
      input.value = (i ? end : start) || "";
      cell.appendChild(input);
      row.appendChild(cell);
    });
    var cell = document.createElement("td");
    var remove = text("button", "Remove");
    remove.type = "button";
    remove.onclick = function () { body.removeChild(row); };
    cell.appendChild(remove);
    row.appendChild(cell);
    body.appendChild(row);
  }

  discover.wizard = function (box) {
    var sid = box.getAttribute("data-sid");
    var body = box.querySelector("#ranges tbody");
    ask(sid, "type=discover&request=1", null, function () {
      ask(sid, "type=ipRange", null, function (ranges) {
        (Array.isArray(ranges) ? ranges : []).forEach(function (r) {
          if (r && r.item) addRange(body, r.item.start, r.item.end);
        });
      });
    });
    box.querySelector("#addrange").onclick = function () { addRange(body, "", ""); };
    box.querySelector("#cancel").onclick = function () {
      ask(sid, "type=discover&cancel=true", null, function () { say(box, "The discovery was cancelled."); });
    };
    box.querySelector("#start").onclick = function () {
      var parts = [];
      Array.prototype.forEach.call(body.rows, function (row, i) {
        var p = "wiz/discover/ranges/u" + i + "/";
        parts.push(encodeURIComponent(p + "start") + "=" + encodeURIComponent(row.querySelector(".start").value));
        parts.push(encodeURIComponent(p + "end") + "=" + encodeURIComponent(row.querySelector(".end").value));
      });
      ask(sid, "type=discover&request=2", parts.join("&"), function (a) {
        if (a.status !== "in_progress") { say(box, "The discovery could not be started."); return; }
        box.querySelector("#progress").hidden = false;
        poll();
      });
    };
    function poll() {
      ask(sid, "type=discover&request=3", null, function (a) {
        var d = a.data || {};
        box.querySelector("#status").textContent = (d.status || "") + (d.substatus ? " - " + d.substatus : "");
        box.querySelector("#counts").textContent = "Nodes: " + (d.nodecount || "0") + ", subnets: " +
            (d.subnetcount || "0");
        if (a.status === "in_progress") setTimeout(poll, 1000);
        else if (a.status === "completed") root.location.assign(url(sid, "type=discoveryResultPage"));
        else say(box, a.error || "The discovery failed.");
      });
    }
  };

  discover.results = function (box) {
    var sid = box.getAttribute("data-sid");
    ask(sid, "type=discover&request=4", null, function (a) {
      if (a.status !== "completed") { say(box, a.error || "No results."); return; }
      var d = a.data || {};
      (d.devices || []).forEach(function (e) {
        var li = text("li", e.node.name);
        li.className = "device";
        li.setAttribute("data-id", e.node.id == null ? "" : e.node.id);
        box.querySelector("#devices").appendChild(li);
      });
      (d.subnets || []).forEach(function (e) {
        var li = text("li", e.subnet.start + " - " + e.subnet.end);
        li.className = "subnet";
        box.querySelector("#subnets").appendChild(li);
      });
      (d.types || []).forEach(function (e) {
        var li = text("li", e.type.name);
        li.className = "type";
        li.setAttribute("data-id", e.type.id);
        box.querySelector("#types").appendChild(li);
      });
    });
  };

  discover.start = function (box) {
    var sid = box.getAttribute("data-sid");
    box.querySelector("#dismiss").onclick = function () {
      ask(sid, "type=discover&request=5", null, function (a) {
        say(box, a.status === "completed" ? "This page will not be shown again." : "The choice was not saved.");
      });
    };
  };
})(this);
