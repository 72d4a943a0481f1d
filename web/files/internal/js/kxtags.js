// The mass tags page: lists the tag names in use on monitors (or, ticked, on groups) from the page's
// names request and renames a tag on every monitor through its rename request. A click on a name
// puts it into the rename field. Names are set as text, never markup.
(function () {
  var box = document.getElementById('tagnames');
  if (!box) return;
  var list = document.getElementById('namelist');
  var groups = document.getElementById('grouptags');
  var result = document.getElementById('renameresult');

  function post(url, body, done) {
    var x = new XMLHttpRequest();
    x.open('POST', url, true);
    x.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
    x.onreadystatechange = function () { if (x.readyState === 4) done(x.status, x.responseText); };
    x.send(body);
  }

  function load() {
    post(box.getAttribute('data-url'), 'grouptags=' + (groups.checked ? 'true' : 'false'), function (status, text) {
      while (list.firstChild) list.removeChild(list.firstChild);
      if (status !== 200) return;
      var reply;
      try { reply = JSON.parse(text); } catch (e) { return; }
      (reply.rs || []).forEach(function (row) {
        var li = document.createElement('li');
        li.className = 'tagname';
        li.textContent = row.v;
        li.addEventListener('click', function () { document.getElementById('renamefrom').value = row.v; });
        list.appendChild(li);
      });
    });
  }

  groups.addEventListener('change', load);
  document.getElementById('rename').addEventListener('click', function () {
    var body = 'tag=' + encodeURIComponent(document.getElementById('renamefrom').value) +
               '&renameto=' + encodeURIComponent(document.getElementById('renameto').value);
    post(box.getAttribute('data-rename'), body, function (status) {
      result.textContent = status === 200 ? 'Renamed.' : 'Not all monitors could be saved.';
      load();
    });
  });
  load();
})();
