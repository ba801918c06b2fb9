"""The Kestrune Processing provider and its setting: where the command line is."""

import os

from qgis.core import QgsProcessingProvider
from qgis.PyQt.QtCore import QCoreApplication
from qgis.PyQt.QtGui import QIcon

from . import runner

HERE = os.path.dirname(__file__)


def _config():
    # Processing's own settings live in its Python plugin, loaded wherever
    # Processing runs (the desktop and qgis_process alike).
    from processing.core.ProcessingConfig import ProcessingConfig, Setting

    return ProcessingConfig, Setting


class KestruneProvider(QgsProcessingProvider):
    def id(self):
        return "kestrune"

    def name(self):
        return "Kestrune"

    def longName(self):  # noqa: N802
        return QCoreApplication.translate("Kestrune", "Kestrune: relief culverts along forest roads")

    def icon(self):
        return QIcon(os.path.join(HERE, "icon.svg"))

    def load(self):
        config, setting = _config()
        config.settingIcons[self.name()] = self.icon()
        config.addSetting(
            setting(
                self.name(),
                runner.BINARY_SETTING,
                QCoreApplication.translate("Kestrune", "Kestrune command line (empty: kestrune on PATH)"),
                "",
                valuetype=setting.FILE,
            )
        )
        config.readSettings()
        self.refreshAlgorithms()
        return True

    def unload(self):
        config, _ = _config()
        config.removeSetting(runner.BINARY_SETTING)

    def loadAlgorithms(self):  # noqa: N802
        from .network import AddReliefCulverts, BuildDitchNetwork
        from .plan import SuggestReliefCulverts
        from .report import Report

        for alg in (BuildDitchNetwork(), AddReliefCulverts(), SuggestReliefCulverts(), Report()):
            self.addAlgorithm(alg)
