#pragma once
// File > Export Report: the report of the analysed network (report/) written
// into a folder the user picks, with the map as the window shows it. The
// stream reaches with their sums (reaches.gpkg) are then added to the map,
// drawn graduated by the sediment they receive.

#include <QString>

#include "host/map/ILayer.h"

namespace app {

class MainWindow;

// Asks for the folder, then writes the report there.
void ExportReport(MainWindow& window);
// Writes the report into the folder without asking; false when it failed
// (the message has been shown).
bool ExportReportTo(MainWindow& window, const QString& folder);

// Puts a layer of reaches just above the stream layer of the analysis.
void PlaceAboveStreams(MainWindow& window, const host::LayerPtr& layer);

}  // namespace app
