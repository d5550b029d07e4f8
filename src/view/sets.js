(() => {
  'use strict';
  // A collection's page holds each set's page in a <template data-set=K>;
  // the set the address names (?set=K, else set 0) is put in the page here,
  // with the chooser at the top of its header, before the page's own script
  // runs on it. Choosing another set opens the page with its number.
  const chooser = document.getElementById('set'), nav = document.getElementById('sets');
  const sets = document.querySelectorAll('template[data-set]');
  if (!sets.length) return;
  const asked = new URLSearchParams(location.search).get('set');
  const k = /^[0-9]+$/.test(asked || '') && +asked < sets.length ? +asked : 0;
  const shown = sets[k].content.cloneNode(true);
  const header = shown.querySelector('header');
  if (header) header.prepend(nav);
  document.currentScript.before(shown);
  chooser.value = String(k);
  chooser.addEventListener('change', () => {
    location.search = '?set=' + chooser.value;
  });
})();
