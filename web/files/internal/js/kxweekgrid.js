// The week grid of quarter hours: seven day rows of 96 cells, drawn into every element of the
// class "weekgrid" (KX.weekgrid.attach). The fields of the form keep what is stored; the grid only
// shows them and writes them back when the person changes a cell, so an untouched form posts the
// stored texts unchanged.
//
// data-mode "rows": each day is a field of 96 "0"/"1" characters (data-fields: seven field ids,
// Sunday first); any cells may be set.
// data-mode "window": one window a day, the same on every chosen day: the start and the length come
// from the fields of data-start-hours, data-start-minutes, data-hours, data-minutes, the chosen days
// from the check boxes of data-days (seven ids, Sunday first; none: every day counts, as for daily
// windows; data-days-if "<list id>=<value>" uses them only while that list has that value). A window
// that runs past midnight goes on in the next day's row.
//
// Mouse: press and drag paints (rows) or spans the window (window). Keyboard: the arrow keys move,
// Home and End go to the row's ends, Space or Enter sets a cell as a click does, Shift with an arrow
// paints or spans on. A day's name sets or clears its whole row (rows) or chooses the day (window).
var KX = window.KX || {};
window.KX = KX;

(function () {
  var DAYS = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
  var SLOTS = 96;

  function byId(id) { return id ? document.getElementById(id) : null; }
  function ids(text) { return String(text || "").split(/\s+/).filter(function (s) { return s; }).map(byId); }
  function number(field) {
    var n = parseInt(field && field.value, 10);
    return isNaN(n) || n < 0 ? 0 : n;
  }
  function time(slot) {
    var m = slot * 15;
    return (m / 60 | 0) + ":" + ("0" + m % 60).slice(-2);
  }

  // The n-th "0"/"1" character is slot n; other characters are stepped over, missing slots are unset.
  function parseRow(text) {
    var cells = [], t = String(text || "");
    for (var i = 0; i < t.length && cells.length < SLOTS; i++)
      if (t[i] === "0" || t[i] === "1") cells.push(t[i] === "1");
    while (cells.length < SLOTS) cells.push(false);
    return cells;
  }

  function Grid(el) {
    this.el = el;
    this.mode = el.getAttribute("data-mode") === "window" ? "window" : "rows";
    this.fields = ids(el.getAttribute("data-fields"));
    this.allDays = ids(el.getAttribute("data-days"));
    var rule = String(el.getAttribute("data-days-if") || "").split("=");
    this.daysIf = rule.length === 2 ? {list: byId(rule[0]), value: rule[1]} : null;
    this.start = [byId(el.getAttribute("data-start-hours")), byId(el.getAttribute("data-start-minutes"))];
    this.length = [byId(el.getAttribute("data-hours")), byId(el.getAttribute("data-minutes"))];
    this.focus = {day: 1, slot: 36};
    this.build();
    this.read();
    this.draw();
    this.listen();
  }

  Grid.prototype.build = function () {
    var self = this, table = document.createElement("table");
    table.className = "weekgrid-table";
    table.setAttribute("role", "grid");
    table.setAttribute("aria-label", this.el.getAttribute("data-label") || "Week");
    var head = table.createTHead().insertRow();
    head.appendChild(document.createElement("th"));
    for (var h = 0; h < 24; h++) {
      var th = document.createElement("th");
      th.colSpan = 4;
      th.scope = "col";
      th.textContent = String(h);
      head.appendChild(th);
    }
    var body = table.createTBody();
    this.cells = [];
    this.dayButtons = [];
    DAYS.forEach(function (name, d) {
      var row = body.insertRow(), th = document.createElement("th"), b = document.createElement("button");
      th.scope = "row";
      b.type = "button";
      b.className = "weekgrid-day";
      b.textContent = name;
      b.setAttribute("data-day", d);
      th.appendChild(b);
      row.appendChild(th);
      self.dayButtons.push(b);
      var cells = [];
      for (var s = 0; s < SLOTS; s++) {
        var td = row.insertCell();
        td.className = "weekgrid-cell" + (s % 4 === 0 ? " hour" : "");
        td.setAttribute("role", "gridcell");
        td.setAttribute("data-day", d);
        td.setAttribute("data-slot", s);
        td.tabIndex = -1;
        td.title = name + " " + time(s) + "-" + time(s + 1);
        cells.push(td);
      }
      self.cells.push(cells);
    });
    var box = document.createElement("div");
    box.className = "weekgrid-scroll";
    box.appendChild(table);
    var status = document.createElement("p");
    status.className = "weekgrid-status";
    status.setAttribute("aria-live", "polite");
    this.status = status;
    this.el.appendChild(box);
    this.el.appendChild(status);
    this.cells[this.focus.day][this.focus.slot].tabIndex = 0;
  };

  // ---- the fields as the grid shows them

  Grid.prototype.read = function () {
    if (this.mode === "rows") {
      this.on = this.fields.map(function (f) { return parseRow(f ? f.value : ""); });
      return;
    }
    this.days = !this.daysIf || (this.daysIf.list && this.daysIf.list.value === this.daysIf.value) ? this.allDays : [];
    this.chosen = this.days.map(function (box) { return !box || box.checked; });
    if (!this.days.length) this.chosen = DAYS.map(function () { return true; });
    var start = number(this.start[0]) * 60 + number(this.start[1]);
    var minutes = number(this.length[0]) * 60 + number(this.length[1]);
    this.first = Math.min(SLOTS - 1, Math.floor(start / 15));
    this.count = minutes > 0 ? Math.ceil(minutes / 15) : 0;
  };

  Grid.prototype.isOn = function (d, s) {
    if (this.mode === "rows") return this.on[d][s];
    for (var k = 0; k < 2; k++) {
      var day = (d + 7 - k) % 7, slot = s + k * SLOTS;  // today's window, then yesterday's running on
      if (this.chosen[day] && slot >= this.first && slot < this.first + this.count) return true;
    }
    return false;
  };

  Grid.prototype.draw = function () {
    var set = 0;
    for (var d = 0; d < 7; d++) {
      for (var s = 0; s < SLOTS; s++) {
        var on = this.isOn(d, s);
        if (on) set++;
        this.cells[d][s].classList.toggle("on", on);
        this.cells[d][s].setAttribute("aria-selected", on ? "true" : "false");
      }
      if (this.mode === "window") this.dayButtons[d].setAttribute("aria-pressed", this.chosen[d] ? "true" : "false");
    }
    if (this.mode === "window")
      this.status.textContent = this.count ? "From " + time(this.first) + " for " + time(this.count) + " hours" : "No window chosen";
    else
      this.status.textContent = set + " of " + 7 * SLOTS + " quarter hours chosen";
  };

  // ---- changes, written back into the fields

  Grid.prototype.writeRow = function (d) {
    if (this.fields[d]) this.fields[d].value = this.on[d].map(function (b) { return b ? "1" : "0"; }).join("");
  };

  Grid.prototype.writeWindow = function () {
    if (this.start[0]) this.start[0].value = String(this.first * 15 / 60 | 0);
    if (this.start[1]) this.start[1].value = String(this.first * 15 % 60);
    if (this.length[0]) this.length[0].value = String(this.count * 15 / 60 | 0);
    if (this.length[1]) this.length[1].value = String(this.count * 15 % 60);
    var self = this;
    this.days.forEach(function (box, d) {
      if (box && box.checked !== self.chosen[d]) {
        box.checked = self.chosen[d];
        box.dispatchEvent(new Event("change", {bubbles: true}));
      }
    });
  };

  // A press (or Space) on a cell: rows paint the opposite of that cell; a window starts there.
  Grid.prototype.begin = function (d, s) {
    this.anchor = {day: d, slot: s};
    if (this.mode === "rows") {
      this.paint = !this.on[d][s];
      this.span(d, s);
      return;
    }
    if (this.days.length && this.isOn(d, s) && this.chosen[d] && s >= this.first && s < this.first + this.count) {
      this.chosen[d] = false;  // a press inside a chosen day's window takes that day out
      this.anchor = null;
    } else {
      if (this.days.length) this.chosen[d] = true;
      this.first = s;
      this.count = 1;
    }
    this.writeWindow();
    this.draw();
  };

  // Extends the press to another cell: rows paint the rectangle, a window spans the slots.
  Grid.prototype.span = function (d, s) {
    var a = this.anchor;
    if (!a) return;
    if (this.mode === "rows") {
      var d0 = Math.min(a.day, d), d1 = Math.max(a.day, d), s0 = Math.min(a.slot, s), s1 = Math.max(a.slot, s);
      for (var day = d0; day <= d1; day++) {
        for (var slot = s0; slot <= s1; slot++) this.on[day][slot] = this.paint;
        this.writeRow(day);
      }
    } else {
      if (this.days.length) this.chosen[d] = true;
      this.first = Math.min(a.slot, s);
      this.count = Math.abs(a.slot - s) + 1;
      this.writeWindow();
    }
    this.draw();
  };

  Grid.prototype.day = function (d) {
    if (this.mode === "rows") {
      var all = this.on[d].every(function (b) { return b; });
      for (var s = 0; s < SLOTS; s++) this.on[d][s] = !all;
      this.writeRow(d);
    } else if (this.days.length) {
      this.chosen[d] = !this.chosen[d];
      if (!this.count) this.count = 4;
      this.writeWindow();
    }
    this.draw();
  };

  Grid.prototype.move = function (d, s) {
    var old = this.cells[this.focus.day][this.focus.slot];
    old.tabIndex = -1;
    this.focus = {day: d, slot: s};
    var cell = this.cells[d][s];
    cell.tabIndex = 0;
    cell.focus();
  };

  Grid.prototype.listen = function () {
    var self = this, pressed = false;
    function cellOf(e) {
      var t = e.target;
      return t && t.classList && t.classList.contains("weekgrid-cell") ? t : null;
    }
    function at(t) { return {day: Number(t.getAttribute("data-day")), slot: Number(t.getAttribute("data-slot"))}; }
    this.el.addEventListener("mousedown", function (e) {
      var t = cellOf(e);
      if (!t || e.button !== 0) return;
      e.preventDefault();
      var p = at(t);
      self.move(p.day, p.slot);
      if (e.shiftKey && self.anchor) self.span(p.day, p.slot);
      else self.begin(p.day, p.slot);
      pressed = true;
    });
    this.el.addEventListener("mouseover", function (e) {
      var t = cellOf(e);
      if (!t || !pressed) return;
      var p = at(t);
      self.span(p.day, p.slot);
    });
    document.addEventListener("mouseup", function () { pressed = false; });
    this.el.addEventListener("click", function (e) {
      var b = e.target.closest ? e.target.closest(".weekgrid-day") : null;
      if (b) self.day(Number(b.getAttribute("data-day")));
    });
    this.el.addEventListener("keydown", function (e) {
      var t = cellOf(e);
      if (!t) return;
      var p = at(t), d = p.day, s = p.slot;
      switch (e.key) {
        case "ArrowLeft": s = Math.max(0, s - 1); break;
        case "ArrowRight": s = Math.min(SLOTS - 1, s + 1); break;
        case "ArrowUp": d = Math.max(0, d - 1); break;
        case "ArrowDown": d = Math.min(6, d + 1); break;
        case "Home": s = 0; break;
        case "End": s = SLOTS - 1; break;
        case " ":
        case "Enter":
          e.preventDefault();
          self.begin(d, s);
          return;
        default: return;
      }
      e.preventDefault();
      if (e.shiftKey && !self.anchor) self.begin(p.day, p.slot);
      self.move(d, s);
      if (e.shiftKey) self.span(d, s);
    });
    // Typed values and ticked days show at once.
    var watched = this.allDays.concat(this.start, this.length, this.fields, [this.daysIf && this.daysIf.list]);
    watched.forEach(function (f) {
      if (!f) return;
      ["input", "change"].forEach(function (kind) {
        f.addEventListener(kind, function () {
          self.read();
          self.draw();
        });
      });
    });
  };

  KX.weekgrid = {
    attach: function (root) {
      var list = (root || document).querySelectorAll(".weekgrid");
      for (var i = 0; i < list.length; i++)
        if (!list[i].kxGrid) list[i].kxGrid = new Grid(list[i]);
    },
    parseRow: parseRow
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", function () { KX.weekgrid.attach(); });
  else KX.weekgrid.attach();
})();
