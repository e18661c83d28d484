"""The query tree's SQL as indented text, and the drawing of a tree: its files, its escaping,
and the server that shows it, looked at in a real headless browser."""

import json
import re
import os
import shutil
import subprocess
import urllib.error
import urllib.request

import pandas
import pytest

from marlix.core import debug_vis as vis
from marlix.core.query_tree import QueryTreeNode, QueryTreeNodeDependency


class _Node(QueryTreeNode):
    def __init__(self, sql, *parents, extras=None):
        super().__init__(None)
        self._sql, self._parents, self._extras = sql, list(parents), extras

    def generate_sql(self):
        return self._sql

    def get_column_names(self):
        return []

    def get_column_types(self):
        return []

    def data_hash(self):
        return 0

    def depends_on(self):
        return QueryTreeNodeDependency(parents=self._parents, extras=self._extras)


# The class name is what the drawing shows, so each kind of node is a class of its own.
class LeafNode(_Node):
    pass


class ProjectNode(_Node):
    pass


class FilterNode(_Node):
    pass


class EquiJoinNode(_Node):
    pass


LEAF_SQL = "SELECT a, b FROM t"


def two_nodes():
    leaf = LeafNode(LEAF_SQL)
    return ProjectNode(f"SELECT a,  b\nFROM ({LEAF_SQL})  AS sub", leaf), leaf


def join_tree():
    leaf = LeafNode(LEAF_SQL, extras={"table": "t"})
    project = ProjectNode(f"SELECT a FROM ({LEAF_SQL})", leaf)
    filtered = FilterNode(f"SELECT * FROM ({LEAF_SQL}) WHERE b > 1", leaf)
    join = EquiJoinNode(f"SELECT * FROM ({project.generate_sql()}) JOIN ({filtered.generate_sql()})", project, filtered)
    return join, project, filtered, leaf


def test_visit_names_nodes_in_pre_order_and_draws_parent_to_child_edges():
    join, project, filtered, leaf = join_tree()
    graph, visited = vis._visit_nodes(join)
    assert list(visited.items()) == [
        (join, "EquiJoinNode_1"),
        (project, "ProjectNode_1"),
        (leaf, "LeafNode_1"),
        (filtered, "FilterNode_1"),
    ]
    assert list(graph.nodes) == ["ProjectNode_1", "EquiJoinNode_1", "LeafNode_1", "FilterNode_1"]
    assert set(graph.edges) == {
        ("ProjectNode_1", "EquiJoinNode_1"),
        ("LeafNode_1", "ProjectNode_1"),
        ("FilterNode_1", "EquiJoinNode_1"),
        ("LeafNode_1", "FilterNode_1"),
    }
    # Counts are per class and start again in every visit; a lone node is one vertex.
    second = ProjectNode("SELECT 1", ProjectNode("SELECT 2"))
    assert list(vis._visit_nodes(second)[1].values()) == ["ProjectNode_1", "ProjectNode_2"]
    graph, visited = vis._visit_nodes(leaf)
    assert list(graph.nodes) == ["LeafNode_1"] and not graph.edges
    with pytest.raises(AssertionError):
        vis._visit_nodes("not a node")


@pytest.mark.parametrize(
    "sql, expected",
    [
        ("SELECT  a ,b\n FROM ( t )", "SELECT a, b FROM (t)"),
        ("", ""),
        ("SELECT 'x  ,  y' AS \"q ( r\"", "SELECT 'x  ,  y' AS \"q ( r\""),
    ],
)
def test_remove_whitespace(sql, expected):
    assert vis.remove_whitespace(sql) == expected


def test_formatted_sql_nests_each_input_one_level_deeper():
    project, leaf = two_nodes()
    assert vis._split_by_generated_sql(project) == ["SELECT a, b FROM (", leaf, ") AS sub"]
    assert str(project) == "SELECT a, b FROM (\n  SELECT a, b FROM t\n) AS sub"
    # A node without inputs is its own text, unchanged.
    multiline = LeafNode("SELECT  a\nFROM t")
    assert str(multiline) == "SELECT  a\nFROM t"
    # Nested, only its first line is indented.
    assert vis.MARLIX_SHOW_FORMATTED_SQL(ProjectNode("(SELECT  a\nFROM t)", multiline)) == "(\n  SELECT  a\nFROM t\n)"


def test_formatted_sql_edge_cases():
    # An input whose SQL does not occur (read from a temporary table) leaves no block.
    hidden = ProjectNode("SELECT  *\nFROM tmp_1", LeafNode(LEAF_SQL))
    assert str(hidden) == "SELECT * FROM tmp_1"
    # A node equal to its input: a blank line on each side of the input's block.
    same = ProjectNode(LEAF_SQL, LeafNode(LEAF_SQL))
    assert str(same) == "\n  SELECT a, b FROM t\n"
    # A shared input is drawn inside each of its children.
    join, *_ = join_tree()
    assert str(join).count("    SELECT a, b FROM t") == 2
    # An input with no SQL cannot be cut at.
    with pytest.raises(ValueError):
        str(ProjectNode("SELECT 1", LeafNode("")))


