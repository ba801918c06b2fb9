"""Build ditch network and analyse; Add relief culverts. Both are
`kestrune run`: the set-up and the analysis on copies of the four layers (or
of the layers a Kestrune project names), the second with relief culverts
placed with the add culvert tool at the points of a layer."""

import json
import os

from qgis.core import (
    QgsCoordinateTransform,
    QgsFeatureRequest,
    QgsProcessing,
    QgsProcessingException,
    QgsProcessingOutputFile,
    QgsProcessingOutputNumber,
    QgsProcessingOutputRasterLayer,
    QgsProcessingOutputVectorLayer,
    QgsProcessingParameterBoolean,
    QgsProcessingParameterDefinition,
    QgsProcessingParameterEnum,
    QgsProcessingParameterFeatureSource,
    QgsProcessingParameterField,
    QgsProcessingParameterFile,
    QgsProcessingParameterFolderDestination,
    QgsProcessingParameterNumber,
    QgsProcessingParameterRasterLayer,
    QgsProcessingParameterString,
    QgsVectorLayer,
)

from . import runner
from .base import KestruneAlgorithm, tr

# The lists of the Options dialog, in its order; the defaults are its first values.
AGES = ["0", "3"]
SURFACES = ["P", "DO", "G2", "G6", "N"]
TRAFFIC = ["H", "M", "L", "A"]
COVERS = [str(c) for c in range(0, 101, 10)]
JUNCTIONS = ["lowest", "first", "table"]

NETWORK_FIELDS = ("KTVID", "FROMPT", "TOPT", "CULV", "SEDPROD")


