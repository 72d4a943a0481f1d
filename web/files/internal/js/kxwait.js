// Parent-window side of the job waits. A page that started a job loads this file and then either
// opens a streamed wait frame (self/wait3, whose blocks call kx_waitpush and whose reload page calls
// kx_getcfgloc) or long-polls self/waitjs / self/waitdiscover, whose answers call KX.aux.vsevt.
// The answers are evaluated with Function (they come as text/plain), never inserted as markup.
(function (root) {
  var KX = root.KX = root.KX || {};
  var aux = KX.aux = KX.aux || {};

  // The session id: set by the page as KX.sid, else taken from the page's own address.
  function sid() {
    if (KX.sid) return String(KX.sid);
    var m = /[?&]sid=([^&#]*)/.exec((root.location && root.location.search) || "");
    return m ? decodeURIComponent(m[1]) : "challenge";
  }

  // Address of a configuration page of this session; `extra` is a ready query part ("utc=...").
  root.kx_getcfgloc = function (area, action, extra) {
    var u = "/cfg/cgi?sid=" + encodeURIComponent(sid()) + "&area=" + encodeURIComponent(area) +
            "&action=" + encodeURIComponent(action);
    if (extra) u += "&" + String(extra).replace(/^[?&]+/, "");
    return u;
  };

  // What the wait3 stream said last: the reporting service's run time and queue, and whether the
  // job ended. Listeners added with KX.aux.onwaitpush see every message after the state changed.
  var push = aux.waitpush = {rt: null, queue: [], done: false};
  var pushListeners = [];
  aux.onwaitpush = function (f) { pushListeners.push(f); };
  root.kx_waitpush = function (m) {
    if (!m || typeof m !== "object") return;
    if (m.t === "rt") {
      push.rt = {utc: Number(m.utc), seen: Number(m.seen)};
    } else if (m.t === "q") {
      var col = m.col || [], q = [], ahead = 0, mine = -1;
      for (var i = 0; i < col.length; i++) {
        var e = col[i] || {};
        if (e.t !== "rpt" && e.t !== "roll") continue;
        var entry = {t: e.t, us: e.t === "rpt" && e.us === true};
        if (entry.us && mine < 0) mine = q.length;
        if (mine < 0) ahead++;
        q.push(entry);
      }
      push.queue = q;
      push.ahead = mine < 0 ? null : ahead;  // entries before this session's first report
    } else if (m.t === "done") {
      push.done = true;
    } else {
      return;
    }
    for (var j = 0; j < pushListeners.length; j++) pushListeners[j](m, push);
  };

  // Long polls. KX.aux.waitevent({evtid, delay, redir, discover, utc, ondone, onpackage}) asks
  // self/waitjs (or self/waitdiscover) and asks again while the job is in progress; ondone gets the
  // final status word ("complete", "cancel", "gone") and the answer object.
  var polls = aux.polls = {};
  aux.waitevent = function (opts) {
    var key = String(opts.evtid || "");
    polls[key] = {opts: opts, utc: opts.utc || "", polls: 0, status: "inprogress"};
    ask(key);
    return polls[key];
  };

  function ask(key) {
    var p = polls[key], o = p.opts, q = [];
    if (o.evtid) q.push("evtid=" + encodeURIComponent(o.evtid));
    if (o.delay) q.push("delay=" + encodeURIComponent(o.delay));
    if (o.discover) {
      if (p.utc) q.push("utc=" + encodeURIComponent(p.utc));
    } else if (o.redir) {
      q.push("redir=true");
    }
    p.polls++;
    var x = new root.XMLHttpRequest();
    x.open("GET", root.kx_getcfgloc("self", o.discover ? "waitdiscover" : "waitjs", q.join("&")), true);
    x.onreadystatechange = function () {
      if (x.readyState !== 4) return;
      if (x.status !== 200) {
        finish(key, "error", {evtid: key, status: "error", http: x.status});
        return;
      }
      // Either a vsevt call, or (redir on a finished job) the report's own script.
      try {
        (new Function("KX", x.responseText))(KX);
      } catch (err) {
        finish(key, "error", {evtid: key, status: "error", error: String(err)});
        return;
      }
      if (polls[key] === p && o.redir && !o.discover && p.status === "inprogress" &&
          !/KX\.aux\.vsevt\(/.test(x.responseText)) {
        finish(key, "complete", {evtid: key, status: "complete", report: true});
      }
    };
    x.send(null);
  }

  function finish(key, status, answer) {
    var p = polls[key];
    if (!p) return;
    p.status = status;
    delete polls[key];
    if (p.opts.ondone) p.opts.ondone(status, answer);
  }

  // The long polls' answer: {evtid, delay?, package?, status}.
  aux.vsevt = function (a) {
    if (!a || typeof a !== "object") return;
    var key = String(a.evtid || ""), p = polls[key];
    if (!p) return;  // not ours, or already finished
    if (a.package) {
      if (a.package.utc) p.utc = String(a.package.utc);
      if (p.opts.onpackage) p.opts.onpackage(a.package);
    }
    if (a.status === "inprogress") {
      // A poll without delay answers at once: pause before the next one.
      if (p.opts.delay || a.package) ask(key);
      else root.setTimeout(function () { if (polls[key] === p) ask(key); }, 1000);
    } else {
      finish(key, String(a.status), a);
    }
  };
})(typeof window !== "undefined" ? window : this);