def test_colorize_escapes_every_line_and_wraps_it_in_the_scope_colour():
    project, leaf = two_nodes()
    colours = {project: "#111111", leaf: "#222222"}
    _, visited = vis._visit_nodes(project)
    html = vis._recursive_gen_sql_indent(project, vis._gen_sql_splits(visited), 0, colours.__getitem__, vis._colorize)
    assert html.split("\n") == [
        '<span style="background-color: #111111">SELECT a, b FROM (</span>',
        '<span style="background-color: #222222">  SELECT a, b FROM t</span>',
        '<span style="background-color: #111111">) AS sub</span>',
    ]
    assert vis._colorize("a < b & '<img src=x onerror=alert(1)>'", "#FFFFFF") == (
        '<span style="background-color: #FFFFFF">a &lt; b &amp; &#x27;&lt;img src=x onerror=alert(1)&gt;&#x27;</span>'
    )
    with pytest.raises(AssertionError, match="red"):
        vis._colorize("x", "red")


def test_palette_gives_one_colour_per_class_by_first_appearance(monkeypatch):
    join, *_ = join_tree()
    graph, visited = vis._visit_nodes(join)
    monkeypatch.setattr(vis, "COLOR_SEQ", ["#000000", "#111111", "#222222", "#333333"])
    two = ProjectNode("x", ProjectNode("y"))
    assert set(vis._color_palatte(*vis._visit_nodes(two)).values()) == {"#111111"}
    # Classes 1..4 in naming order: the fourth wraps round to entry 0.
    assert vis._color_palatte(graph, visited) == {
        "EquiJoinNode_1": "#111111",
        "ProjectNode_1": "#222222",
        "LeafNode_1": "#333333",
        "FilterNode_1": "#000000",
    }
    with pytest.raises(AssertionError):
        vis._color_palatte({}, visited)


def test_drawing_writes_each_node_sql_the_graph_and_the_page(tmp_path, monkeypatch):
    opened = []
    monkeypatch.setattr(vis.webbrowser, "open", opened.append)
    folder = tmp_path / "deep" / "folder"
    folder.mkdir(parents=True)
    (folder / "Stale_1.sql").write_text("kept")
    join, project, filtered, leaf = join_tree()

    vis.debug_vis(join, str(folder), browser=False)

    assert sorted(os.listdir(folder)) == [
        ".gitignore",
        "EquiJoinNode_1.sql",
        "FilterNode_1.sql",
        "LeafNode_1.sql",
        "ProjectNode_1.sql",
        "Stale_1.sql",
        "index.html",
        "query_tree.dot",
        "query_tree.json",
    ]
    assert (folder / ".gitignore").read_text() == "# Auto generated\n*\n"
    assert (folder / "EquiJoinNode_1.sql").read_text() == join.generate_sql()
    graph = json.loads((folder / "query_tree.json").read_text())
    nodes = {node["id"]: node for node in graph["nodes"]}
    assert {(link["source"], link["target"]) for link in graph["links"]} == {
        ("ProjectNode_1", "EquiJoinNode_1"),
        ("LeafNode_1", "ProjectNode_1"),
        ("FilterNode_1", "EquiJoinNode_1"),
        ("LeafNode_1", "FilterNode_1"),
    }
    leaf_node = nodes["LeafNode_1"]
    assert leaf_node["raw_sql"] == LEAF_SQL and leaf_node["extras"] == {"table": "t"}
    assert leaf_node["style"] == "filled" and leaf_node["pos"] == "{},{}!".format(*leaf_node["layout"])
    assert nodes["EquiJoinNode_1"]["sql"].startswith('<div class="code"><span style="background-color: ')
    dot = (folder / "query_tree.dot").read_text()
    assert "LeafNode_1 -> FilterNode_1;" in dot and "EquiJoinNode_1\t[" in dot
    page = (folder / "index.html").read_text()
    assert "<script src" not in page and "http://" not in page.replace("http://www.w3.org/2000/svg", "")
    assert opened == [] and vis.running_servers() == []


def test_query_tree_entry_names_a_new_folder_per_drawing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    first = vis.new_output_folder(now=0)
    os.makedirs(first)
    second = vis.new_output_folder(now=0)
    assert first.startswith(os.path.join(".marlix", "query-tree-vis", "")) and second == first + "-2"


@pytest.fixture
def served(tmp_path, monkeypatch):
    """A drawing shown with `browser`: the address the browser was asked to open."""
    opened = []
    monkeypatch.setattr(vis.webbrowser, "open", opened.append)
    yield opened, tmp_path
    vis.stop_servers()


def fetch(url):
    with urllib.request.urlopen(url, timeout=10) as response:
        return response.status, response.read().decode()


