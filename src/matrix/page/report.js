// SPDX-License-Identifier: MIT
// The page of velk-matrix --html: draws the counts, the grid, the diffs, the changes and the
// script's coverage from the data velk-matrix put beside this script. Every text from the data
// goes into the document as text (textContent), never as markup: file contents are hostile.
'use strict';
(function () {
  const data = JSON.parse(document.getElementById('velk-data').textContent);
  // A diff longer than this many lines is shown collapsed, with its count, until asked for.
  const DiffShowLines = 300;
  const Words = { s: 'same', c: 'changed', n: 'new', m: 'missing', f: 'failed', '.': '' };
  const Classes = { s: 's-same', c: 's-changed', n: 's-new', m: 's-missing', f: 's-failed', '.': 's-none' };
  const checked = data.snapshot !== null;
  const state = { selections: '', files: '', onlyChanged: false, view: 'grid', cell: null, against: -1,
    scriptDrawn: false };

  function el(tag, props, ...children) {
    const node = document.createElement(tag);
    if (props) {
      for (const key of Object.keys(props)) {
        if (key === 'text') node.textContent = props[key];
        else if (key === 'className') node.className = props[key];
        else if (key === 'dataset') Object.assign(node.dataset, props[key]);
        else if (key === 'on') for (const ev of Object.keys(props.on)) node.addEventListener(ev, props.on[ev]);
        else node.setAttribute(key, props[key]);
      }
    }
    for (const child of children) if (child !== null && child !== undefined)
      node.append(typeof child === 'string' ? document.createTextNode(child) : child);
    return node;
  }

  // A filter: a glob when it holds * ? or [, else a part of the name, case ignored.
  function matcher(text) {
    text = text.trim();
    if (!text) return () => true;
    if (/[*?[]/.test(text)) {
      let source = '';
      for (const c of text) {
        if (c === '*') source += '.*';
        else if (c === '?') source += '.';
        else if (c === '[' || c === ']') source += c;
        else source += c.replace(/[.*+?^${}()|\\/]/g, '\\$&');
      }
      let re;
      try { re = new RegExp('^' + source + '$', 'i'); } catch (e) { return () => false; }
      return (name) => re.test(name);
    }
    const lower = text.toLowerCase();
    return (name) => name.toLowerCase().includes(lower);
  }

  function shownRows() {
    const match = matcher(state.selections);
    const rows = [];
    data.selections.forEach((row, i) => {
      if (!match(row[0])) return;
      if (state.onlyChanged && !/[cnmf]/.test(data.cells[i])) return;
      rows.push(i);
    });
    return rows;
  }

  function shownColumns() {
    const match = matcher(state.files);
    const columns = [];
    data.files.forEach((path, c) => { if (match(path)) columns.push(c); });
    return columns;
  }

  function drawCounts() {
    const counts = data.counts;
    const box = document.getElementById('counts');
    const card = (id, label, value, title) => el('div', { className: 'count ' + id, id: 'count-' + id,
      'data-count': String(value), title: title || '' }, el('b', { text: String(value) }), label);
    box.append(card('selections', 'selections', counts.selections));
    box.append(card('passed', checked ? 'passed (ran, match the snapshot)' : 'passed (exit status 0)', counts.passed));
    box.append(card('failed', 'failed', counts.failed));
    if (checked) box.append(card('changed', 'changed against the snapshot', counts.changed));
    else box.append(el('div', { className: 'count changed', id: 'count-changed', 'data-count': '' },
      el('b', { text: '-' }), 'no snapshot (--check)'));
    box.append(card('files', 'output files', counts.files));
    if (data.onlyInSnapshot.length)
      box.append(card('only', 'in the snapshot, not run', data.onlyInSnapshot.length, data.onlyInSnapshot.join(' ')));
    const parts = ['script ' + data.script, 'output tree ' + data.output];
    if (checked) parts.push('snapshot ' + data.snapshot);
    document.getElementById('subtitle').textContent = parts.join(' \u00b7 ');
    document.title = 'velk-matrix: ' + data.script;
  }

  // Grid rows are drawn this many cells at a time: the first share at once, the rest between
  // frames, so that a large grid is usable while it is still being drawn.
  const GridCellsAtOnce = 20000;
  let gridDrawing = 0;  // the drawing in progress; a newer one stops an older one

  function gridRow(i, columns) {
    const row = data.selections[i];
    const tr = document.createElement('tr');
    tr.append(el('th', { text: row[0], title: row[4] || '' }));
    let status = row[1];
    if (checked && row[3]) status += ' \u00b7 ' + row[3];
    tr.append(el('td', { text: status, className: row[2] ? 'err' : '' }));
    const letters = data.cells[i];
    for (const c of columns) {
      const letter = letters[c];
      const td = document.createElement('td');
      td.className = 'cell ' + Classes[letter] + (data.redacted[c] ? ' redacted' : '');
      td.textContent = Words[letter];
      td.dataset.i = i;
      td.dataset.c = c;
      td.tabIndex = 0;
      if (state.cell && state.cell[0] === i && state.cell[1] === c) td.classList.add('picked');
      tr.append(td);
    }
    return tr;
  }

  function drawGrid() {
    const rows = shownRows(), columns = shownColumns();
    const table = document.getElementById('grid');
    const head = el('tr', null, el('th', { text: 'Selection' }), el('th', { text: 'Status' }));
    for (const c of columns)
      head.append(el('th', { text: data.files[c], title: data.redacted[c] ? 'content redacted' : '',
        className: data.redacted[c] ? 'redacted' : '' }));
    const body = document.createElement('tbody');
    const thead = document.createElement('thead');
    thead.append(head);
    const perChunk = Math.max(1, Math.floor(GridCellsAtOnce / (columns.length + 2)));
    const drawing = ++gridDrawing;
    let next = 0;
    const chunk = () => {
      if (drawing !== gridDrawing) return;
      const rowsNow = document.createDocumentFragment();
      for (const end = Math.min(rows.length, next + perChunk); next < end; ++next) rowsNow.append(gridRow(rows[next], columns));
      body.append(rowsNow);
      if (next < rows.length) setTimeout(chunk, 0);
      else table.dataset.drawn = String(drawing);
    };
    chunk();
    table.replaceChildren(thead, body);
    document.getElementById('filter-shown').textContent = 'showing ' + rows.length + ' of ' +
      data.selections.length + ' selections, ' + columns.length + ' of ' + data.files.length + ' files';
  }

  // The pieces behind line `n` (1-based) of the file whose map is `map`.
  function originsOf(map, n) {
    if (map < 0) return [];
    const lines = data.fileMaps[map];
    if (n < 1 || n > lines.length) return [];
    return data.lineLists[lines[n - 1]].map((p) => data.pieces[p]);
  }

  function originNode(pieces) {
    if (!pieces.length) return null;
    const span = el('span', { className: 'origin' }, '\u2190 ');
    pieces.forEach((piece, k) => {
      const [source, line, condition, origin, stream, streamLine] = piece;
      if (k) span.append(' + ');
      const link = el('a', { className: 'origin', href: '#', text: source + '(' + line + ')',
        title: 'show this line of the script', on: { click: (ev) => { ev.preventDefault(); showScriptLine(source, line, condition); } } });
      link.dataset.source = source;
      link.dataset.line = line;
      if (origin === 'data') span.append(stream + '(' + streamLine + ') by #READ at ');
      if (origin === 'capture') span.append('`' + stream + '`(' + streamLine + ') by #RDRUN at ');
      span.append(link);
      if (condition) span.append(' when ' + condition);
    });
    return span;
  }

  function flipped(lines) {
    return lines.map((line) => {
      if (line.startsWith('+')) return '-' + line.slice(1);
      if (line.startsWith('-')) return '+' + line.slice(1);
      const m = /^@@ -(\S+) \+(\S+) @@(.*)$/.exec(line);
      return m ? '@@ -' + m[2] + ' +' + m[1] + ' @@' + m[3] : line;
    });
  }

  // A diff as lines, each changed line with the script line behind it where a map has it.
  function diffNode(text, flip, newMap, oldMap) {
    let lines = text.split('\n');
    if (lines.length && lines[lines.length - 1] === '') lines.pop();
    if (flip) lines = flipped(lines);
    let added = 0, removed = 0;
    for (const line of lines) {
      if (line.startsWith('+')) ++added;
      else if (line.startsWith('-')) ++removed;
    }
    const box = el('div', { className: 'diff-box' });
    const draw = () => {
      const pre = el('div', { className: 'diff', role: 'table' });
      let oldLine = 0, newLine = 0;
      for (const line of lines) {
        const hunk = /^@@ -(\d+)(?:,\d+)? \+(\d+)(?:,\d+)? @@/.exec(line);
        let row;
        if (hunk) {
          oldLine = Number(hunk[1]);
          newLine = Number(hunk[2]);
          row = el('div', { className: 'hunk', text: line });
        } else if (line.startsWith('+')) {
          row = el('div', { className: 'add', text: line });
          row.append(originNode(originsOf(newMap, newLine)) || '');
          ++newLine;
        } else if (line.startsWith('-')) {
          row = el('div', { className: 'del', text: line });
          row.append(originNode(originsOf(oldMap, oldLine)) || '');
          ++oldLine;
        } else if (line.startsWith(' ')) {
          row = el('div', { text: line });
          ++oldLine;
          ++newLine;
        } else {
          row = el('div', { className: 'note', text: line.replace(/^\\ /, '') });
        }
        pre.append(row);
      }
      box.replaceChildren(pre);
    };
    if (lines.length > DiffShowLines) {
      box.append(el('div', { className: 'collapsed' },
        'This diff has ' + lines.length + ' lines (+' + added + ' \u2212' + removed + '), collapsed. ',
        el('button', { type: 'button', className: 'link show-diff', text: 'Show it', on: { click: draw } })));
    } else {
      draw();
    }
    return box;
  }

  // What a diff changes: its removed and added lines, without the context around them or the
  // line numbers, so that a change made in files that differ elsewhere counts as one.
  const changeKeys = new Map();
  function changeKey(d) {
    if (!changeKeys.has(d)) changeKeys.set(d, data.diffs[d].split('\n').filter((l) => /^[^ @]/.test(l)).join('\n'));
    return changeKeys.get(d);
  }

  function namesOf(indexes) {
    return indexes.map((i) => data.selections[i][0]).join(', ');
  }

  // The selections whose content of column `c` every other content was diffed against.
  function referenceRows(c) {
    const olds = new Set(Object.keys(data.pairs[c]).map((key) => Number(key.split(',')[0])));
    const rows = [];
    data.variants.forEach((row, i) => { if (olds.has(row[c])) rows.push(i); });
    return rows;
  }

  function comparisonNode(i, c) {
    const path = data.files[c];
    const mine = data.variants[i][c];
    if (state.against < 0) {
      const letter = data.compare[i][c];
      const d = data.snapDiffs[i][c];
      if (data.redacted[c]) {
        const said = { s: 'the same as in the snapshot', c: 'changed against the snapshot', '.': 'in neither the run nor the snapshot' };
        return el('p', { className: 'redacted', text: 'The content of ' + path + ' is redacted (--redact): it is ' + said[letter] + '.' });
      }
      if (d < 0) {
        if (mine < 0) return el('p', { className: 'muted', text: 'Neither the run nor the snapshot has ' + path + '.' });
        return el('p', { className: 'muted', text: 'The same as the snapshot.' });
      }
      const box = el('div');
      const key = changeKey(d);
      const others = [];
      data.snapDiffs.forEach((row, k) => { if (row[c] >= 0 && changeKey(row[c]) === key) others.push(k); });
      if (others.length > 1) {
        box.append(el('details', { className: 'same-in' },
          el('summary', { text: 'The same change is in ' + others.length + ' selections' }),
          el('p', { text: namesOf(others) })));
      }
      box.append(diffNode(data.diffs[d], false, data.maps[i][c], -1));
      return box;
    }
    const j = state.against;
    const theirs = data.variants[j][c];
    const other = data.selections[j][0];
    if (mine < 0 || theirs < 0)
      return el('p', { className: 'muted', text: (mine < 0 ? data.selections[i][0] : other) + ' has no ' + path + '.' });
    if (mine === theirs) return el('p', { className: 'muted', text: 'The same content as in ' + other + '.' });
    if (data.redacted[c])
      return el('p', { className: 'redacted', text: 'The content of ' + path + ' is redacted (--redact): it differs from ' + other + '.' });
    const pairs = data.pairs[c];
    if (theirs + ',' + mine in pairs) return diffNode(data.diffs[pairs[theirs + ',' + mine]], false, data.maps[i][c], data.maps[j][c]);
    if (mine + ',' + theirs in pairs) return diffNode(data.diffs[pairs[mine + ',' + theirs]], true, data.maps[i][c], data.maps[j][c]);
    const refs = referenceRows(c).slice(0, 20);
    return el('p', { className: 'muted', text: 'The page holds the diffs of each file against its most common contents only, and ' +
      'neither of these two has one. Compare with one of: ' + namesOf(refs) + '.' });
  }

  function openCell(i, c) {
    state.cell = [i, c];
    for (const picked of document.querySelectorAll('#grid td.picked')) picked.classList.remove('picked');
    const td = document.querySelector('#grid td[data-i="' + i + '"][data-c="' + c + '"]');
    if (td) td.classList.add('picked');
    if (state.against >= 0 && (state.against === i || state.against >= data.selections.length)) state.against = -1;
    if (!checked && state.against < 0) {
      const other = data.variants.findIndex((row, k) => k !== i && row[c] >= 0);
      state.against = other;
    }
    drawDetail();
  }

  function drawDetail() {
    const detail = document.getElementById('detail');
    if (!state.cell) { detail.hidden = true; return; }
    const [i, c] = state.cell;
    const row = data.selections[i];
    const letter = data.cells[i][c];
    const select = el('select', { id: 'against', 'aria-label': 'compare with' });
    if (checked) select.append(el('option', { value: '-1', text: 'the snapshot' }));
    data.selections.forEach((other, k) => {
      if (k === i) return;
      const option = el('option', { value: String(k), text: 'selection ' + other[0] });
      if (data.variants[k][c] < 0) option.textContent += ' (no such file)';
      select.append(option);
    });
    select.value = String(state.against);
    select.addEventListener('change', () => { state.against = Number(select.value); drawDetail(); });
    const parts = [el('h2', { id: 'detail-title', text: row[0] + ' \u2014 ' + data.files[c] }),
      el('p', null, el('span', { className: 'cell-status ' + Classes[letter], text: Words[letter] || 'no file' }),
        ' \u00b7 compare with ', select)];
    if (row[2]) parts.push(el('p', { className: 'err', text: 'This selection failed (status ' + row[1] + ')' + (row[4] ? ': ' + row[4] : '.') }));
    if (data.selections.length < 2 && !checked) parts.push(el('p', { className: 'muted', text: 'Nothing to compare with: no snapshot and no other selection.' }));
    else parts.push(comparisonNode(i, c));
    detail.replaceChildren(...parts);
    detail.hidden = false;
  }

  function drawChanges() {
    const view = document.getElementById('changes-view');
    if (!checked) {
      view.replaceChildren(el('p', { className: 'muted', text: 'No snapshot was checked (--check): no changes to list.' }));
      return;
    }
    const rows = shownRows(), parts = [];
    for (const c of shownColumns()) {
      if (data.redacted[c]) continue;
      const groups = new Map();
      for (const i of rows) {
        const d = data.snapDiffs[i][c];
        if (d < 0) continue;
        const key = changeKey(d);
        if (!groups.has(key)) groups.set(key, [d, []]);
        groups.get(key)[1].push(i);
      }
      const sorted = [...groups.values()].sort((a, b) => b[1].length - a[1].length);
      for (const [d, members] of sorted) {
        const open = el('button', { type: 'button', className: 'link', text: 'open', on: { click: () => {
          state.against = -1; showView('grid'); openCell(members[0], c); } } });
        const lines = data.diffs[d].split('\n').filter((l) => /^[+-]/.test(l)).length;
        parts.push(el('div', { className: 'change' }, el('b', { text: data.files[c] }),
          ' \u00b7 ' + lines + ' changed line' + (lines === 1 ? '' : 's') + ' \u00b7 in ' + members.length +
          ' selection' + (members.length === 1 ? '' : 's') + ': ', el('span', { className: 'members', text: namesOf(members) }), ' ', open));
      }
    }
    if (!parts.length) parts.push(el('p', { className: 'muted', text: 'No file differs from the snapshot.' }));
    view.replaceChildren(el('p', { className: 'muted', text: 'Each change against the snapshot once, with the selections it is in.' }), ...parts);
  }

  function drawScript() {
    const view = document.getElementById('script-view');
    const total = data.selections.length;
    const source = data.source;
    const blocks = source.sources.map((name) => el('div', { className: 'source' }, el('h3', { text: name }),
      el('div', { className: 'script' })));
    let never = 0, text = 0;
    for (const [s, line, content, emitted] of source.lines) {
      const kind = emitted < 0 ? 'directive' : emitted === 0 ? 'never' : 'text';
      const row = el('div', { className: kind, id: 'src' + s + '-L' + line });
      row.append(el('span', { className: 'n', text: String(line) }));
      let label = '';
      if (emitted === 0) { label = 'never'; ++never; }
      else if (emitted > 0) label = emitted + ' of ' + total;
      if (emitted >= 0) ++text;
      row.append(el('span', { className: 'k', text: label, title: emitted >= 0 ? 'selections that emit this line' : '' }));
      const t = el('span', { className: 't', text: content === null ? '(hidden: this line writes to a redacted file)' : content });
      if (content === null) t.classList.add('redacted');
      if (emitted > 0) t.style.setProperty('--share', String(emitted / Math.max(total, 1)));
      row.append(t);
      blocks[s].lastChild.append(row);
    }
    const head = el('p', { id: 'coverage-summary', text: text + ' text lines, ' + never + ' emitted by no selection' +
      (data.sourceTruncated ? ' (the script is longer than the page reads)' : '') + '.' });
    view.replaceChildren(el('p', { id: 'script-pick', className: 'muted' }), head, ...blocks);
    state.scriptDrawn = true;
  }

  function showScriptLine(source, line, condition) {
    showView('script');
    const s = data.source.sources.indexOf(source);
    for (const picked of document.querySelectorAll('.script .picked')) picked.classList.remove('picked');
    const row = document.getElementById('src' + s + '-L' + line);
    const pick = document.getElementById('script-pick');
    pick.textContent = source + '(' + line + ')' + (condition ? ' when ' + condition : '');
    if (row) {
      row.classList.add('picked');
      row.scrollIntoView({ block: 'center' });
    }
  }

  function showView(view) {
    state.view = view;
    for (const button of document.querySelectorAll('#tabs button'))
      button.classList.toggle('active', button.dataset.view === view);
    for (const name of ['grid', 'changes', 'script'])
      document.getElementById(name + '-view').hidden = name !== view;
    if (view === 'changes') drawChanges();
    if (view === 'script' && !state.scriptDrawn) drawScript();
  }

  function refilter() {
    state.selections = document.getElementById('filter-selections').value;
    state.files = document.getElementById('filter-files').value;
    state.onlyChanged = document.getElementById('filter-changed').checked;
    drawGrid();
    if (state.view === 'changes') drawChanges();
  }

  drawCounts();
  drawGrid();
  const grid = document.getElementById('grid');
  const pickCell = (ev) => {
    const td = ev.target.closest('td.cell');
    if (td) openCell(Number(td.dataset.i), Number(td.dataset.c));
  };
  grid.addEventListener('click', pickCell);
  grid.addEventListener('keydown', (ev) => { if (ev.key === 'Enter' || ev.key === ' ') { ev.preventDefault(); pickCell(ev); } });
  for (const id of ['filter-selections', 'filter-files', 'filter-changed'])
    document.getElementById(id).addEventListener('input', refilter);
  for (const button of document.querySelectorAll('#tabs button'))
    button.addEventListener('click', () => showView(button.dataset.view));
  // The mark that the page is usable: counts and grid drawn.
  window.velkReadyAt = performance.now();
  document.documentElement.setAttribute('data-ready', '1');
})();
