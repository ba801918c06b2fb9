"""The Kestrune Processing provider in Debian's QGIS, headless, on the demo's
forest: the plugin from its zip, every algorithm run through Processing
(PyQGIS with processing.run, and qgis_process with the zip installed into a
fresh profile), their outputs and totals against the command line's own,
the styles the outputs open with, progress, cancelling and errors.

The environment names the programs (set by CTest): KESTRUNE_CLI,
KESTRUNE_WRITE_FOREST and KESTRUNE_PLUGIN_ZIP.
"""

import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

CLI = os.environ["KESTRUNE_CLI"]
WRITE_FOREST = os.environ["KESTRUNE_WRITE_FOREST"]
PLUGIN_ZIP = os.environ["KESTRUNE_PLUGIN_ZIP"]
PLUGIN = "kestrune_processing"
QGIS_PROCESS = "/usr/bin/qgis_process.bin"  # the wrapper adds an option 3.22 refuses
ALGORITHMS = ("buildditchnetwork", "addreliefculverts", "suggestreliefculverts", "report")

# QGIS wants a home and a runtime folder of its own, and no display.
WORK = tempfile.mkdtemp(prefix="kestrune-qgis-")
for folder in ("home", "xdg"):
    os.makedirs(os.path.join(WORK, folder), mode=0o700)
os.environ.update(
    HOME=os.path.join(WORK, "home"), XDG_RUNTIME_DIR=os.path.join(WORK, "xdg"), QT_QPA_PLATFORM="offscreen"
)

from qgis.core import (  # noqa: E402 (after the environment QGIS reads)
    QgsApplication,
    QgsCoordinateReferenceSystem,
    QgsCoordinateTransform,
    QgsFeature,
    QgsGeometry,
    QgsPointXY,
    QgsProcessingContext,
    QgsProcessingException,
    QgsProcessingFeedback,
    QgsProject,
    QgsVectorLayer,
)

_app = None


def qgis_app():
    global _app
    if _app is None:
        sys.path.append("/usr/share/qgis/python/plugins")
        _app = QgsApplication([], False)
        _app.initQgis()
    return _app


def tearDownModule():  # noqa: N802
    shutil.rmtree(WORK, ignore_errors=True)


