"""Developer diagnostics of a query tree: its SQL as an indented text, one block per node, and
a drawing of the tree with every node's SQL, written to a folder and served to a browser.

`MARLIX_SHOW_FORMATTED_SQL(node)` is the string form of every query-tree node. `debug_vis`
writes the drawing. Nothing here touches the database or changes a node: the only calls into
the tree are each node's `generate_sql()` and `depends_on()`.

The page that `debug_vis` writes is self-contained (no script from anywhere else) and every
text it shows is escaped; its server listens on 127.0.0.1 only, serves only the files the
call wrote, and stops with `stop_servers()` or at the end of the process.
"""

from __future__ import annotations

import atexit
import base64
import hashlib
import html
import http.server
import json
import logging
import os
import threading
import time
import webbrowser

import networkx as nx
from networkx.readwrite import json_graph
from pygments import lex
from pygments.lexers.sql import SqlLexer
from pygments.token import Punctuation, Whitespace
from pygraphviz import AGraph  # noqa: F401 - the layout and the DOT file need Graphviz

from marlix.core.error_codes import MarlixError, make_exception
from marlix.core.query_tree.base import QueryTreeNode

try:
    from colorcet import glasbey_light as COLOR_SEQ
except ModuleNotFoundError:
    COLOR_SEQ = ["#FFFFFF"]

logger = logging.getLogger(__name__)

SQL_INDENT = 2

# The port a developer bookmarks; another one is taken when it is busy.
VISUALISER_PORT = 3777
DEFAULT_OUTPUT_ROOT = os.path.join(".marlix", "query-tree-vis")


def _white(node):
    return "#FFFFFF"


def _unchanged(line, color):
    return line


# --- naming the nodes and drawing their dependencies ------------------------------------------


def _visit_nodes(root):
    """The dependency graph (parent -> child, by node name) and the name map of the tree
    under `root`, named in depth-first pre-order, one count per node class."""
    visited = {}
    node_type_count = {}
    graph = nx.DiGraph()
    _recursive_visit(root, visited, node_type_count, graph)
    return graph, visited


def _recursive_visit(root, visited, node_type_count, graph, context=None):
    assert isinstance(root, QueryTreeNode), type(root)
    if root in visited:
        return
    node_class = type(root)
    node_type_count[node_class] = node_type_count.get(node_class, 0) + 1
    name = f"{node_class.__name__}_{node_type_count[node_class]}"
    assert not graph.has_node(name)
    visited[root] = name
    if context is not None:
        graph.add_node(name)
        graph.add_edge(name, visited[context])
    for parent in root.depends_on().parents:
        if parent in visited:
            graph.add_edge(visited[parent], name)
        else:
            _recursive_visit(parent, visited, node_type_count, graph, root)
    assert all(parent in visited for parent in root.depends_on().parents)
    if not graph.has_node(name):
        graph.add_node(name)


# --- cutting each node's SQL at its inputs ------------------------------------------------------


def remove_whitespace(sql):
    """`sql` with its tokens separated by one blank, none before "," or ")" and none after
    "("; the text of each token is kept as it is."""
    output = []
    for token_type, text in lex(sql, SqlLexer()):
        if token_type is Whitespace:
            continue
        if token_type is Punctuation and text in (",", ")") and output and output[-1][0] is Whitespace:
            output.pop()
        output.append((token_type, text))
        if not (token_type is Punctuation and text == "("):
            output.append((Whitespace, " "))
    return "".join(text for _, text in output).strip()


def _split_by_generated_sql(node):
    """The node's SQL in reading order: text pieces, and the parents where their SQL occurs."""
    splits = [node.generate_sql()]
    for parent in node.depends_on().parents:
        parent_sql = parent.generate_sql()
        new_splits = []
        for element in splits:
            if isinstance(element, QueryTreeNode):
                new_splits.append(element)
                continue
            assert isinstance(element, str), type(element)
            pieces = element.split(parent_sql)
            for position, piece in enumerate(pieces):
                if position > 0:
                    new_splits.append(parent)
                new_splits.append(remove_whitespace(piece))
        assert len(new_splits) >= len(splits)
        splits = new_splits
    return splits


