// Inline help: the short help texts beside settings ("data-helpitem") show or hide as the user's
// "Inline help" setting and their own choice for each item say (the page renders them so). Each
// gets a button beside it that shows or hides it at once and keeps the choice for this user
// (self/uichange, stored with the account); when the server does not take it, the button's note
// says the choice holds on this page only ("data-kept" on the button says how the last one went).
(function () {
  var sid = new URLSearchParams(window.location.search).get('sid') || '';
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
      button.removeAttribute('data-kept');
      help.hidden = !help.hidden;
      mark();
      var url = '/cfg/cgi?sid=' + encodeURIComponent(sid) + '&area=self&action=uichange&save=true&ihelp=' +
                (help.hidden ? 'off' : 'on') + '&item=' + encodeURIComponent(help.getAttribute('data-helpitem'));
      fetch(url, {credentials: 'same-origin', cache: 'no-store'}).then(function (r) {
        if (!r.ok) throw new Error('the server answered ' + r.status);
        note.hidden = true;
        note.textContent = '';
        button.setAttribute('data-kept', 'true');
      }).catch(function (e) {
        button.setAttribute('data-kept', 'false');
        note.textContent = 'This choice holds on this page only: it was not kept (' + e.message + ').';
        note.hidden = false;
      });
    });
    mark();
    help.parentNode.insertBefore(button, help);
    help.parentNode.insertBefore(note, help.nextSibling);
  }
})();
