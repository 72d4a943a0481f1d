// The SmartGroup rule editor shows the settings of the chosen mode only: a mode's pair (add or
// remove) reads the same settings, so each setting's "data-modes" lists the halves of the mode
// numbers it belongs to (0 group, 1 state, 2 pattern, 3 tag). Hidden settings keep their values
// and still post, so nothing typed is lost by trying another mode.
(function () {
  var mode = document.getElementById('sub-mode');
  if (!mode) return;
  function show() {
    var kind = String(Math.floor(parseInt(mode.value, 10) / 2));
    var settings = document.querySelectorAll('#subform [data-modes]');
    for (var i = 0; i < settings.length; ++i) {
      var used = settings[i].getAttribute('data-modes').split(' ').indexOf(kind) >= 0;
      settings[i].style.display = used ? '' : 'none';
    }
  }
  mode.addEventListener('change', show);
  show();
})();