class RunAlgorithm(KestruneAlgorithm):
    """The parameters and results of `kestrune run`."""

    def add_layer_parameters(self, optional):
        self.addParameter(
            QgsProcessingParameterFeatureSource(
                "ROADS", tr("Roads"), [QgsProcessing.TypeVectorLine], optional=optional
            )
        )
        self.addParameter(
            QgsProcessingParameterFeatureSource(
                "STREAMS", tr("Streams"), [QgsProcessing.TypeVectorLine], optional=optional
            )
        )
        self.addParameter(
            QgsProcessingParameterFeatureSource(
                "CULVERTS", tr("Culverts"), [QgsProcessing.TypeVectorPoint], optional=optional
            )
        )
        self.addParameter(QgsProcessingParameterRasterLayer("DEM", tr("Elevation (DEM)"), optional=optional))

    def add_option_parameters(self):
        self.addParameter(
            QgsProcessingParameterField(
                "GRADE_FIELD",
                tr("Existing road field holding the grades (empty: a new field)"),
                parentLayerParameterName="ROADS",
                type=QgsProcessingParameterField.Numeric,
                optional=True,
            )
        )
        self.addParameter(QgsProcessingParameterString("NEW_GRADE_FIELD", tr("New grade field"), "KTVGrade"))
        self.addParameter(
            QgsProcessingParameterBoolean(
                "KEEP_GRADES", tr("Keep the grades of the existing field (do not compute them)"), False
            )
        )
        self.addParameter(
            QgsProcessingParameterEnum(
                "JUNCTIONS",
                tr("Where a ditch could run into several segments"),
                [
                    tr("The candidate whose to end lies lowest"),
                    tr("The first candidate"),
                    tr("From a junction table"),
                ],
                defaultValue=0,
            )
        )
        self.addParameter(
            QgsProcessingParameterFile(
                "JUNCTION_TABLE",
                tr("Junction table (CSV: upstream KTVID, chosen child KTVID)"),
                extension="csv",
                optional=True,
            )
        )
        options = [
            QgsProcessingParameterEnum("ROAD_AGE", tr("Default road age (years)"), AGES, defaultValue=0),
            QgsProcessingParameterNumber(
                "ROAD_GRADE",
                tr("Default road grade (percent)"),
                QgsProcessingParameterNumber.Integer,
                6,
                minValue=0,
                maxValue=18,
            ),
            QgsProcessingParameterEnum("ROAD_SURFACE", tr("Default road surface"), SURFACES, defaultValue=2),
            QgsProcessingParameterNumber(
                "ROAD_WIDTH",
                tr("Default road width (map units)"),
                QgsProcessingParameterNumber.Integer,
                12,
                minValue=1,
                maxValue=24,
            ),
            QgsProcessingParameterEnum("ROAD_TRAFFIC", tr("Default road traffic"), TRAFFIC, defaultValue=2),
            QgsProcessingParameterEnum("SLOPE_COVER", tr("Default side slope cover (percent)"), COVERS, defaultValue=5),
            QgsProcessingParameterString(
                "SED_MODEL", tr("Sediment model (empty: the one the Options name)"), optional=True
            ),
        ]
        for p in options:
            p.setFlags(p.flags() | QgsProcessingParameterDefinition.FlagAdvanced)
            self.addParameter(p)

    def add_run_outputs(self):
        self.addParameter(QgsProcessingParameterFolderDestination("OUTPUT", tr("Output folder")))
        self.addOutput(QgsProcessingOutputVectorLayer("ROADS_OUTPUT", tr("Roads with the ditch network"),
                                                      QgsProcessing.TypeVectorLine))
        self.addOutput(QgsProcessingOutputVectorLayer("CULVERTS_OUTPUT", tr("Culverts with their sediment"),
                                                      QgsProcessing.TypeVectorPoint))
        self.addOutput(QgsProcessingOutputVectorLayer("STREAMS_OUTPUT", tr("Streams"), QgsProcessing.TypeVectorLine))
        self.addOutput(QgsProcessingOutputRasterLayer("DISTANCE_OUTPUT", tr("Distance to streams")))
        self.addOutput(QgsProcessingOutputFile("PROJECT", tr("Kestrune project")))
        self.addOutput(QgsProcessingOutputNumber("TOTAL", tr("Total sediment at the culverts (t/yr)")))
        self.addOutput(QgsProcessingOutputNumber("SEGMENTS", tr("Road segments")))
        self.addOutput(QgsProcessingOutputNumber("CULVERT_COUNT", tr("Culverts")))

    # --- the command line --------------------------------------------------------

    def layer_arguments(self, parameters, context, feedback):
        """--roads … --dem …: the layers' files, and the roads' layer for the
        checks below."""
        roads = self.vector_source(parameters, "ROADS", context, feedback)
        args = [
            "--roads",
            roads,
            "--streams",
            self.vector_source(parameters, "STREAMS", context, feedback),
            "--culverts",
            self.vector_source(parameters, "CULVERTS", context, feedback),
            "--dem",
            self.raster_file(parameters, "DEM", context),
        ]
        return args, self.parameterAsSource(parameters, "ROADS", context)

    def option_arguments(self, parameters, context):
        args = []
        grade = self.parameterAsString(parameters, "GRADE_FIELD", context)
        if grade:
            args += ["--grade-field", grade]
            if self.parameterAsBool(parameters, "KEEP_GRADES", context):
                args.append("--keep-grades")
        else:
            if self.parameterAsBool(parameters, "KEEP_GRADES", context):
                raise QgsProcessingException(tr("Keeping the grades needs an existing grade field"))
            args += ["--create-grade-field", self.parameterAsString(parameters, "NEW_GRADE_FIELD", context)]
        junctions = JUNCTIONS[self.parameterAsEnum(parameters, "JUNCTIONS", context)]
        if junctions == "table":
            table = self.parameterAsFile(parameters, "JUNCTION_TABLE", context)
            if not table:
                raise QgsProcessingException(tr("Junctions from a table need the junction table"))
            junctions = table
        args += ["--junctions", junctions]
        args += ["--road-age", AGES[self.parameterAsEnum(parameters, "ROAD_AGE", context)]]
        args += ["--road-grade", str(self.parameterAsInt(parameters, "ROAD_GRADE", context))]
        args += ["--road-surface", SURFACES[self.parameterAsEnum(parameters, "ROAD_SURFACE", context)]]
        args += ["--road-width", str(self.parameterAsInt(parameters, "ROAD_WIDTH", context))]
        args += ["--road-traffic", TRAFFIC[self.parameterAsEnum(parameters, "ROAD_TRAFFIC", context)]]
        args += ["--slope-cover", COVERS[self.parameterAsEnum(parameters, "SLOPE_COVER", context)]]
        model = self.parameterAsString(parameters, "SED_MODEL", context)
        if model:
            args += ["--sed-model", model]
        return args

    @staticmethod
    def warn_if_built(fields, feedback):
        names = set(fields.names())
        if all(f in names for f in NETWORK_FIELDS):
            feedback.pushWarning(
                tr(
                    "The roads already carry a ditch network ({}): the layers of an earlier run are refused, "
                    "since a new run would build another network from them. Give the layers it was built from."
                ).format(", ".join(NETWORK_FIELDS))
            )

    def run_kestrune(self, args, out, context, feedback):
        doc = runner.run(["run"] + args + ["--out", out], feedback, runner.RUN_STEPS, out)
        self.log_steps(doc, feedback)
        outputs = doc.get("outputs", {})
        if not outputs:
            raise QgsProcessingException(tr("This kestrune does not tell where its results are; a newer build does"))
        totals = doc.get("totals", {})
        counts = doc.get("counts", {})
        feedback.pushInfo(
            tr("Total sediment at the culverts: {:.3f} t/yr after the analysis, {:.3f} t/yr at the end").format(
                totals.get("before", 0.0), totals.get("after", 0.0)
            )
        )
        results = {
            "OUTPUT": out,
            "PROJECT": outputs["project"]["path"],
            "TOTAL": totals.get("after"),
            "SEGMENTS": counts.get("segmentsAfter"),
            "CULVERT_COUNT": counts.get("culvertsAfter"),
        }
        for role, output, name in (
            ("roads", "ROADS_OUTPUT", tr("Roads")),
            ("culverts", "CULVERTS_OUTPUT", tr("Culverts")),
            ("streams", "STREAMS_OUTPUT", tr("Streams")),
        ):
            where = outputs[role]
            uri = self.layer_uri(where["path"], where.get("layer"))
            results[output] = uri
            self.load(context, uri, name, output)
        if "distance" in outputs:
            results["DISTANCE_OUTPUT"] = outputs["distance"]["path"]
            self.load(context, outputs["distance"]["path"], tr("Distance to streams"), "DISTANCE_OUTPUT")
        return results, doc


