// The mass edit pages. The filter form sends its quick search to filters/quickload and comes back to
// the list. The grid adds one column per definition ("x(path)", "p(list column)", "t(tag name)") with
// one cell per monitor row; Save posts every column definition as c<n> and each cell that was
// changed as "<monitor id>:<n>", and marks the rows of the monitors the save refused. Nothing is
// saved when any monitor is refused. Texts from the page and the answer are set as text, never markup.
// The answer of the last save stays shown after a reload of the page.
(function () {
  function post(url, body, done) {
    var x = new XMLHttpRequest();
    x.open('POST', url, true);
    x.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');
    x.onreadystatechange = function () { if (x.readyState === 4) done(x.status, x.responseText); };
    x.send(body);
  }

  var filter = document.getElementById('massfilter');
  if (filter) {
    filter.addEventListener('submit', function (e) {
      e.preventDefault();
      var body = 'qfkey=' + encodeURIComponent(document.getElementById('qfkey').value) +
                 '&by=' + encodeURIComponent(document.getElementById('by').value);
      post(filter.getAttribute('action'), body, function () { location.href = filter.getAttribute('data-back'); });
    });
  }

  var grid = document.getElementById('massgrid');
  if (!grid) return;
  var columns = [];
  var stored = 'kxmass.reply';

  function rows() { return grid.querySelectorAll('tr.massrow'); }
  function cell(id, n) {
    return grid.querySelector('input.cell[data-id="' + String(id).replace(/[^0-9]/g, '') + '"][data-col="' + n + '"]');
  }

  function addColumn(definition) {
    var text = String(definition || '').replace(/^[ \t]+/, '');
    if (!text) return -1;
    var n = columns.length;
    columns.push(text);
    var th = document.createElement('th');
    th.className = 'col';
    th.setAttribute('data-col', n);
    th.textContent = text;
    document.getElementById('colrow').appendChild(th);
    var all = rows();
    for (var i = 0; i < all.length; ++i) {
      var td = document.createElement('td');
      var input = document.createElement('input');
      input.type = 'text';
      input.className = 'cell';
      input.placeholder = 'unchanged';
      input.setAttribute('data-id', all[i].getAttribute('data-id'));
      input.setAttribute('data-col', n);
      input.addEventListener('input', function () { this.setAttribute('data-changed', 'true'); });
      td.appendChild(input);
      all[i].appendChild(td);
    }
    return n;
  }

  function setCell(id, n, value) {
    var input = cell(id, n);
    if (!input) return false;
    input.value = value;
    input.setAttribute('data-changed', 'true');
    return true;
  }

  function body() {
    var parts = [];
    for (var i = 0; i < columns.length; ++i) parts.push('c' + i + '=' + encodeURIComponent(columns[i]));
    var changed = grid.querySelectorAll('input.cell[data-changed="true"]');
    for (var j = 0; j < changed.length; ++j)
      parts.push(encodeURIComponent(changed[j].getAttribute('data-id') + ':' + changed[j].getAttribute('data-col')) +
                 '=' + encodeURIComponent(changed[j].value));
    return parts.join('&');
  }

  function show(text) {
    document.getElementById('massreply').textContent = text;
    var all = rows();
    for (var i = 0; i < all.length; ++i) {
      all[i].className = 'massrow';
      all[i].querySelector('td.result').textContent = '';
    }
    var answer;
    try { answer = JSON.parse(text); } catch (e) { answer = null; }
    var result = document.getElementById('massresult');
    if (!answer || !answer.err) { result.textContent = 'The server did not answer the save; reload the page to see what is stored.'; return; }
    for (var k = 0; k < answer.err.length; ++k) {
      var row = grid.querySelector('tr.massrow[data-id="' + String(answer.err[k].id).replace(/[^0-9]/g, '') + '"]');
      if (!row) continue;
      row.className = 'massrow refused';
      row.querySelector('td.result').textContent = answer.err[k].v;
    }
    result.textContent = answer.err.length
      ? (answer.err.length == 1 ? '1 monitor was refused' : answer.err.length + ' monitors were refused') + '; nothing was saved.'
      : 'The changes were saved.';
  }

  function save(done) {
    post(grid.getAttribute('data-save'), body(), function (status, text) {
      try { sessionStorage.setItem(stored, text); } catch (e) {}
      show(text);
      if (done) done(text);
    });
  }

  document.getElementById('addcol').addEventListener('click', function () {
    var input = document.getElementById('newcol');
    if (addColumn(input.value) >= 0) input.value = '';
  });
  document.getElementById('masssave').addEventListener('click', function () { save(null); });
  try {
    var last = sessionStorage.getItem(stored);
    // The answer of a save that reloaded the page, said once.
    if (last) { sessionStorage.removeItem(stored); show(last); }
  } catch (e) {}

  window.kxMass = {addColumn: addColumn, setCell: setCell, save: save, body: body};
})();
