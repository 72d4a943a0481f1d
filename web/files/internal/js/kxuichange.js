// One choice of the interface kept for this user (self/uichange, stored with the account): the
// help items (kxhelp.js) and the panels (kxpanel.js) call kxUiChange with the query of the choice
// ("ihelp=on&item=..."), the button that made it and the note beside it. "data-kept" on the button
// says how the last one went; when the server does not take it, the note says the choice holds on
// this page only.
window.kxUiChange = (function () {
  var sid = new URLSearchParams(window.location.search).get('sid') || '';
  return function (query, button, note) {
    button.removeAttribute('data-kept');
    var url = '/cfg/cgi?sid=' + encodeURIComponent(sid) + '&area=self&action=uichange&save=true&' + query;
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
  };
})();