class BuildDitchNetwork(RunAlgorithm):
    def name(self):
        return "buildditchnetwork"

    def displayName(self):  # noqa: N802
        return tr("Build ditch network and analyse")

    def shortHelpString(self):  # noqa: N802
        return tr(
            "Builds the roadside ditch network on the roads (elevations from the DEM, downhill direction, grade, "
            "end points, parent and child links, the culvert each ditch reaches; roads cut at stream crossings and "
            "existing culverts), asks the sediment model for each segment's production and each culvert's delivery "
            "potential, and sums the sediment at every culvert (SED, t/yr).\n\n"
            "The inputs are copied into the output folder and the copies are edited; your layers stay as they are. "
            "The roads, culverts and streams open with their styles: the ditch flow direction as arrows, culverts "
            "in classes of SED. The output folder also holds the distance-to-streams raster and a Kestrune project "
            "(kestrune.ktp) for the desktop and for Suggest relief culverts and Report.\n\n"
            "All four layers must share one projected coordinate system, and the DEM must cover the roads."
        )

    def initAlgorithm(self, config=None):  # noqa: N802
        self.add_layer_parameters(optional=False)
        self.add_option_parameters()
        self.add_run_outputs()

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        out = self.folder(parameters, "OUTPUT", context)
        layers, roads = self.layer_arguments(parameters, context, feedback)
        self.warn_if_built(roads.fields(), feedback)
        results, _ = self.run_kestrune(layers + self.option_arguments(parameters, context), out, context, feedback)
        return results