@pytest.mark.serial  # the port it frees may be taken at once by another test's server
def test_server_listens_on_loopback_serves_only_the_drawing_and_stops(served):
    opened, folder = served
    (folder / "secret.txt").write_text("not for the page")
    project, _ = two_nodes()
    vis.debug_vis(project, str(folder))
    vis.debug_vis(project, str(folder))  # the usual port is taken now: another one serves
    first, second = vis.running_servers()
    assert opened == [first.url, second.url] and first.port != second.port
    assert first._httpd.server_address[0] == "127.0.0.1"
    assert fetch(first.url)[1] == vis._TEMPLATE
    assert json.loads(fetch(first.url + "query_tree.json")[1])["nodes"]
    for name in ("secret.txt", ".gitignore", "../secret.txt"):
        with pytest.raises(urllib.error.HTTPError, match="404"):
            fetch(first.url + name)
    vis.stop_servers()
    assert vis.running_servers() == []
    with pytest.raises(urllib.error.URLError):
        fetch(first.url)


def test_page_in_a_headless_browser_shows_sql_and_labels_as_text(served, pd, engine):
    """The page as a browser renders it: the root's SQL in the pane, and labels that look
    like markup shown as text, never run."""
    chromium = shutil.which("chromium")
    assert chromium, "the project's set-up installs Chromium for this test"
    opened, folder = served
    script_label, image_label = "<script>document.title='ran'</script>", "<img src=x onerror=alert(1)>"
    table = engine.load(pandas.DataFrame({"a": [1, 2, 3], script_label: ["x", "y", None], image_label: [1.5, None, 2.5]}))
    frame = engine.read(table)
    frame = frame[frame["a"] > 1]
    draw = frame._query_compiler.debug_vis  # reading the entry point draws nothing
    assert vis.running_servers() == [] and opened == []
    draw(output=str(folder / "vis"))
    [url] = opened
    result = subprocess.run(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--virtual-time-budget=5000", "--dump-dom", url],
        capture_output=True,
        text=True,
        timeout=120,
    )
    dom = result.stdout
    assert 'id="arrowhead"' in dom, result.stderr[-2000:]
    pane = dom[dom.index('<div class="tooltip">') :]
    assert "SELECT" in pane and "&gt; 1" in pane and "Extra Info" in pane
    assert "&lt;script&gt;document.title='ran'&lt;/script&gt;" in pane and "&lt;img src=x onerror=alert(1)&gt;" in pane
    assert "<script>document.title" not in dom and "<img" not in dom and "<title>Query tree</title>" in dom
    assert dom.count("<circle") == len(json.loads((folder / "vis" / "query_tree.json").read_text())["nodes"])


def _settled_page(chromium, url, window="1400,1000"):
    done = subprocess.run(
        [chromium, "--headless", "--no-sandbox", "--disable-gpu", f"--window-size={window}",
         "--virtual-time-budget=15000", "--dump-dom", url],
        capture_output=True, text=True, timeout=120,
    )  # fmt: skip
    assert 'data-settled="true"' in done.stdout, done.stderr[-2000:]
    return done.stdout


def test_the_labels_of_a_larger_tree_never_overlap(served, pd, duckdb_con):
    """A join, a filter, a grouping and a sort make some twenty nodes with long names; in a
    1400x1000 window the page places every label where no other label or circle is."""
    chromium = shutil.which("chromium")
    assert chromium, "the project's set-up installs Chromium for this test"
    opened, folder = served
    duckdb_con.execute("CREATE TABLE trips AS SELECT * FROM (VALUES (1, 'a', 2.5), (2, 'b', NULL)) t(id, zone, fare)")
    duckdb_con.execute("CREATE TABLE zones AS SELECT * FROM (VALUES ('a', 'Harbour'), ('b', 'Old town')) t(zone, name)")
    trips, zones = pd.read_sql("trips", duckdb_con), pd.read_sql("zones", duckdb_con)
    frame = trips[trips.fare > 1].merge(zones, on="zone").groupby("name")["fare"].sum().reset_index()
    frame.sort_values("fare")._query_compiler.debug_vis(output=str(folder / "vis"))
    dom = _settled_page(chromium, opened[0])
    boxes = []
    for tag in re.findall(r"<text [^>]*data-width=[^>]*>", dom):
        value = dict(re.findall(r'([\w-]+)="([^"]*)"', tag))
        x, y, width = float(value["x"]), float(value["y"]), float(value["data-width"])
        # The circle (radius 15) and the label to its right, one line of small text high.
        boxes.append((x - 15, x + 8 + width, y - 15, y + 15))
    assert len(boxes) == len(json.loads((folder / "vis" / "query_tree.json").read_text())["nodes"]) >= 12
    for i, (left, right, top, bottom) in enumerate(boxes):
        for other in boxes[i + 1 :]:
            assert right <= other[0] or other[1] <= left or bottom <= other[2] or other[3] <= top, (boxes[i], other)
