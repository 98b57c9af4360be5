// The office's page in the browser: draws the charts of cups per day with
// Chart.js from the figures the server put on each canvas, and keeps the
// list of who is having coffee current by asking the server every few
// seconds. Whatever the server sends is set as text; nothing here writes
// HTML, so a name can never become markup. Its words come from the page,
// in the office's language (the data attributes the server wrote).
(function () {
  'use strict';

  var POLL_MS = 3000;

  function drawCharts() {
    // Without Chart.js the table of figures beside each canvas says it all.
    if (typeof Chart === 'undefined') {
      return;
    }
    var canvases = document.querySelectorAll('canvas.cups-chart');
    Array.prototype.forEach.call(canvases, function (canvas) {
      var days = canvas.dataset.days ? canvas.dataset.days.split(',') : [];
      var cups = canvas.dataset.cups ? canvas.dataset.cups.split(',').map(Number) : [];
      canvas.parentNode.classList.add('drawn');
      new Chart(canvas, {
        type: 'bar',
        data: {
          labels: days.map(function (day) { return day.slice(5); }),
          datasets: [{ label: canvas.dataset.label, data: cups, backgroundColor: '#8b5a2b' }]
        },
        options: {
          animation: false,
          responsive: true,
          maintainAspectRatio: false,
          plugins: { legend: { display: false } },
          scales: { y: { beginAtZero: true, ticks: { precision: 0 } } }
        }
      });
    });
  }

  function showDrinkers(list, state, answer) {
    while (list.firstChild) {
      list.removeChild(list.firstChild);
    }
    answer.drinkers.forEach(function (d) {
      var item = document.createElement('li');
      item.textContent = d.name || d.uid;
      list.appendChild(item);
    });
    if (answer.drinkers.length === 0) {
      var empty = document.createElement('li');
      empty.className = 'empty';
      empty.textContent = list.dataset.empty;
      list.appendChild(empty);
    }
    state.textContent = answer.connected ? '' : list.dataset.away;
  }

  function keepLive() {
    var list = document.getElementById('drinkers');
    var state = document.getElementById('bus-state');
    if (!list || !state) {
      return;
    }
    function poll() {
      fetch(list.dataset.live, { credentials: 'same-origin', cache: 'no-store' })
        .then(function (r) { return r.ok ? r.json() : null; })
        .then(function (answer) { if (answer) { showDrinkers(list, state, answer); } })
        .catch(function () { /* the next poll tries again */ })
        .then(function () { setTimeout(poll, POLL_MS); });
    }
    setTimeout(poll, POLL_MS);
  }

  document.addEventListener('DOMContentLoaded', function () {
    drawCharts();
    keepLive();
  });
})();