def _gen_sql_splits(visited):
    sql_splits = {}
    for node in visited:
        sql_splits[node] = _split_by_generated_sql(node)
        assert len(sql_splits[node]) > 0
    return sql_splits


def _recursive_gen_sql_indent(root, sql_splits, indent_level=0, background=_white, marker=_unchanged):
    """The node's SQL with each input's block one `SQL_INDENT` deeper; every line of a scope
    goes through `marker` with the colour that `background` gives the scope's node."""
    assert isinstance(root, QueryTreeNode)
    indent = " " * (SQL_INDENT * indent_level)
    lines = []
    for element in sql_splits[root]:
        if isinstance(element, QueryTreeNode):
            lines.append(_recursive_gen_sql_indent(element, sql_splits, indent_level + 1, background, marker))
        else:
            lines.append(marker(indent + element, background(root)))
    return "\n".join(lines)


def _colorize(line, color):
    """One line of SQL as an HTML span on `color`. The line is text: it is escaped, so that
    names and literals in the SQL can never become markup in the page."""
    assert color.startswith("#"), color
    return f'<span style="background-color: {html.escape(color)}">{html.escape(line)}</span>'


def MARLIX_SHOW_FORMATTED_SQL(node):
    """The node's SQL as an indented text, each input's SQL one level deeper."""
    _, visited = _visit_nodes(node)
    sql_splits = _gen_sql_splits(visited)
    return _recursive_gen_sql_indent(node, sql_splits)


# --- the drawing --------------------------------------------------------------------------------


def _color_palatte(graph, visited):
    """Node name -> colour; the nodes of one class share a colour, classes numbered from 1
    in the order in which their first node was named."""
    assert isinstance(graph, nx.DiGraph)
    class_numbers = {}
    for node in visited:
        if type(node) not in class_numbers:
            class_numbers[type(node)] = len(class_numbers) + 1
    return {name: COLOR_SEQ[class_numbers[type(node)] % len(COLOR_SEQ)] for node, name in visited.items()}


def _sql_highlighter(visited, graph):
    """Node name -> the node's whole SQL as HTML, every line tinted by the node it comes from."""
    color = _color_palatte(graph=graph, visited=visited)
    node_colors = {node: color[name] for node, name in visited.items()}
    sql_splits = _gen_sql_splits(visited)
    return {
        name: '<div class="code">'
        + _recursive_gen_sql_indent(node, sql_splits, 0, node_colors.__getitem__, _colorize)
        + "</div>"
        for node, name in visited.items()
    }


def new_output_folder(now=None):
    """A new folder under ".marlix/query-tree-vis" named by the local time to the second; a
    second drawing within the same second gets its own folder, never the first one's."""
    stamp = time.strftime("%Y-%m-%d-%H-%M-%S", time.localtime(now))
    folder = os.path.join(DEFAULT_OUTPUT_ROOT, stamp)
    suffix = 1
    while os.path.exists(folder):
        suffix += 1
        folder = os.path.join(DEFAULT_OUTPUT_ROOT, f"{stamp}-{suffix}")
    return folder


def debug_vis(root, output_folder, browser=True):
    """Write the drawing of the tree under `root` into `output_folder`: one ".sql" file per
    node, "query_tree.dot", "query_tree.json" and "index.html". With `browser`, serve those
    files on 127.0.0.1 and open the page in the user's web browser."""
    os.makedirs(output_folder, exist_ok=True)
    written = [".gitignore"]
    _write_text(output_folder, ".gitignore", "# Auto generated\n*\n")

    graph, visited = _visit_nodes(root)
    color = _color_palatte(graph=graph, visited=visited)
    layout = nx.nx_agraph.graphviz_layout(graph)
    for name in graph.nodes:
        x, y = layout[name]
        graph.nodes[name]["pos"] = f"{x},{y}!"
        graph.nodes[name]["layout"] = (x, y)
        graph.nodes[name]["fillcolor"] = color[name]
        graph.nodes[name]["style"] = "filled"
    for node, name in visited.items():
        raw_sql = node.generate_sql()
        written.append(f"{name}.sql")
        _write_text(output_folder, f"{name}.sql", raw_sql)
        graph.nodes[name]["raw_sql"] = raw_sql
        graph.nodes[name]["extras"] = dict(node.depends_on().extras)
    for name, highlighted in _sql_highlighter(visited=visited, graph=graph).items():
        graph.nodes[name]["sql"] = highlighted

    nx.nx_agraph.to_agraph(graph).write(os.path.join(output_folder, "query_tree.dot"))
    with open(os.path.join(output_folder, "query_tree.json"), "w", encoding="ascii") as json_file:
        json.dump(json_graph.node_link_data(graph, edges="links"), json_file)
    _write_text(output_folder, "index.html", _TEMPLATE)
    written += ["query_tree.dot", "query_tree.json", "index.html"]

    if browser:
        server = serve_folder(output_folder, written)
        webbrowser.open(server.url)


