// The error pages: inside a session they get the shell (the side menu of self/sidemenu) and a way
// back to the page before and to the session's first page; without one they lead to the sign-in.
(function () {
  var m = /[?&]sid=(-?\d+)(&|$)/.exec(location.search);
  var back = document.getElementById("back"), home = document.getElementById("home");
  var sid = m ? m[1] : "";
  home.href = sid ? "/cfg/cgi?sid=" + sid + "&area=self&action=firstpage" : "/login_form.htm";
  if (!sid) home.textContent = "Sign in";
  var before = document.referrer;
  if (before && before.indexOf(location.origin + "/") === 0 && before !== location.href) back.href = before;
  else back.parentNode.removeChild(back);
  if (!sid) return;
  // The side menu page is not open to guests; their shell comes from the About page.
  function shell(action, fallback) {
    var x = new XMLHttpRequest();
    x.open("GET", "/cfg/cgi?sid=" + sid + "&area=self&action=" + action);
    x.onload = function () {
      if (x.status !== 200) {
        if (fallback) shell(fallback, "");
        return;
      }
      var doc = new DOMParser().parseFromString(x.responseText, "text/html");
      var page = document.getElementById("page");
      ["shellbar", "sidemenu"].forEach(function (id) {
        var n = doc.getElementById(id);
        if (n) document.body.insertBefore(document.importNode(n, true), page);
      });
      var s = document.createElement("script");
      s.src = "/js/kxshell.js";
      document.body.appendChild(s);
    };
    x.send();
  }
  shell("sidemenu", "about");
})();