class AddReliefCulverts(RunAlgorithm):
    def name(self):
        return "addreliefculverts"

    def displayName(self):  # noqa: N802
        return tr("Add relief culverts")

    def shortHelpString(self):  # noqa: N802
        return tr(
            "Builds and analyses the ditch network as Build ditch network and analyse does, then places a relief "
            "culvert with the add culvert tool at each point of the places layer (on the road within 100 map units "
            "of it), in the layer's order, and reports the total sediment at the culverts before and after.\n\n"
            "Give the four layers, or a Kestrune project that names them (the names of its layers under the "
            "advanced parameters). The places may be in any coordinate system; they are transformed into the "
            "roads' one."
        )

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(
            QgsProcessingParameterFeatureSource(
                "PLACES", tr("Places of the relief culverts"), [QgsProcessing.TypeVectorPoint]
            )
        )
        self.addParameter(
            QgsProcessingParameterFile(
                "PROJECT", tr("Kestrune project naming the four layers (instead of the layers)"),
                extension="ktp", optional=True,
            )
        )
        self.add_layer_parameters(optional=True)
        for key, label, default in (
            ("PROJECT_ROADS", tr("Roads layer in the project"), "roads"),
            ("PROJECT_STREAMS", tr("Streams layer in the project"), "streams"),
            ("PROJECT_CULVERTS", tr("Culverts layer in the project"), "culverts"),
            ("PROJECT_DEM", tr("DEM layer in the project"), "dem"),
        ):
            p = QgsProcessingParameterString(key, label, default)
            p.setFlags(p.flags() | QgsProcessingParameterDefinition.FlagAdvanced)
            self.addParameter(p)
        self.add_option_parameters()
        self.add_run_outputs()
        self.addOutput(QgsProcessingOutputNumber("TOTAL_BEFORE", tr("Total sediment before the relief culverts (t/yr)")))
        self.addOutput(QgsProcessingOutputNumber("PLACED", tr("Relief culverts placed")))

    def project_layers(self, parameters, context):
        """--project P --roads NAME …, and the project's roads layer."""
        project = self.parameterAsFile(parameters, "PROJECT", context)
        names = [self.parameterAsString(parameters, k, context)
                 for k in ("PROJECT_ROADS", "PROJECT_STREAMS", "PROJECT_CULVERTS", "PROJECT_DEM")]
        args = ["--project", project]
        for flag, name in zip(("--roads", "--streams", "--culverts", "--dem"), names):
            args += [flag, name]
        try:
            with open(project, encoding="utf-8") as f:
                doc = json.load(f)
            entries = doc.get("map", {}).get("layers", []) if isinstance(doc.get("map"), dict) else doc.get("layers", [])
        except (OSError, ValueError) as e:
            raise QgsProcessingException(tr("The project {} cannot be read: {}").format(project, e))
        for entry in entries:
            if entry.get("name") == names[0] and isinstance(entry.get("source"), dict):
                path = entry["source"].get("path", "")
                if not os.path.isabs(path):
                    path = os.path.join(os.path.dirname(os.path.abspath(project)), path)
                layer = QgsVectorLayer(self.layer_uri(path, entry["source"].get("layer")), names[0], "ogr")
                if layer.isValid():
                    return args, layer
        raise QgsProcessingException(tr('The project {} has no roads layer "{}"').format(project, names[0]))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        out = self.folder(parameters, "OUTPUT", context)
        if self.parameterAsFile(parameters, "PROJECT", context):
            layers, roads = self.project_layers(parameters, context)
        else:
            for key in ("ROADS", "STREAMS", "CULVERTS", "DEM"):
                if not parameters.get(key):
                    raise QgsProcessingException(tr("Give the four layers, or a Kestrune project that names them"))
            layers, roads = self.layer_arguments(parameters, context, feedback)
        self.warn_if_built(roads.fields(), feedback)

        places = self.parameterAsSource(parameters, "PLACES", context)
        to_roads = QgsCoordinateTransform(places.sourceCrs(), roads.sourceCrs(), context.transformContext())
        points = []
        for feature in places.getFeatures(QgsFeatureRequest().setNoAttributes()):
            geometry = feature.geometry()
            if geometry.isEmpty():
                continue
            geometry.transform(to_roads)
            for part in geometry.constParts():
                points.append((part.x(), part.y()))
        if not points:
            raise QgsProcessingException(tr("The places layer holds no points"))
        # X,Y joined to the option: a negative X is not taken for an option.
        args = layers + self.option_arguments(parameters, context)
        args += ["--add-culvert={!r},{!r}".format(x, y) for x, y in points]

        results, doc = self.run_kestrune(args, out, context, feedback)
        results["TOTAL_BEFORE"] = doc.get("totals", {}).get("before")
        results["PLACED"] = doc.get("counts", {}).get("reliefPlaced")
        return results
