"""Suggest relief culverts: `kestrune plan` on the project of an analysis,
for a number of culverts or a target, with the suggested culverts, the
spacing check and the curve of the total against the number of culverts."""

import csv
import os

from qgis.core import (
    QgsProcessing,
    QgsProcessingException,
    QgsProcessingOutputFile,
    QgsProcessingOutputNumber,
    QgsProcessingOutputVectorLayer,
    QgsProcessingParameterBoolean,
    QgsProcessingParameterDefinition,
    QgsProcessingParameterEnum,
    QgsProcessingParameterFile,
    QgsProcessingParameterFolderDestination,
    QgsProcessingParameterNumber,
)

from . import runner
from .base import KestruneAlgorithm, tr

SUGGESTED_LAYER = "suggested culverts"
SPACING_LAYER = "spacing check"


class SuggestReliefCulverts(KestruneAlgorithm):
    def name(self):
        return "suggestreliefculverts"

    def displayName(self):  # noqa: N802
        return tr("Suggest relief culverts")

    def shortHelpString(self):  # noqa: N802
        return tr(
            "Suggests where relief culverts cut the sediment at the culverts most, on the network of an analysis "
            "(the Kestrune project that Build ditch network and analyse writes): a number of culverts, or as many "
            "as a target needs (a share of the total, or a total in t/yr to reach). The suggested culverts come "
            "ranked with the sediment each captures and the total after it; the spacing check shows the gaps "
            "along the roads, and the curve the total against the number of culverts.\n\n"
            "With 'Place the first suggestions' the project's network gets those culverts."
        )

    def initAlgorithm(self, config=None):  # noqa: N802
        self.addParameter(
            QgsProcessingParameterFile("PROJECT", tr("Kestrune project of an analysis"), extension="ktp")
        )
        self.addParameter(
            QgsProcessingParameterEnum(
                "MODE",
                tr("Suggest"),
                [
                    tr("A number of relief culverts"),
                    tr("As many as cut the total by a share (percent)"),
                    tr("As many as bring the total down to an amount (t/yr)"),
                ],
                defaultValue=0,
            )
        )
        self.addParameter(
            QgsProcessingParameterNumber(
                "VALUE", tr("Number, percent or t/yr"), QgsProcessingParameterNumber.Double, 5.0, minValue=0.0
            )
        )
        advanced = [
            QgsProcessingParameterNumber(
                "SPACING", tr("Spacing of the candidate places (map units)"), QgsProcessingParameterNumber.Double,
                optional=True, minValue=0.0,
            ),
            QgsProcessingParameterNumber(
                "MIN_GAP", tr("Least gap between culverts (map units)"), QgsProcessingParameterNumber.Double,
                optional=True, minValue=0.0,
            ),
            QgsProcessingParameterBoolean("GREEDY", tr("Greedy (one at a time, fastest)"), False),
            QgsProcessingParameterNumber(
                "APPLY", tr("Place the first suggestions (0: none)"), QgsProcessingParameterNumber.Integer, 0,
                minValue=0,
            ),
        ]
        for p in advanced:
            p.setFlags(p.flags() | QgsProcessingParameterDefinition.FlagAdvanced)
            self.addParameter(p)
        self.addParameter(QgsProcessingParameterFolderDestination("OUTPUT", tr("Output folder")))
        self.addOutput(QgsProcessingOutputVectorLayer("SUGGESTED", tr("Suggested relief culverts"),
                                                      QgsProcessing.TypeVectorPoint))
        self.addOutput(QgsProcessingOutputVectorLayer("SPACING_CHECK", tr("Spacing check"),
                                                      QgsProcessing.TypeVectorLine))
        self.addOutput(QgsProcessingOutputFile("CURVE", tr("Total against the number of culverts (CSV)")))
        self.addOutput(QgsProcessingOutputFile("SUGGESTED_CSV", tr("Suggested relief culverts (CSV)")))
        self.addOutput(QgsProcessingOutputNumber("COUNT", tr("Relief culverts suggested")))
        self.addOutput(QgsProcessingOutputNumber("TOTAL", tr("Total sediment after the suggested culverts (t/yr)")))

    def arguments(self, parameters, context):
        project = self.parameterAsFile(parameters, "PROJECT", context)
        if not project or not os.path.isfile(project):
            raise QgsProcessingException(tr("No Kestrune project: {}").format(project))
        value = self.parameterAsDouble(parameters, "VALUE", context)
        mode = self.parameterAsEnum(parameters, "MODE", context)
        args = ["plan", "--project", project]
        if mode == 0:
            if value != int(value) or value < 1:
                raise QgsProcessingException(tr("The number of relief culverts must be a whole number from 1"))
            args += ["--budget", str(int(value))]
        elif mode == 1:
            args += ["--target", "{!r}%".format(value)]
        else:
            args += ["--target", "{!r}t".format(value)]
        for key, flag in (("SPACING", "--spacing"), ("MIN_GAP", "--min-gap")):
            if parameters.get(key) is not None:
                args += [flag, repr(self.parameterAsDouble(parameters, key, context))]
        if self.parameterAsBool(parameters, "GREEDY", context):
            args.append("--greedy")
        apply = self.parameterAsInt(parameters, "APPLY", context)
        if apply > 0:
            args += ["--apply", str(apply)]
        return args

    def processAlgorithm(self, parameters, context, feedback):  # noqa: N802
        out = self.folder(parameters, "OUTPUT", context)
        doc = runner.run(self.arguments(parameters, context) + ["--out", out], feedback, None, out)
        suggested = doc.get("suggested", [])
        units = doc.get("units", "t/yr")
        for row in suggested[:50]:
            feedback.pushConsoleInfo(
                ", ".join("{}={}".format(k, v) for k, v in row.items())
            )
        plan = os.path.join(out, "plan.gpkg")
        if not os.path.isfile(plan):
            raise QgsProcessingException(tr("kestrune plan wrote no {}").format(plan))
        results = {
            "OUTPUT": out,
            "SUGGESTED": self.layer_uri(plan, SUGGESTED_LAYER),
            "SPACING_CHECK": self.layer_uri(plan, SPACING_LAYER),
            "CURVE": os.path.join(out, "budget_curve.csv"),
            "SUGGESTED_CSV": os.path.join(out, "suggested_culverts.csv"),
            "COUNT": len(suggested),
            "TOTAL": self.total_after(suggested, os.path.join(out, "budget_curve.csv")),
        }
        self.load(context, results["SUGGESTED"], tr("Suggested relief culverts"), "SUGGESTED")
        self.load(context, results["SPACING_CHECK"], tr("Spacing check"), "SPACING_CHECK")
        if results["TOTAL"] is not None:
            feedback.pushInfo(
                tr("{} relief culverts suggested; total after them {:.3f} {}").format(
                    len(suggested), results["TOTAL"], units
                )
            )
        return results

    @staticmethod
    def total_after(suggested, curve):
        """The total after the last suggestion: its TOTAL, else the curve's last row."""
        if suggested:
            last = suggested[-1]
            for key in ("total_after", "TOTAL", "total"):
                if key in last:
                    return float(last[key])
        try:
            with open(curve, newline="", encoding="utf-8") as f:
                rows = list(csv.DictReader(f))
            return float(rows[-1]["total"]) if rows else None
        except (OSError, KeyError, ValueError):
            return None