def _write_text(folder, name, text):
    with open(os.path.join(folder, name), "w", encoding="utf-8") as file:
        file.write(text)


# --- the local server ---------------------------------------------------------------------------

_CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".json": "application/json",
    ".sql": "text/plain; charset=utf-8",
    ".dot": "text/plain; charset=utf-8",
}


class VisualiserServer:
    """A static server of one drawing's files on 127.0.0.1, on a thread of this process.

    It answers only for the files that the drawing wrote (the root path gives the page), so a
    folder that holds other files never shows them, and it ends with `stop()` or with the
    process."""

    def __init__(self, folder, file_names, port=VISUALISER_PORT):
        self.folder = os.path.abspath(folder)
        self.file_names = frozenset(file_names)
        handler = self._handler_class()
        try:
            self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        except OSError:
            # The usual port is taken (often by an earlier drawing): any free one serves.
            self._httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self._httpd.daemon_threads = True
        self.port = self._httpd.server_address[1]
        self.url = f"http://127.0.0.1:{self.port}/"
        self._thread = threading.Thread(target=self._httpd.serve_forever, name="marlix-query-tree-vis", daemon=True)
        self._thread.start()

    def _handler_class(self):
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                name = self.path.split("?", 1)[0].split("#", 1)[0].lstrip("/") or "index.html"
                if name not in server.file_names or name == ".gitignore":
                    self.send_error(404)
                    return
                try:
                    with open(os.path.join(server.folder, name), "rb") as file:
                        body = file.read()
                except OSError:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Type", _CONTENT_TYPES.get(os.path.splitext(name)[1], "text/plain"))
                self.send_header("Content-Length", str(len(body)))
                self.send_header("X-Content-Type-Options", "nosniff")
                self.send_header("Cache-Control", "no-store")
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, format, *args):  # noqa: A002 - the base class's name
                logger.debug("query-tree visualiser: " + format, *args)

        return Handler

    def stop(self):
        self._httpd.shutdown()
        self._httpd.server_close()
        self._thread.join()
        if self in _servers:
            _servers.remove(self)


_servers: list[VisualiserServer] = []


def serve_folder(folder, file_names):
    try:
        server = VisualiserServer(folder, file_names)
    except OSError as error:
        raise make_exception(
            RuntimeError,
            MarlixError.QUERY_TREE_VISUALISER_SERVER_NOT_STARTED,
            f"The query-tree visualiser could not serve {folder} on 127.0.0.1: {error}",
        ) from error
    _servers.append(server)
    return server


def running_servers():
    """The servers of this process's drawings that are still serving."""
    return list(_servers)


def stop_servers():
    """Stop every server that `debug_vis` started in this process."""
    for server in list(_servers):
        server.stop()


atexit.register(stop_servers)


# --- the page -----------------------------------------------------------------------------------

