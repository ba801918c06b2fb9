"""Kestrune for QGIS: a Processing provider that runs the kestrune command line."""


def classFactory(iface):  # noqa: N802 (the name QGIS calls)
    from .plugin import KestrunePlugin

    return KestrunePlugin(iface)
