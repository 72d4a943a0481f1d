// Shared script of the web interface: tells the start page that scripts run.
document.addEventListener("DOMContentLoaded", function () {
  var s = document.getElementById("kx-status");
  if (s) s.textContent = "kx-script-ready";
});