# The page draws the tree with a small force layout of its own (many-body repulsion, link
# springs, a pull to the centre, and boxes of circle and label kept apart so that labels never
# overlap), fits its view to the drawing, lets circles be dragged, and shows the SQL of
# the node under the pointer; the root's SQL is shown until then. It loads nothing but
# "query_tree.json" beside it. Node names, extras and every other text go in as text; the
# SQL pane takes the highlighted SQL, whose every text was escaped when it was written.
_SCRIPT = r"""
"use strict";
const SVG_NS = "http://www.w3.org/2000/svg";
const RADIUS = 15, LINK_LENGTH = 60;
function svgElement(tag, attributes, parent) {
  const element = document.createElementNS(SVG_NS, tag);
  for (const [key, value] of Object.entries(attributes)) element.setAttribute(key, value);
  parent.appendChild(element);
  return element;
}
function showNode(pane, node) {
  pane.replaceChildren();
  const sql = document.createElement("div");
  sql.innerHTML = node.sql;  // escaped when it was written
  pane.appendChild(sql);
  pane.appendChild(document.createElement("br"));
  const title = document.createElement("b");
  title.textContent = "Extra Info";
  pane.appendChild(title);
  pane.appendChild(document.createElement("br"));
  const extras = document.createElement("pre");
  extras.style.whiteSpace = "pre-wrap";
  extras.style.overflowWrap = "anywhere";
  extras.textContent = JSON.stringify(node.extras);
  pane.appendChild(extras);
}
async function draw() {
  const graph = JSON.parse(await (await fetch("./query_tree.json")).text());
  console.log(graph, graph.links);
  const width = window.innerWidth / 2, height = window.innerHeight;
  const nodes = graph.nodes, byId = new Map(nodes.map(n => [n.id, n]));
  const links = graph.links.map(l => ({source: byId.get(l.source), target: byId.get(l.target)}));
  const svg = svgElement("svg", {width: width, height: height, viewBox: `0 0 ${width} ${height}`},
                         document.getElementById("svg"));
  const marker = svgElement("marker", {id: "arrowhead", viewBox: "0 -5 10 10", refX: 15, refY: -0.5,
                                       markerWidth: 3, markerHeight: 3, orient: "auto"},
                            svgElement("defs", {}, svg));
  svgElement("path", {d: "M0,-5L10,0L0,5", fill: "#999"}, marker);
  const root = svgElement("g", {}, svg);
  const shadows = svgElement("g", {}, root);
  const lineGroup = svgElement("g", {stroke: "#999", "stroke-opacity": 0.6}, root);
  const circleGroup = svgElement("g", {stroke: "#fff", "stroke-width": 1.5}, root);
  const labelGroup = svgElement("g", {}, root);
  const lines = links.map(() => svgElement("line", {"stroke-width": 5, "marker-end": "url(#arrowhead)"}, lineGroup));
  const label = (parent, node, extra) => {
    const text = svgElement("text", Object.assign({dx: 8, dy: "0.31em", "font-size": "small"}, extra), parent);
    text.textContent = node.id;
    return text;
  };
  const shadowLabels = nodes.map(n => label(shadows, n, {stroke: "grey", "stroke-width": 1}));
  const circles = nodes.map(n => svgElement("circle", {r: RADIUS, fill: n.fillcolor}, circleGroup));
  const labels = nodes.map(n => label(labelGroup, n, {}));
  // Each node takes the box of its circle and its label; boxes are kept apart, so that no two
  // labels overlap. The width is kept on the label, where the page's reader can find it too.
  const boxes = labels.map(text => {
    const length = Math.ceil(text.getComputedTextLength());
    text.dataset.width = length;
    return {left: RADIUS + 2, right: Math.max(RADIUS, 8 + length) + 4, half: RADIUS + 3};
  });

  // Start from the Graphviz layout, scaled into the drawing area.
  const xs = nodes.map(n => n.layout[0]), ys = nodes.map(n => n.layout[1]);
  const spanX = Math.max(...xs) - Math.min(...xs) || 1, spanY = Math.max(...ys) - Math.min(...ys) || 1;
  nodes.forEach(n => {
    n.x = width * (0.1 + 0.8 * (n.layout[0] - Math.min(...xs)) / spanX);
    n.y = height * (0.9 - 0.8 * (n.layout[1] - Math.min(...ys)) / spanY);
    n.vx = 0; n.vy = 0;
  });
  const degree = new Map(nodes.map(n => [n, 0]));
  links.forEach(l => { degree.set(l.source, degree.get(l.source) + 1); degree.set(l.target, degree.get(l.target) + 1); });

  let alpha = 1, alphaTarget = 0, running = false, drags = 0;
  const alphaMin = 0.001, alphaDecay = 1 - Math.pow(alphaMin, 1 / 300), velocityDecay = 0.1;
  function tick() {
    alpha += (alphaTarget - alpha) * alphaDecay;
    for (let i = 0; i < nodes.length; i++) {
      for (let j = 0; j < nodes.length; j++) {
        if (i === j) continue;
        let dx = nodes[j].x - nodes[i].x, dy = nodes[j].y - nodes[i].y, d2 = dx * dx + dy * dy;
        if (d2 < 1) { dx = Math.random() - 0.5; dy = Math.random() - 0.5; d2 = 1; }
        const w = -500 * alpha / d2;
        nodes[i].vx += dx * w; nodes[i].vy += dy * w;
      }
    }
    links.forEach(l => {
      let dx = l.target.x + l.target.vx - l.source.x - l.source.vx;
      let dy = l.target.y + l.target.vy - l.source.y - l.source.vy;
      const d = Math.sqrt(dx * dx + dy * dy) || 1;
      const strength = 1 / Math.min(degree.get(l.source), degree.get(l.target));
      const k = (d - LINK_LENGTH) / d * alpha * strength;
      const bias = degree.get(l.source) / (degree.get(l.source) + degree.get(l.target));
      dx *= k; dy *= k;
      l.target.vx -= dx * bias; l.target.vy -= dy * bias;
      l.source.vx += dx * (1 - bias); l.source.vy += dy * (1 - bias);
    });
    nodes.forEach(n => { n.vx += (width / 2 - n.x) * 0.1 * alpha; n.vy += (height / 2 - n.y) * 0.1 * alpha; });
    nodes.forEach(n => {
      if (n.fx !== undefined) { n.x = n.fx; n.y = n.fy; n.vx = 0; n.vy = 0; return; }
      n.vx *= 1 - velocityDecay; n.vy *= 1 - velocityDecay;
      n.x += n.vx; n.y += n.vy;
    });
    separate(0.5);
    render();
  }
  // Pushes apart every two nodes whose boxes overlap, along the axis where they overlap least;
  // true when none did.
  function separate(share) {
    let apart = true;
    for (let i = 0; i < nodes.length; i++) {
      for (let j = i + 1; j < nodes.length; j++) {
        const a = nodes[i], b = nodes[j], p = boxes[i], q = boxes[j];
        const overlapX = Math.min(a.x + p.right, b.x + q.right) - Math.max(a.x - p.left, b.x - q.left);
        const overlapY = Math.min(a.y + p.half, b.y + q.half) - Math.max(a.y - p.half, b.y - q.half);
        if (overlapX <= 0 || overlapY <= 0) continue;
        apart = false;
        const fixedA = a.fx !== undefined, fixedB = b.fx !== undefined;
        if (fixedA && fixedB) continue;
        const moveA = fixedA ? 0 : fixedB ? 1 : 0.5, moveB = 1 - moveA;
        if (overlapY <= overlapX) {
          const step = (overlapY + 0.5) * share * 2 * (b.y > a.y || (b.y === a.y && j > i) ? 1 : -1);
          a.y -= step * moveA; b.y += step * moveB;
        } else {
          const step = (overlapX + 0.5) * share * 2 * (b.x + (q.right - q.left) / 2 > a.x + (p.right - p.left) / 2 ? 1 : -1);
          a.x -= step * moveA; b.x += step * moveB;
        }
      }
    }
    return apart;
  }
  function render() {
    links.forEach((l, i) => {
      lines[i].setAttribute("x1", l.source.x); lines[i].setAttribute("y1", l.source.y);
      lines[i].setAttribute("x2", l.target.x); lines[i].setAttribute("y2", l.target.y);
    });
    nodes.forEach((n, i) => {
      circles[i].setAttribute("cx", n.x); circles[i].setAttribute("cy", n.y);
      for (const text of [labels[i], shadowLabels[i]]) { text.setAttribute("x", n.x); text.setAttribute("y", n.y); }
    });
    // The drawing area grows into a view of the whole drawing, labels included, when the
    // drawing does not fit.
    let x1 = 0, y1 = 0, x2 = width, y2 = height;
    nodes.forEach((n, i) => {
      x1 = Math.min(x1, n.x - boxes[i].left - 10); x2 = Math.max(x2, n.x + boxes[i].right + 10);
      y1 = Math.min(y1, n.y - boxes[i].half - 10); y2 = Math.max(y2, n.y + boxes[i].half + 10);
    });
    svg.setAttribute("viewBox", `${x1} ${y1} ${x2 - x1} ${y2 - y1}`);
  }
  function settle() {
    for (let pass = 0; pass < 500 && !separate(0.5); pass++);
    render();
  }
  // After a drag the drawing moves on screen until the forces are spent.
  function run() {
    if (running) return;
    running = true;
    const step = () => {
      tick();
      if (alpha < alphaMin && alphaTarget === 0) { settle(); running = false; return; }
      requestAnimationFrame(step);
    };
    requestAnimationFrame(step);
  }
  // The first layout is worked out before it is shown: the page opens on the settled drawing.
  while (alpha >= alphaMin) tick();
  settle();
  document.body.dataset.settled = "true";

  const pane = document.querySelector("#sql .tooltip");
  const sink = nodes.find(n => !links.some(l => l.source === n)) || nodes[0];
  if (sink) showNode(pane, sink);
  function point(event) {
    const at = svg.createSVGPoint();
    at.x = event.clientX; at.y = event.clientY;
    const inView = at.matrixTransform(svg.getScreenCTM().inverse());
    return [inView.x, inView.y];
  }
  nodes.forEach((n, i) => {
    const circle = circles[i];
    circle.addEventListener("pointerdown", event => {
      if (drags++ === 0) { alphaTarget = 0.3; alpha = Math.max(alpha, 0.3); run(); }
      n.fx = n.x; n.fy = n.y;
      circle.setPointerCapture(event.pointerId);
    });
    circle.addEventListener("pointermove", event => {
      if (n.fx !== undefined && circle.hasPointerCapture(event.pointerId)) [n.fx, n.fy] = point(event);
      showNode(pane, n);
    });
    circle.addEventListener("pointerup", event => {
      if (--drags === 0) alphaTarget = 0;
      delete n.fx; delete n.fy;
      circle.releasePointerCapture(event.pointerId);
    });
    circle.addEventListener("mouseover", () => {
      const inputs = new Set([n]);
      let grown = true;
      while (grown) {
        grown = false;
        links.forEach(l => { if (inputs.has(l.target) && !inputs.has(l.source)) { inputs.add(l.source); grown = true; } });
      }
      console.log(n.id, inputs);
      nodes.forEach((m, j) => circles[j].setAttribute("opacity", inputs.has(m) ? 1 : 0.5));
    });
  });
}
draw();
"""

_SCRIPT_HASH = base64.b64encode(hashlib.sha256(_SCRIPT.encode("utf-8")).digest()).decode("ascii")

# The policy lets only the page's own script run and lets it fetch only from where the page
# came from, so that nothing a drawing shows can run as code.
_TEMPLATE = (
    """<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'sha256-"""
    + _SCRIPT_HASH
    + """'; connect-src 'self'; style-src 'unsafe-inline'; img-src 'self'">
<title>Query tree</title>
<style>
body { margin: 0; }
span { display: table; }
.code a, .code span, .code tr, .code td { white-space: pre-wrap; overflow-wrap: anywhere; font-family: monospace; }
.row { display: flex; height: 100vh; }
.column { flex: 50%; min-width: 0; }
#svg { overflow: hidden; }
#sql { overflow: auto; padding: 8px; box-sizing: border-box; }
.tooltip { opacity: 1; border: solid; border-width: 1px; border-radius: 5px; padding: 10px; }
</style>
</head>
<body>
<div class="row" id="all">
  <div class="column" id="svg"></div>
  <div class="column" id="sql"><div class="tooltip"></div></div>
</div>
<script>"""
    + _SCRIPT
    + """</script>
</body>
</html>
"""
)