def kestrune(*args):
    """The command line itself, with --json: its document."""
    done = subprocess.run([CLI, *args, "--json"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    if done.returncode != 0:
        raise AssertionError("kestrune {} failed: {}".format(" ".join(args), done.stderr.decode()))
    return json.loads(done.stdout)


def write_forest(folder):
    subprocess.run([WRITE_FOREST, folder, "2"], check=True)
    return {
        "ROADS": os.path.join(folder, "forest.gpkg") + "|layername=roads",
        "STREAMS": os.path.join(folder, "forest.gpkg") + "|layername=streams",
        "CULVERTS": os.path.join(folder, "forest.gpkg") + "|layername=culverts",
        "DEM": os.path.join(folder, "dem.tif"),
    }


def cli_layers(layers):
    def source(uri):
        path, _, layer = uri.partition("|layername=")
        return path + ":" + layer if layer else path

    return ["--roads", source(layers["ROADS"]), "--streams", source(layers["STREAMS"]),
            "--culverts", source(layers["CULVERTS"]), "--dem", layers["DEM"]]


def longest_road_midpoint(roads_uri):
    qgis_app()
    roads = QgsVectorLayer(roads_uri, "roads", "ogr")
    longest = max((f.geometry() for f in roads.getFeatures() if sum(1 for _ in f.geometry().constParts()) == 1),
                  key=lambda g: g.length())
    return longest.interpolate(longest.length() / 2).asPoint(), roads.crs()


def extract_plugin(folder):
    with zipfile.ZipFile(PLUGIN_ZIP) as z:
        z.extractall(folder)
    return folder


def layer_sum(uri, field):
    qgis_app()
    layer = QgsVectorLayer(uri, "sum", "ogr")
    return sum(f[field] or 0.0 for f in layer.getFeatures())


def count(uri):
    qgis_app()
    return QgsVectorLayer(uri, "count", "ogr").featureCount()


class Recorder(QgsProcessingFeedback):
    """Keeps what an algorithm tells; cancels when a step of that name begins."""

    def __init__(self, cancel_at=None):
        super().__init__()
        self.values, self.texts, self.cancel_at = [], [], cancel_at
        self.progressChanged.connect(self.values.append)

    def setProgressText(self, text):  # noqa: N802
        self.texts.append(text)
        if text == self.cancel_at:
            self.cancel()
        super().setProgressText(text)


class ProviderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):  # noqa: N802
        qgis_app()
        sys.path.insert(0, extract_plugin(os.path.join(WORK, "plugins")))
        from processing.core.Processing import Processing
        from processing.core.ProcessingConfig import ProcessingConfig

        Processing.initialize()
        from kestrune_processing.provider import KestruneProvider

        cls.provider = KestruneProvider()
        assert QgsApplication.processingRegistry().addProvider(cls.provider)
        ProcessingConfig.setSettingValue("KESTRUNE_BINARY", CLI)
        cls.layers = write_forest(os.path.join(WORK, "in"))
        # One analysis through Processing, with its dialog's part: the
        # results loaded into the project.
        cls.context = QgsProcessingContext()
        cls.context.setProject(QgsProject.instance())
        cls.feedback = Recorder()
        cls.build = cls.run_alg("buildditchnetwork", dict(cls.layers, OUTPUT=os.path.join(WORK, "build")),
                                cls.feedback, cls.context)
        cls.build_cli = kestrune("run", *cli_layers(cls.layers), "--out", os.path.join(WORK, "build-cli"))

    @staticmethod
    def run_alg(name, parameters, feedback=None, context=None):
        import processing

        return processing.run("kestrune:" + name, parameters, feedback=feedback or QgsProcessingFeedback(),
                              context=context or QgsProcessingContext())

    def test_the_provider_offers_every_algorithm(self):
        ids = {a.id() for a in QgsApplication.processingRegistry().providerById("kestrune").algorithms()}
        self.assertEqual(ids, {"kestrune:" + a for a in ALGORITHMS})

    def test_build_gives_the_command_lines_network_and_total(self):
        r, doc = self.build, self.build_cli
        self.assertAlmostEqual(r["TOTAL"], doc["totals"]["after"], delta=1e-9 * doc["totals"]["after"])
        self.assertGreater(r["TOTAL"], 0)
        self.assertEqual(r["SEGMENTS"], doc["counts"]["segmentsAfter"])
        self.assertEqual(r["CULVERT_COUNT"], doc["counts"]["culvertsAfter"])
        self.assertEqual(count(r["ROADS_OUTPUT"]), doc["counts"]["segmentsAfter"])
        self.assertEqual(count(r["CULVERTS_OUTPUT"]), doc["counts"]["culvertsAfter"])
        self.assertEqual(count(r["STREAMS_OUTPUT"]), count(self.layers["STREAMS"]))
        self.assertAlmostEqual(layer_sum(r["CULVERTS_OUTPUT"], "SED"), r["TOTAL"], delta=1e-6 * r["TOTAL"])
        for key in ("DISTANCE_OUTPUT", "PROJECT"):
            self.assertTrue(os.path.isfile(r[key]), key)
        # The inputs stay as they were: no network fields on them.
        self.assertEqual(QgsVectorLayer(self.layers["ROADS"], "r", "ogr").fields().indexOf("KTVID"), -1)

    def test_the_outputs_open_with_their_default_styles(self):
        culverts = QgsVectorLayer(self.build["CULVERTS_OUTPUT"], "culverts", "ogr")
        renderer = culverts.renderer()
        self.assertEqual(renderer.type(), "graduatedSymbol")
        self.assertEqual(renderer.classAttribute(), "SED")
        ranges = renderer.ranges()
        self.assertGreaterEqual(len(ranges), 3)
        self.assertEqual((ranges[0].lowerValue(), ranges[0].upperValue()), (0.0, 0.0))  # zero, a class of its own
        self.assertTrue(all(r.label().endswith("t/yr") for r in ranges))
        values = [f["SED"] for f in culverts.getFeatures()]
        self.assertLessEqual(ranges[-1].lowerValue(), max(values))
        self.assertEqual(ranges[-1].upperValue(), max(values))

        roads_layer = QgsVectorLayer(self.build["ROADS_OUTPUT"], "roads", "ogr")
        roads = roads_layer.renderer()
        self.assertEqual(roads.type(), "singleSymbol")
        kinds = [roads.symbol().symbolLayer(i).layerType() for i in range(roads.symbol().symbolLayerCount())]
        self.assertEqual(kinds, ["SimpleLine", "MarkerLine"])  # the flow direction arrows
        streams_layer = QgsVectorLayer(self.build["STREAMS_OUTPUT"], "streams", "ogr")
        self.assertEqual(streams_layer.renderer().symbol().color().name(), "#1e5adc")

        # As the Processing dialog loads results: the layers get the styles too.
        from processing.gui.Postprocessing import handleAlgorithmResults

        alg = QgsApplication.processingRegistry().algorithmById("kestrune:buildditchnetwork")
        self.assertTrue(handleAlgorithmResults(alg, self.context, QgsProcessingFeedback()))
        loaded = {layer.name(): layer for layer in QgsProject.instance().mapLayers().values()}
        self.assertEqual(loaded["Culverts"].renderer().type(), "graduatedSymbol")
        self.assertEqual(loaded["Roads"].renderer().symbol().symbolLayerCount(), 2)
        self.assertIn("Distance to streams", loaded)

    def test_progress_moves_forward_through_the_steps(self):
        values, texts = self.feedback.values, self.feedback.texts
        self.assertEqual(values, sorted(values))
        self.assertGreaterEqual(max(values), 95)
        for step in ("Road SetUp", "Flow SetUp", "Analyze Sed", "Saving"):
            self.assertIn(step, texts)

    def test_add_relief_culverts_gives_the_command_lines_totals(self):
        at, crs = longest_road_midpoint(self.layers["ROADS"])
        doc = kestrune("run", *cli_layers(self.layers), "--out", os.path.join(WORK, "add-cli"),
                       "--add-culvert", "{!r},{!r}".format(at.x(), at.y()))
        # The place given in geographic coordinates: transformed into the roads' system.
        places = QgsVectorLayer("Point?crs=EPSG:4326", "places", "memory")
        to_wgs84 = QgsCoordinateTransform(crs, QgsCoordinateReferenceSystem("EPSG:4326"), QgsProject.instance())
        feature = QgsFeature()
        feature.setGeometry(QgsGeometry.fromPointXY(to_wgs84.transform(QgsPointXY(at))))
        places.dataProvider().addFeatures([feature])

        r = self.run_alg("addreliefculverts", dict(self.layers, PLACES=places, OUTPUT=os.path.join(WORK, "add")))
        self.assertEqual(r["PLACED"], 1)
        self.assertAlmostEqual(r["TOTAL_BEFORE"], doc["totals"]["before"], delta=1e-9 * doc["totals"]["before"])
        self.assertAlmostEqual(r["TOTAL"], doc["totals"]["after"], delta=1e-6 * doc["totals"]["after"])
        self.assertLess(r["TOTAL"], r["TOTAL_BEFORE"])
        self.assertEqual(count(r["CULVERTS_OUTPUT"]), doc["counts"]["culvertsAfter"])
        self.assertAlmostEqual(layer_sum(r["CULVERTS_OUTPUT"], "SED"), r["TOTAL"], delta=1e-6 * r["TOTAL"])

        # The same from the project that names the layers.
        project = os.path.join(WORK, "in", "forest.ktp")
        p = self.run_alg("addreliefculverts", {"PROJECT": project, "PLACES": places,
                                               "OUTPUT": os.path.join(WORK, "add-project")})
        self.assertAlmostEqual(p["TOTAL"], r["TOTAL"], delta=1e-9 * r["TOTAL"])

        with self.assertRaisesRegex(QgsProcessingException, "four layers, or a Kestrune project"):
            self.run_alg("addreliefculverts", {"PLACES": places, "OUTPUT": os.path.join(WORK, "add-none")})

    def test_a_failed_run_is_a_processing_error_with_the_command_lines_message(self):
        # Streams in another coordinate system than the roads.
        streams = QgsVectorLayer(self.layers["STREAMS"], "streams", "ogr")
        moved = QgsVectorLayer("LineString?crs=EPSG:3857", "streams", "memory")
        to_web = QgsCoordinateTransform(streams.crs(), moved.crs(), QgsProject.instance())
        features = []
        for f in streams.getFeatures():
            g = f.geometry()
            g.transform(to_web)
            copy = QgsFeature()
            copy.setGeometry(g)
            features.append(copy)
        moved.dataProvider().addFeatures(features)
        out = os.path.join(WORK, "failed")
        with self.assertRaisesRegex(QgsProcessingException, "kestrune: the layers are in different coordinate systems"):
            self.run_alg("buildditchnetwork", dict(self.layers, STREAMS=moved, OUTPUT=out))
        self.assertFalse(os.path.exists(out))

        from processing.core.ProcessingConfig import ProcessingConfig

        not_a_program = os.path.join(WORK, "not-a-program")
        with open(not_a_program, "w") as f:
            f.write("text\n")
        ProcessingConfig.setSettingValue("KESTRUNE_BINARY", not_a_program)
        try:
            with self.assertRaisesRegex(QgsProcessingException, "Providers > Kestrune"):
                self.run_alg("buildditchnetwork", dict(self.layers, OUTPUT=out))
        finally:
            ProcessingConfig.setSettingValue("KESTRUNE_BINARY", CLI)

    def test_cancelling_stops_the_run_and_leaves_nothing(self):
        out = os.path.join(WORK, "cancelled")
        feedback = Recorder(cancel_at="Flow SetUp")
        with self.assertRaisesRegex(QgsProcessingException, "Stopped"):
            self.run_alg("buildditchnetwork", dict(self.layers, OUTPUT=out), feedback)
        self.assertNotIn("Analyze Sed", feedback.texts)
        self.assertFalse(os.path.exists(out))
        self.assertEqual(glob.glob(os.path.join(WORK, ".kestrune-*")), [])

    def test_suggest_gives_the_command_lines_plan(self):
        project = self.build["PROJECT"]
        doc = kestrune("plan", "--project", project, "--budget", "3", "--out", os.path.join(WORK, "plan-cli"))
        r = self.run_alg("suggestreliefculverts",
                         {"PROJECT": project, "MODE": 0, "VALUE": 3, "OUTPUT": os.path.join(WORK, "plan")})
        self.assertEqual(r["COUNT"], len(doc["suggested"]))
        self.assertEqual(count(r["SUGGESTED"]), len(doc["suggested"]))
        self.assertGreater(count(r["SPACING_CHECK"]), 0)
        self.assertTrue(os.path.isfile(r["CURVE"]))
        totals = [row.get("total_after", row.get("TOTAL", row.get("total"))) for row in doc["suggested"]]
        self.assertAlmostEqual(r["TOTAL"], totals[-1], delta=1e-9 * totals[-1])
        self.assertLess(r["TOTAL"], self.build["TOTAL"])

    def test_report_gives_the_command_lines_report(self):
        project = self.build["PROJECT"]
        cli_out = os.path.join(WORK, "report-cli")
        kestrune("report", "--project", project, "--out", cli_out)
        r = self.run_alg("report", {"PROJECT": project, "OUTPUT": os.path.join(WORK, "report")})
        self.assertTrue(os.path.isfile(r["REPORT"]))
        self.assertEqual(count(r["REACHES"]), count(os.path.join(cli_out, "reaches.gpkg")))
        self.assertEqual(count(r["CULVERTS"]), count(os.path.join(cli_out, "culverts.geojson")))
        self.assertGreater(count(r["CULVERTS"]), 0)


class QgisProcessTest(unittest.TestCase):
    """The zip installed into a fresh QGIS profile, as the plugin manager
    installs it, and the algorithms run by qgis_process."""

    @classmethod
    def setUpClass(cls):  # noqa: N802
        cls.plugins = extract_plugin(os.path.join(WORK, "profile-plugins"))
        cls.env = dict(os.environ, QGIS_PLUGINPATH=cls.plugins,
                       PATH=os.path.dirname(CLI) + os.pathsep + os.environ.get("PATH", ""))
        cls.layers = write_forest(os.path.join(WORK, "qp-in"))
        done = cls.qgis_process("plugins", "enable", PLUGIN)
        assert done.returncode == 0, done.stdout + done.stderr

    @classmethod
    def qgis_process(cls, *args):
        return subprocess.run([QGIS_PROCESS, *args], env=cls.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, timeout=300)

    def run_alg(self, name, parameters):
        done = self.qgis_process("--json", "run", "kestrune:" + name, "--",
                                 *["{}={}".format(k, v) for k, v in parameters.items()])
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return json.loads(done.stdout[done.stdout.index("{"):])["results"]

    def test_list_shows_the_algorithms(self):
        done = self.qgis_process("list")
        self.assertEqual(done.returncode, 0, done.stderr)
        for name in ALGORITHMS:
            self.assertIn("kestrune:" + name, done.stdout)

    def test_build_and_add_run_with_kestrune_found_on_path(self):
        build = self.run_alg("buildditchnetwork", dict(self.layers, OUTPUT=os.path.join(WORK, "qp-build")))
        doc = kestrune("run", *cli_layers(self.layers), "--out", os.path.join(WORK, "qp-build-cli"))
        self.assertAlmostEqual(build["TOTAL"], doc["totals"]["after"], delta=1e-9 * doc["totals"]["after"])
        self.assertEqual(count(build["CULVERTS_OUTPUT"]), doc["counts"]["culvertsAfter"])
        culverts = QgsVectorLayer(build["CULVERTS_OUTPUT"], "c", "ogr")
        self.assertEqual(culverts.renderer().type(), "graduatedSymbol")

        at, crs = longest_road_midpoint(self.layers["ROADS"])
        places = os.path.join(WORK, "qp-places.geojson")
        with open(places, "w") as f:
            json.dump({"type": "FeatureCollection",
                       "crs": {"type": "name", "properties": {"name": crs.authid()}},
                       "features": [{"type": "Feature", "properties": {},
                                     "geometry": {"type": "Point", "coordinates": [at.x(), at.y()]}}]}, f)
        add = self.run_alg("addreliefculverts", dict(self.layers, PLACES=places, OUTPUT=os.path.join(WORK, "qp-add")))
        doc = kestrune("run", *cli_layers(self.layers), "--out", os.path.join(WORK, "qp-add-cli"),
                       "--add-culvert", "{!r},{!r}".format(at.x(), at.y()))
        self.assertEqual(add["PLACED"], 1)
        self.assertAlmostEqual(add["TOTAL"], doc["totals"]["after"], delta=1e-6 * doc["totals"]["after"])


if __name__ == "__main__":
    unittest.main()
