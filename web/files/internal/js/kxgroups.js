// The clone button of the container edit pages. groups/clone answers a small script text,
// "{ pass: true, sysg: false }", after a failure (or beside the copies made, what was not copied)
// with why: "<reason>" (a JSON string); its parts
// are read by pattern, never evaluated.
function kxCloneAnswer(text) {
  var pass = /pass\s*:\s*true/.test(text), sysg = /sysg\s*:\s*true/.test(text);
  var why = /why\s*:\s*("(?:[^"\\]|\\.)*")/.exec(text), reason = "";
  if (why) try { reason = JSON.parse(why[1]); } catch (e) { reason = ""; }
  return {pass: pass, sysg: sysg, why: reason};
}

// The words the note shows for an answer; a passed one with why says what was not copied.
function kxCloneNote(a) {
  if (!a.pass) return a.why ? "Not cloned: " + a.why + "." : "The clone failed.";
  var done = a.sysg ? "System groups are not cloned." : "Cloned.";
  return a.why ? done + " " + a.why : done;
}

(function () {
  var button = document.getElementById("clone"), note = document.getElementById("cloneanswer");
  if (!button) return;
  button.addEventListener("click", function () {
    var body = "member=" + encodeURIComponent(button.getAttribute("data-id"));
    var parent = button.getAttribute("data-parent");
    if (parent && parent !== "0") body += "&parent=" + encodeURIComponent(parent);
    var r = new XMLHttpRequest();
    r.open("POST", "/cfg/cgi?sid=" + encodeURIComponent(button.getAttribute("data-sid")) + "&area=groups&action=clone");
    r.setRequestHeader("Content-Type", "application/x-www-form-urlencoded");
    r.onload = function () {
      var a = kxCloneAnswer(r.status === 200 ? r.responseText : "");
      note.textContent = kxCloneNote(a);
    };
    r.send(body);
  });
})();
