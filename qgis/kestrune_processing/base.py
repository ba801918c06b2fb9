"""What the Kestrune algorithms share: texts, the layers they hand to the
command line, and loading their results with the styles kept in the files."""

import os

from qgis.core import (
    QgsProcessingAlgorithm,
    QgsProcessingContext,
    QgsProcessingException,
    QgsProcessingLayerPostProcessorInterface,
    QgsProcessingUtils,
)
from qgis.PyQt.QtCore import QCoreApplication
from qgis.PyQt.QtGui import QIcon

HERE = os.path.dirname(__file__)


def tr(text):
    return QCoreApplication.translate("Kestrune", text)


class DefaultStyle(QgsProcessingLayerPostProcessorInterface):
    """Gives a loaded result the default style its file keeps (Processing
    loads results without it)."""

    def postProcessLayer(self, layer, context, feedback):  # noqa: N802
        layer.loadDefaultStyle()


# Post-processors must outlive the algorithm that hands them to the context.
_KEEP = []


class KestruneAlgorithm(QgsProcessingAlgorithm):
    def createInstance(self):  # noqa: N802
        return type(self)()

    def icon(self):
        return QIcon(os.path.join(HERE, "icon.svg"))

    def group(self):
        return ""

    def groupId(self):  # noqa: N802
        return ""

    def tr(self, text):
        return tr(text)

    def helpUrl(self):  # noqa: N802
        return ""

    # --- inputs ------------------------------------------------------------------

    def vector_source(self, parameters, name, context, feedback):
        """FILE or FILE:LAYER for the command line: the layer's own file when it
        is a GeoPackage or Shapefile, else a copy Processing writes."""
        path, layer = self.parameterAsCompatibleSourceLayerPathAndLayerName(
            parameters, name, context, ["gpkg", "shp"], "gpkg", feedback
        )
        if not path:
            raise QgsProcessingException(tr("No layer is given for {}").format(name))
        return path + ":" + layer if layer else path

    def raster_file(self, parameters, name, context):
        layer = self.parameterAsRasterLayer(parameters, name, context)
        if layer is None:
            raise QgsProcessingException(tr("No raster is given for {}").format(name))
        path = layer.source().split("|")[0]
        if layer.providerType() != "gdal" or not os.path.isfile(path):
            raise QgsProcessingException(
                tr("The DEM must be a raster file GDAL reads (a GeoTIFF, say); {} is not one").format(layer.source())
            )
        return path

    def folder(self, parameters, name, context):
        out = self.parameterAsString(parameters, name, context)
        if not out:
            raise QgsProcessingException(tr("No output folder is given"))
        return os.path.abspath(out)

    # --- results -----------------------------------------------------------------

    def load(self, context, uri, name, output):
        """Loads a result into the project when the algorithm ends, with its default style."""
        details = QgsProcessingContext.LayerDetails(name, context.project(), output)
        style = DefaultStyle()
        _KEEP.append(style)
        details.setPostProcessor(style)
        context.addLayerToLoadOnCompletion(uri, details)

    @staticmethod
    def layer_uri(path, layer=None):
        return path + "|layername=" + layer if layer else path

    @staticmethod
    def log_steps(doc, feedback, limit=200):
        """The messages and actions of each step, as the command line tells them."""
        shown = 0
        for step in doc.get("steps", []):
            feedback.pushInfo("== " + step.get("name", ""))
            for text in step.get("messages", []) + step.get("actions", []):
                if shown == limit:
                    feedback.pushConsoleInfo(tr("... (the rest is in the command line's --json output)"))
                if shown >= limit:
                    shown += 1
                    continue
                feedback.pushConsoleInfo(str(text).replace("\r", "").replace("\n", "; "))
                shown += 1

    @staticmethod
    def layer_count(uri, context):
        layer = QgsProcessingUtils.mapLayerFromString(uri, context)
        return layer.featureCount() if layer is not None else 0
