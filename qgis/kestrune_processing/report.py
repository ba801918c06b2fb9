"""Report: `kestrune report` on the project of an analysis (and a plan): the
one-page HTML report, the per-culvert and per-reach tables and layers."""

import os

from qgis.core import (
    QgsProcessingException,
    QgsProcessingOutputFile,
    QgsProcessingOutputHtml,
    QgsProcessingOutputVectorLayer,
    QgsProcessing,
    QgsProcessingParameterFile,
    QgsProcessingParameterFolderDestination,
)

from . import runner
from .base import KestruneAlgorithm, tr


class Report(KestruneAlgorithm):
    def name(self):
        return "report"

    def displayName(self):  # noqa: N802
        return tr("Report")

    def shortHelpString(self):  # noqa: N802
        return tr(
            "Writes the report of an analysis (the Kestrune project that Build ditch network and analyse writes), "
            "with the suggestions of a plan when its folder is given: a self-contained HTML page, the culverts "
            "and the stream reaches they deliver to as tables (CSV) and layers."
        )

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(
            QgsProcessingParameterFile("PROJECT", tr("Kestrune project of an analysis"), extension="ktp")
        )
        self.addParameter(
            QgsProcessingParameterFile(
                "PLAN", tr("Folder of a plan (Suggest relief culverts)"),
                behavior=QgsProcessingParameterFile.Folder, optional=True,
            )
        )
        self.addParameter(QgsProcessingParameterFolderDestination("OUTPUT", tr("Output folder")))
        self.addOutput(QgsProcessingOutputHtml("REPORT", tr("Report")))
        self.addOutput(QgsProcessingOutputVectorLayer("CULVERTS", tr("Culverts of the report"),
                                                      QgsProcessing.TypeVectorPoint))
        self.addOutput(QgsProcessingOutputVectorLayer("REACHES", tr("Stream reaches"), QgsProcessing.TypeVectorLine))
        self.addOutput(QgsProcessingOutputFile("CULVERTS_CSV", tr("Culverts (CSV)")))
        self.addOutput(QgsProcessingOutputFile("REACHES_CSV", tr("Stream reaches (CSV)")))

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        project = self.parameterAsFile(parameters, "PROJECT", context)
        if not project or not os.path.isfile(project):
            raise QgsProcessingException(tr("No Kestrune project: {}").format(project))
        out = self.folder(parameters, "OUTPUT", context)
        args = ["report", "--project", project]
        plan = self.parameterAsFile(parameters, "PLAN", context)
        if plan:
            args += ["--plan", plan]
        runner.run(args + ["--out", out], feedback, None, out)
        html = os.path.join(out, "report.html")
        if not os.path.isfile(html):
            raise QgsProcessingException(tr("kestrune report wrote no {}").format(html))
        results = {
            "OUTPUT": out,
            "REPORT": html,
            "CULVERTS": os.path.join(out, "culverts.geojson"),
            "REACHES": os.path.join(out, "reaches.gpkg"),
            "CULVERTS_CSV": os.path.join(out, "culverts.csv"),
            "REACHES_CSV": os.path.join(out, "reaches.csv"),
        }
        for key, name in (("CULVERTS", tr("Culverts of the report")), ("REACHES", tr("Stream reaches"))):
            if os.path.isfile(results[key]):
                self.load(context, results[key], name, key)
        return results
