// Panels: the parts of a form a person opens when they need them (v8.panel.open: a fieldset with
// "data-panel", the item below ui/iexpand, and "data-state", open "on" or closed "off" as the
// user's "Panels" setting and their own choice say). The page renders every panel open, so without
// scripts every setting shows; this script closes the closed ones and makes each title the button
// that opens or closes its panel at once and keeps the choice for this user (kxuichange.js). A
// closed panel's fields still post. A panel that holds a field a check refused (marked
// aria-invalid, before or after this script ran, or named by a refusal of the server's
// "data-field") opens itself so the message beside the field is seen; that is no choice of the
// person's and is not kept.
(function () {
  var panels = document.querySelectorAll('fieldset[data-panel]');
  for (var i = 0; i < panels.length; ++i) attach(panels[i]);

  function attach(panel) {
    var legend = panel.querySelector(':scope > legend');
    var body = panel.querySelector(':scope > .panel-body');
    if (!legend || !body) return;
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'panel-toggle';
    button.setAttribute('aria-controls', body.id);
    var picture = document.createElement('img');
    picture.alt = '';
    picture.width = 16;
    picture.height = 16;
    var title = document.createElement('span');
    title.textContent = legend.textContent;
    button.appendChild(picture);
    button.appendChild(title);
    legend.textContent = '';
    legend.appendChild(button);
    var note = document.createElement('span');
    note.className = 'field-message panel-note';
    note.hidden = true;
    legend.insertAdjacentElement('afterend', note);

    function show(open) {
      body.hidden = !open;
      panel.classList.toggle('panel-closed', !open);
      button.setAttribute('aria-expanded', open ? 'true' : 'false');
      picture.src = '/cfg/v8/button_' + (open ? 'collapse' : 'expand') + '.png';
    }
    panel.kxPanelOpen = function () { if (body.hidden) show(true); };

    button.addEventListener('click', function () {
      var open = body.hidden;
      show(open);
      window.kxUiChange('iexpand=' + (open ? 'on' : 'off') + '&item=' + encodeURIComponent(panel.getAttribute('data-panel')),
                        button, note);
    });
    show(panel.getAttribute('data-state') !== 'off');
  }

  // Every closed panel around `field` opened.
  function reveal(field) {
    var opened = false;
    for (var p = field.closest('fieldset[data-panel]'); p; p = p.parentElement && p.parentElement.closest('fieldset[data-panel]')) {
      if (p.kxPanelOpen && p.classList.contains('panel-closed')) {
        p.kxPanelOpen();
        opened = true;
      }
    }
    return opened;
  }

  var marked = document.querySelectorAll('[aria-invalid=true], .invalid');
  for (var m = 0; m < marked.length; ++m) reveal(marked[m]);
  var refusals = document.querySelectorAll('[data-field]');
  for (var r = 0; r < refusals.length; ++r) {
    var about = document.getElementById(refusals[r].getAttribute('data-field') || '');
    if (about) reveal(about);
  }

  // A field marked later (the form's check at a submit) opens its panel; the check's focus on the
  // first refused field missed it while it was hidden, so it is given again.
  new MutationObserver(function (changes) {
    var first = null;
    changes.forEach(function (c) {
      if (c.target.getAttribute('aria-invalid') === 'true' && reveal(c.target) && !first) first = c.target;
    });
    var focused = document.activeElement;
    if (first && !(focused && focused.getAttribute('aria-invalid') === 'true')) {
      var form = first.form || document;
      (form.querySelector('[aria-invalid=true]') || first).focus();
    }
  }).observe(document.body, {attributes: true, subtree: true, attributeFilter: ['aria-invalid']});
  // The browser's own check of a field (required, a pattern) cannot show its message on a hidden one.
  document.addEventListener('invalid', function (e) { reveal(e.target); }, true);
})();
