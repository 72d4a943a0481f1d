// Inline help: the short help texts beside settings ("data-helpitem") show or hide as the user's
// "Inline help" setting and their own choice for each item say (the page renders them so). Each
// gets a button beside it that shows or hides it at once and keeps the choice for this user
// (kxuichange.js).
(function () {
  var items = document.querySelectorAll('[data-helpitem]');
  for (var i = 0; i < items.length; ++i) attach(items[i], i);

  function attach(help, n) {
    if (!help.id) help.id = 'helpitem-' + n;
    var button = document.createElement('button');
    button.type = 'button';
    button.className = 'help-toggle';
    button.setAttribute('aria-controls', help.id);
    var note = document.createElement('span');
    note.className = 'field-message help-note';
    note.hidden = true;
    function mark() {
      button.textContent = help.hidden ? 'Help' : 'Hide help';
      button.setAttribute('aria-expanded', help.hidden ? 'false' : 'true');
    }
    button.addEventListener('click', function () {
      help.hidden = !help.hidden;
      mark();
      window.kxUiChange('ihelp=' + (help.hidden ? 'off' : 'on') + '&item=' + encodeURIComponent(help.getAttribute('data-helpitem')),
                        button, note);
    });
    mark();
    help.parentNode.insertBefore(button, help);
    help.parentNode.insertBefore(note, help.nextSibling);
  }
})();
