// The clone button of the container edit pages. groups/clone answers a small script text,
// "{ pass: true, sysg: false }"; its two flags are read by pattern, never evaluated.
function kxCloneAnswer(text) {
  var pass = /pass\s*:\s*true/.test(text), sysg = /sysg\s*:\s*true/.test(text);
  return {pass: pass, sysg: sysg};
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
      note.textContent = !a.pass ? "The clone failed." : a.sysg ? "System groups are not cloned." : "Cloned.";
    };
    r.send(body);
  });
})();
