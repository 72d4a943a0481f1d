// The group tree control the programs of ajax/gettree drive: KX.ui.tree.create makes the tree in an
// element, render() adds a node or fills the children of the node of the same id, search() finds
// a node's element by id, select() marks one. A node's id is its id path ("1.3.2"): the root's
// id, then "." and the id of each container below it. Labels are set as text, never as markup.
//
// kxTreeLoad(sid, body) asks ajax/gettree for the nodes the form body names (q, u, ...) and runs
// the answer; the page defines group_onclick(node) and may define group_icons(key).
var KX = window.KX || {};
window.KX = KX;

// The answers use Array.each.
if (!Array.prototype.each)
  Object.defineProperty(Array.prototype, "each", {value: function (f) { this.forEach(f); }});

KX.$ = function (id) { return document.getElementById(id); };
KX.dom = {
  up: function (e, tag) {
    while (e && e.tagName !== tag) e = e.parentElement;
    return e || null;
  }
};

(function () {
  function cache() {
    var items = {};
    return {item: function (k) { return items[k] || null; }, set: function (k, v) { items[k] = v; }};
  }
  KX.caches = KX.caches || {TREE: cache(), EXPANDED: cache()};

  function Tree(options) {
    this.el = options.tree;
    this.name = options.id;
    this.doicon = options.doicon;
    this.events = options.onevents || {};
    this.nodes = {};
  }

  Tree.prototype.search = function (id) {
    var el = id === null || id === undefined ? null : this.nodes[String(id)];
    return el ? {obj: el} : null;
  };

  Tree.prototype.select = function (el) {
    if (!el) return;
    if (this.selected) this.selected.classList.remove("selected");
    this.selected = el;
    el.classList.add("selected");
  };

  Tree.prototype.expand = function (ev) {
    var el = ev && ev.target;
    if (el && el.kxChildren) el.kxChildren.hidden = false;
  };

  // One node element: a toggle when it may have children, its icon, its label and a children block.
  Tree.prototype.make = function (node, id) {
    var self = this, el = document.createElement("div");
    el.className = "treenode";
    el.setAttribute("data-id", id);
    el.setAttribute("data-type", node.type || "");
    var toggle = document.createElement("button");
    toggle.type = "button";
    toggle.className = "toggle";
    toggle.textContent = "+";
    toggle.hidden = !(node.more === "true" || node.nodes);
    var icon = document.createElement("span");
    icon.className = "ico";
    icon.setAttribute("data-ico", node.ico || "");
    if (this.doicon) this.doicon(icon, node.ico || "");
    var label = document.createElement("a");
    label.href = "#";
    label.className = "lbl";
    label.textContent = node.lbl || "";
    var children = document.createElement("div");
    children.className = "children";
    children.style.marginLeft = "1.5em";
    children.hidden = true;
    el.appendChild(toggle);
    el.appendChild(icon);
    el.appendChild(label);
    el.appendChild(children);
    el.kxChildren = children;
    el.kxLoaded = false;
    toggle.addEventListener("click", function () {
      if (!el.kxLoaded) {
        if (self.events.onexpand) self.events.onexpand(id, self);
        return;
      }
      children.hidden = !children.hidden;
      toggle.textContent = children.hidden ? "+" : "-";
    });
    label.addEventListener("click", function (e) {
      e.preventDefault();
      self.select(el);
      if (self.events.onclick) self.events.onclick({id: id, lbl: node.lbl || "", type: node.type || ""}, el);
    });
    this.nodes[id] = el;
    return el;
  };

  // Adds the node, or refreshes the node of the same id: its "nodes" become its children, in their
  // order; a child already drawn keeps its element (and what was expanded below it).
  Tree.prototype.render = function (o) {
    var node = o.node, id = String(node.id), el = this.nodes[id];
    if (!el) this.el.appendChild((el = this.make(node, id)));
    if (!node.nodes) return;
    var children = el.kxChildren, keep = {};
    for (var n = 0; n < node.nodes.length; n++) {
      var childId = id + "." + node.nodes[n].id, child = this.nodes[childId];
      if (!child || child.parentElement !== children) child = this.make(node.nodes[n], childId);
      keep[childId] = true;
      children.appendChild(child);  // moves a kept one into its place
    }
    var drawn = children.children;
    for (var i = drawn.length - 1; i >= 0; i--) {
      var gone = drawn[i];
      if (keep[gone.getAttribute("data-id")]) continue;
      var inner = gone.querySelectorAll(".treenode");
      for (var k = 0; k < inner.length; k++) delete this.nodes[inner[k].getAttribute("data-id")];
      delete this.nodes[gone.getAttribute("data-id")];
      children.removeChild(gone);
    }
    el.kxLoaded = true;
    var toggle = el.querySelector(".toggle");
    toggle.hidden = node.nodes.length === 0;
    if (o.open) {
      children.hidden = false;
      toggle.textContent = "-";
    }
  };

  KX.ui = KX.ui || {};
  KX.ui.tree = {
    create: function (options) {
      if (!options.tree) return null;
      var t = new Tree(options);
      KX.caches.TREE.set(options.id, t);
      return t;
    }
  };
})();

// The answer of ajax/gettree is a program for this control.
function kxTreeLoad(sid, body) {
  var r = new XMLHttpRequest();
  r.open("POST", "/cfg/cgi?sid=" + encodeURIComponent(sid) + "&area=ajax&action=gettree");
  r.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
  r.onload = function () {
    if (r.status === 200) new Function(r.responseText)();
  };
  r.send(body);
}

// Expanding a node asks for it by its id path.
function group_onexpand(id) {
  var last = String(id).split(".").pop();
  kxTreeLoad(KX.treeSid, "u=" + encodeURIComponent(id) + "&q=" + encodeURIComponent(last));
}

// A container's status key is "<state>_<kind>": the icon is the state's picture (KX.state, where
// the page has it) and the tooltip says both in words, the state in the word of its mark.
if (typeof group_icons === "undefined")
  window.group_icons = function (icon, key) {
    var states = {0: "lost", 1: "down", 2: "warn", 3: "suspended", 4: "maintenance", 5: "uninitialized",
                  6: "up", 7: "disabled"};
    var kinds = {1: "Root group", 2: "All managed devices", 3: "Subnets", 4: "Group", 5: "Subnet", 6: "SmartGroup",
                 8: "System group", 9: "Device", 10: "Orphaned objects"};
    var part = String(key).split("_"), kind = kinds[part[1]] || "Group", state = states[part[0]];
    icon.title = state ? kind + ", " + state : kind + ", no state known";
    if (KX.state) icon.className = "ico state-icon state-" + (state ? KX.state.word(part[0]) : "unknown");
    icon.setAttribute("role", "img");
    icon.setAttribute("aria-label", icon.title);
  };

