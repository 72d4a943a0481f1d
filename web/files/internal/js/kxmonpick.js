// The monitor pickers: a walk of the containers beside a <select> of monitors, one container at a
// time, so that no reply holds every monitor of the store. A page marks the walk's place with
//   <div class="monpick" data-for="SELECT-ID" data-sid="SID" data-root="ROOT-ID"></div>
// and loads this script after it. The walk lists the groups, devices and monitors of the container
// it stands in (the root first), each container asked for alone through ajax/json; a container
// named opens it, the path above it goes back, and a monitor named becomes the select's chosen
// option (added when the select lacks it, as "name (container)") with a "change" event, as if it
// had been chosen there. The walk's element names the container it shows in "data-here".
// A choice of several items names, in data-for, an element with data-name (the posted field) and
// data-type ("checkbox", or "radio" for one item) in place of a select: a pick adds a checked input
// of that name (or checks the one it has) labelled as above. data-pick "containers" offers the
// containers alone to choose (a "Choose" button beside each), "both" containers and monitors; at
// the root the root itself is offered too. data-choose-types (type ids, blank-separated) limits the
// containers that can be chosen to those kinds (the others are still opened). data-addr "true"
// gives a chosen option the container's address as data-addr. A choice of several hides its
// ".monpick-empty" words once an item is added. Names are set as text, never as markup; a failed
// request says so in the walk's status line.
(function () {
  function make(tag, cls, text) {
    var e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined) e.textContent = text;
    return e;
  }

  function byName(a, b) {
    return a.name.localeCompare(b.name, undefined, {sensitivity: "base"}) || (a.id < b.id ? -1 : 1);
  }

  function Walk(el) {
    this.el = el;
    this.select = document.getElementById(el.getAttribute("data-for"));
    this.sid = el.getAttribute("data-sid") || "";
    this.path = [];
    this.picks = el.getAttribute("data-pick") || "monitors";
    this.types = (el.getAttribute("data-choose-types") || "").split(/\s+/).filter(Boolean);
    this.addr = el.getAttribute("data-addr") === "true";
    this.trail = make("p", "monpick-path");
    this.list = make("ul", "monpick-rows");
    this.status = make("p", "monpick-status");
    this.status.setAttribute("role", "status");
    // The words name what can be chosen: groups, devices or both.
    var kinds = !this.types.length ? "group or device" : this.types.indexOf("3899973") < 0 ? "group" :
        this.types.length === 1 ? "device" : "group or device";
    el.appendChild(make("p", "monpick-hint", this.picks === "containers" ?
        "Pick a " + kinds + ": open the groups, then choose one." : this.picks === "both" ?
        "Pick a group, device or monitor: open a group or device, then choose it or one of its monitors." :
        "Pick a monitor: open a group or device, then choose one of its monitors."));
    el.appendChild(this.trail);
    el.appendChild(this.list);
    el.appendChild(this.status);
    this.open({id: el.getAttribute("data-root") || "", name: "All groups"}, 0);
  }

  Walk.prototype.drawTrail = function () {
    var self = this;
    this.trail.textContent = "";
    this.path.forEach(function (step, i) {
      if (i) self.trail.appendChild(document.createTextNode(" / "));
      if (i === self.path.length - 1) {
        self.trail.appendChild(make("strong", "monpick-here", step.name));
        return;
      }
      var back = make("button", "monpick-up", step.name);
      back.type = "button";
      back.addEventListener("click", function () { self.open(step, i); });
      self.trail.appendChild(back);
    });
  };

  function cell(row, i) {
    return row.v && row.v[i] !== null && row.v[i] !== undefined ? String(row.v[i]) : "";
  }

  // The root's kind: offered to choose where the kinds chosen allow it.
  var rootType = "3899998";

  Walk.prototype.choosable = function (typeid) {
    return this.picks !== "monitors" && (!this.types.length || this.types.indexOf(typeid) >= 0);
  };

  Walk.prototype.chooseButton = function (c, container) {
    var self = this, choose = make("button", "monpick-choose", "Choose");
    choose.type = "button";
    choose.setAttribute("data-id", c.id);
    choose.setAttribute("aria-label", "Choose " + c.name);
    choose.addEventListener("click", function () { self.pick(c, container); });
    return choose;
  };

  // Lists the container's child containers, then its monitors, each by name; at the root the root
  // itself first when it can be chosen.
  Walk.prototype.draw = function (rows) {
    var self = this, containers = [], monitors = [];
    rows.forEach(function (row) {
      var r = row.r || {}, name = cell(row, 0) || String(r.id);
      var entry = {id: String(r.id), name: name, typeid: cell(row, 1), addr: cell(row, 2) || cell(row, 3)};
      if (r.rel === "o" || r.rel === "g") containers.push(entry);
      else if (String(r.rel).indexOf("m") >= 0) monitors.push(entry);
    });
    containers.sort(byName);
    monitors.sort(byName);
    var here = this.path[this.path.length - 1];
    this.list.textContent = "";
    if (this.path.length === 1 && this.choosable(rootType)) {
      var top = make("li", "monpick-container monpick-root");
      top.appendChild(make("strong", "", here.name));
      top.appendChild(document.createTextNode(" "));
      top.appendChild(this.chooseButton(here, null));
      this.list.appendChild(top);
    }
    containers.forEach(function (c) {
      var li = make("li", "monpick-container"), b = make("button", "monpick-open", c.name);
      b.type = "button";
      b.setAttribute("data-id", c.id);
      b.addEventListener("click", function () { self.open(c, self.path.length); });
      li.appendChild(b);
      if (self.choosable(c.typeid)) {
        li.appendChild(document.createTextNode(" "));
        li.appendChild(self.chooseButton(c, here));
      }
      self.list.appendChild(li);
    });
    if (this.picks === "containers") monitors = [];
    monitors.forEach(function (m) {
      var li = make("li", "monpick-monitor"), b = make("button", "monpick-pick", m.name);
      b.type = "button";
      b.setAttribute("data-id", m.id);
      b.addEventListener("click", function () { self.pick(m, here); });
      li.appendChild(b);
      self.list.appendChild(li);
    });
    this.status.textContent = containers.length || monitors.length ? "" : "Nothing in " + here.name + ".";
  };

  // Opens the container as the path's step `depth` (the steps below it go).
  Walk.prototype.open = function (step, depth) {
    var self = this, r = new XMLHttpRequest();
    this.status.textContent = "Listing " + step.name + "...";
    r.open("POST", "/cfg/cgi?sid=" + encodeURIComponent(this.sid) + "&area=ajax&action=json");
    r.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    r.onload = function () {
      var d = null;
      if (r.status === 200) {
        try { d = JSON.parse(r.responseText); } catch (e) { d = null; }
      }
      if (!d || !Array.isArray(d.rs)) {
        self.status.textContent = "The contents of " + step.name + " could not be listed (" +
            (r.status === 200 ? "the reply was not understood" : "HTTP " + r.status) + ").";
        return;
      }
      self.path = self.path.slice(0, depth).concat([step]);
      self.drawTrail();
      self.draw(d.rs);
      self.el.setAttribute("data-here", step.id);
    };
    r.onerror = function () {
      self.status.textContent = "The contents of " + step.name + " could not be listed (no answer from the server).";
    };
    // A choice of monitors alone needs no kinds (nor addresses).
    var columns = ['p("name")'].concat(this.picks === "monitors" ? [] : ['p("typeid")'],
        this.addr ? ['x("nv/addr")', 'x("props/ip")'] : []);
    r.send("q=" + encodeURIComponent(step.id) + "&nohide=true" +
        columns.map(function (c) { return "&c=" + encodeURIComponent(c); }).join(""));
  };

  // The item's label: "name (container)", the root's its name alone.
  function label(item, container) {
    return container ? item.name + " (" + container.name + ")" : item.name;
  }

  // Adds the item to a choice of several (checked, or its input checked when it is there).
  Walk.prototype.check = function (item, container) {
    var box = this.select, name = box.getAttribute("data-name") || "", found = null;
    Array.prototype.forEach.call(box.querySelectorAll("input"), function (i) {
      if (i.name === name && i.value === item.id) found = i;
    });
    var text = label(item, container);
    if (!found) {
      var row = make("label", "item");
      found = make("input");
      found.type = box.getAttribute("data-type") === "radio" ? "radio" : "checkbox";
      found.name = name;
      found.value = item.id;
      row.appendChild(found);
      row.appendChild(document.createTextNode(" " + text));
      box.appendChild(row);
    } else if (found.parentNode) {
      text = found.parentNode.textContent.trim();
    }
    Array.prototype.forEach.call(box.querySelectorAll(".monpick-empty"), function (e) { e.hidden = true; });
    found.checked = true;
    this.status.textContent = "Chosen: " + text + ".";
    found.dispatchEvent(new Event("change", {bubbles: true}));
  };

  Walk.prototype.pick = function (monitor, container) {
    var s = this.select;
    if (!s) return;
    if (s.tagName !== "SELECT") { this.check(monitor, container); return; }
    var found = null;
    for (var i = 0; i < s.options.length; i++)
      if (s.options[i].value === monitor.id) found = s.options[i];
    if (!found) {
      found = make("option", "", label(monitor, container));
      found.value = monitor.id;
      s.appendChild(found);
    }
    if (this.addr) found.setAttribute("data-addr", monitor.addr || "");
    s.value = monitor.id;
    this.status.textContent = "Chosen: " + found.textContent + ".";
    s.dispatchEvent(new Event("change", {bubbles: true}));
  };

  var KX = window.KX || (window.KX = {});
  KX.monpick = function (el) { return el.kxWalk || (el.kxWalk = new Walk(el)); };
  Array.prototype.forEach.call(document.querySelectorAll("div.monpick"), function (el) { KX.monpick(el); });
})();
