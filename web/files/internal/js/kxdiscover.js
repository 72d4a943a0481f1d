// The browser's device discovery wizard, its results and the getting-started page. Every step is a
// request of the JSON action handler (device/device, type discover; the getting-started page also
// asks dashboard/dashboard, monitors/cred_list and monitors/monitor); answers are parsed as JSON and
// every text from the network is set with textContent, never as markup.
(function (root) {
  var KX = root.KX = root.KX || {};
  var discover = KX.discover = KX.discover || {};

  function route(sid, where, query) {
    return "/cfg/cgi?sid=" + encodeURIComponent(sid) + "&" + where + "&" + query;
  }
  function url(sid, query) { return route(sid, "area=device&action=device", query); }
  // Sends one request (a POST when `form` is not null); `done` gets the parsed answer (an {"error"}
  // object on failure) and the HTTP status.
  function send(target, form, done) {
    var x = new XMLHttpRequest();
    x.open(form == null ? "GET" : "POST", target);
    if (form != null) x.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    x.onload = function () {
      var answer;
      try { answer = JSON.parse(x.responseText); } catch (e) { answer = { error: "unreadable answer" }; }
      done(answer, x.status);
    };
    x.onerror = function () { done({ error: "no answer" }, 0); };
    x.send(form == null ? null : form);
  }
  function ask(sid, query, form, done) { send(url(sid, query), form || null, done); }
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
    // The run this page follows; a cancel or a new start ends the poll of the one before.
    var run = 0;
    box.querySelector("#addrange").onclick = function () { addRange(body, "", ""); };
    box.querySelector("#cancel").onclick = function () {
      var following = run > 0 && !box.querySelector("#progress").hidden;
      run++;
      ask(sid, "type=discover&cancel=true", null, function (a) {
        if (a.status !== "completed") { say(box, a.error || "The discovery could not be cancelled."); return; }
        box.querySelector("#progress").hidden = true;
        say(box, following ? "The discovery was cancelled." : "This page started no discovery, so none was stopped.");
      });
    };
    box.querySelector("#start").onclick = function () {
      var mine = ++run;
      var parts = [];
      Array.prototype.forEach.call(body.rows, function (row, i) {
        var p = "wiz/discover/ranges/u" + i + "/";
        parts.push(encodeURIComponent(p + "start") + "=" + encodeURIComponent(row.querySelector(".start").value));
        parts.push(encodeURIComponent(p + "end") + "=" + encodeURIComponent(row.querySelector(".end").value));
      });
      say(box, "");
      ask(sid, "type=discover&request=2", parts.join("&"), function (a) {
        if (mine !== run) return;
        if (a.status !== "in_progress") { say(box, a.error || "The discovery could not be started."); return; }
        box.querySelector("#progress").hidden = false;
        poll(mine);
      });
    };
    function poll(mine) {
      if (mine !== run) return;
      ask(sid, "type=discover&request=3", null, function (a) {
        if (mine !== run) return;
        var d = a.data || {};
        box.querySelector("#status").textContent = (d.status || "") + (d.substatus ? " - " + d.substatus : "");
        box.querySelector("#counts").textContent = "Nodes: " + (d.nodecount || "0") + ", subnets: " +
            (d.subnetcount || "0");
        if (a.status === "in_progress") setTimeout(function () { poll(mine); }, 1000);
        else if (a.status === "completed") root.location.assign(url(sid, "type=discoveryResultPage"));
        else {
          box.querySelector("#progress").hidden = true;
          say(box, a.error || "The discovery failed.");
        }
      });
    }
  };

  discover.results = function (box) {
    var sid = box.getAttribute("data-sid");
    ask(sid, "type=discover&request=4", null, function (a) {
      if (a.status !== "completed") { say(box, a.error || "No results."); return; }
      var d = a.data || {};
      // Each device with its box: ticked, it is scanned; the hidden "false" beside it posts an
      // unticked box too, so the selection the results step made is the user's.
      (d.devices || []).forEach(function (e) {
        var id = e.node.id == null ? "" : String(e.node.id);
        var li = document.createElement("li");
        li.className = "device";
        li.setAttribute("data-id", id);
        var label = document.createElement("label");
        var off = document.createElement("input"), box2 = document.createElement("input");
        off.type = "hidden";
        box2.type = "checkbox";
        off.name = box2.name = "wiz/discover/limit/device/" + id;
        off.value = "false";
        box2.value = "true";
        box2.checked = true;
        label.appendChild(off);
        label.appendChild(box2);
        label.appendChild(text("span", e.node.name));
        li.appendChild(label);
        if (/^[A-Za-z0-9_.-]+$/.test(id)) box.querySelector("#devices").appendChild(li);
      });
      (d.subnets || []).forEach(function (e) {
        var li = text("li", e.subnet.start + " - " + e.subnet.end);
        li.className = "subnet";
        box.querySelector("#subnets").appendChild(li);
      });
      if (box.querySelector("#devices li")) box.querySelector("#import").disabled = false;
      else say(box, "No devices were found.");
    });
  };

  // The add-monitor dialog: one monitor of the chosen type under a device, with a credential of the
  // user's listing. A 304 carries no body, so its message is the page's own. The server adds the
  // monitor first and then refuses a missing credential, so without one in the listing (a fresh
  // installation has none) Create stays off and the dialog says where one is added.
  function addMonitor(box, sid) {
    var dialog = box.querySelector("#addmonitor");
    var creds = dialog.querySelector("#credid");
    var answer = dialog.querySelector("#added");
    var create = dialog.querySelector("#create");
    box.querySelector("#openadd").onclick = function () {
      answer.textContent = "";
      create.disabled = true;
      send(route(sid, "area=monitors&action=cred_list", "type=list&category=all"), null, function (list) {
        while (creds.firstChild) creds.removeChild(creds.firstChild);
        (Array.isArray(list) ? list : []).forEach(function (c) {
          var option = text("option", c.name);
          option.value = c.id;
          creds.appendChild(option);
        });
        create.disabled = !creds.options.length;
        if (!Array.isArray(list))
          answer.textContent = "The credentials could not be listed (" + (list.error || "no list") + ").";
        else if (!list.length)
          answer.textContent = "No credential is stored yet, and a monitor added here takes one: add one " +
              "under Administration, Credentials, then open this dialog again.";
      });
      dialog.showModal();
    };
    // The chosen device's address is the monitor's, until the user types another.
    var device = dialog.querySelector("#parentid"), address = dialog.querySelector("#deviceip");
    function takeAddress() {
      var o = device.options[device.selectedIndex];
      if (o && address.getAttribute("data-typed") !== "true") address.value = o.getAttribute("data-addr") || "";
    }
    device.onchange = takeAddress;
    address.oninput = function () { address.setAttribute("data-typed", "true"); };
    takeAddress();
    dialog.querySelector("#closeadd").onclick = function () { dialog.close(); };
    dialog.querySelector("#create").onclick = function () {
      var query = ["parentid", "typeid", "deviceip"].map(function (name) {
        return name + "=" + encodeURIComponent(dialog.querySelector("#" + name).value);
      });
      query.push("credId=" + encodeURIComponent(creds.value));
      // The credential joins the monitor's settings too: its use list only takes monitors that
      // need one.
      var settings = encodeURIComponent("object/nv/cred/monitoring") + "=" + encodeURIComponent(creds.value);
      var target = route(sid, "area=monitors&action=monitor", "type=add_monitor&" + query.join("&"));
      answer.textContent = "";
      send(target, settings, function (a, status) {
        if (status === 304) answer.textContent = "The monitor cannot be created.";
        else if (a.ID != null) answer.textContent = "Monitor " + a.ID + " was created.";
        else answer.textContent = a.error || "The monitor was not created.";
      });
    };
  }

  discover.start = function (box) {
    var sid = box.getAttribute("data-sid");
    send(route(sid, "area=dashboard&action=dashboard", "type=monitorsToAdd"), null, function (a) {
      box.querySelector("#toadd").textContent = typeof a.MonitorsToAdd === "number" ?
          "Monitors ready to add from the network scan: " + a.MonitorsToAdd : a.error || "";
    });
    addMonitor(box, sid);
    box.querySelector("#dismiss").onclick = function () {
      ask(sid, "type=discover&request=5", null, function (a) {
        say(box, a.status === "completed" ? "This page will not be shown again." : "The choice was not saved.");
      });
    };
  };
})(this);
