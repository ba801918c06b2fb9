#pragma once
// The default sediment model: an extension of the host named "KTV Sediment
// Modeler" that callers use through ISedimentModel (and ISedimentModelSettings,
// through which the run hands over the grade field and the stream layer).
//
// AnalyzeRasters burns the stream layer's lines into the DEM (the cells they
// touch are lowered), fills the depressions, routes flow by D8 and measures
// the flow-path distance from every cell to the first channel cell: by
// default the cells of the mapped streams, or (a setting) the cells whose
// contributing area reaches the threshold, or both. That distance raster
// becomes the "Distance to streams" layer and is written beside the DEM as
// <dem name>_dist2strm.tif (or to the system's temporary folder, with a
// message, when that fails). GetSedimentProduction estimates a segment's road
// surface and cutslope erosion in tonnes per year from its attributes (its own
// fields first, the defaults set by the Set... calls otherwise) and the factor
// table; GetDeliveryPotential measures the flow-path distance from the
// culvert's own point and applies the table's delivery curve.
//
// Attributes read from a segment, when its class has the field (names compare
// ignoring case): SURFACE, else TRACKTYPE (codes, or values the factor table's
// aliases name a code for), TRAFFIC (the same), WIDTH (map units, or metres
// written "3 m"), AGE (years), COVER (percent of side slope covered, 0..100)
// and the grade field named by SetGradeFieldName (percent; default "grade").
// A null, empty or unusable value falls back to the default and is counted.
// What the model noticed in a run (the defaults it used and the values it
// could not use, a missing grade field, a DEM too coarse for the delivery
// steps, culverts outside the raster or without a distance) is shown in one
// message by FlushWarnings, which the model calls itself in AnalysisFinished,
// at the start of AnalyzeRasters and in ReleaseModel.
//
// Settings of the model (the stream threshold area, what the distances are
// measured to and the user's factor table file) are shown by ShowOptions and
// kept in the project under the persistence identifier "KTV Sediment Modeler
// settings".

#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analysis/ISedimentModel.h"
#include "host/framework/IExtension.h"
#include "host/framework/IPersistVariant.h"
#include "sedmodel/FactorTable.h"
#include "sedmodel/Hydrology.h"

namespace sedmodel {

inline constexpr const char* kModelName = "KTV Sediment Modeler";
inline constexpr const char* kModelProgID = "Kestrune.SedimentModeler";
inline constexpr const char* kModelCLSID = "{6F3C2B8E-41D7-4A95-B0E2-7C9D15A4E386}";
inline constexpr const char* kPersistID = "KTV Sediment Modeler settings";
inline constexpr const char* kDistanceLayerName = "Distance to streams";
inline constexpr double kDefaultThresholdHa = 5.0;

class SedimentModeler final : public host::IExtension,
                              public host::IExtensionConfig,
                              public host::IPersistVariant,
                              public ISedimentModel,
                              public ISedimentModelSettings {
public:
    SedimentModeler();

    // --- host::IExtension --------------------------------------------------
    [[nodiscard]] std::string Name() const override { return kModelName; }
    void Startup(host::IApplication* initData) override;
    void Shutdown() override;

    // --- host::IExtensionConfig --------------------------------------------
    [[nodiscard]] std::string ProductName() const override { return kModelName; }
    [[nodiscard]] std::string Description() const override {
        return "Road surface erosion and sediment delivery from the DEM";
    }
    [[nodiscard]] host::ExtensionState State() const override { return m_state; }
    void SetState(host::ExtensionState state) override { m_state = state; }

    // --- host::IPersistVariant: version, threshold (ha), factor table file -
    [[nodiscard]] host::UID ID() const override { return {kPersistID}; }
    void Load(host::IVariantStream& stream) override;
    void Save(host::IVariantStream& stream) override;

    // --- ISedimentModel ----------------------------------------------------
    [[nodiscard]] double GetDeliveryPotential(const host::Point& pPoint) override;
    [[nodiscard]] double GetSedimentProduction(const host::Feature& pFeature) override;
    [[nodiscard]] bool AnalyzeRasters(const host::FeatureClassPtr& pRoadClass,
                                      const host::RasterPtr& pDem) override;
    [[nodiscard]] host::RasterLayerPtr GetDistToStreamsLayer() override { return m_distLayer; }
    void SetDistToStreamsLayer(const host::RasterLayerPtr& pLayer) override;
    // In map units: the table's distance in metres converted with the DEM's
    // (or the distance layer's) unit, until SetMaxDeliveryDistance replaces it.
    [[nodiscard]] int16_t GetMaxDeliveryDistance() override;
    void SetMaxDeliveryDistance(int16_t iDistance) override;
    void SetRoadAge(int16_t iAge) override { m_age = iAge; }
    void SetSlopeCover(int16_t iCover) override { m_cover = iCover; }
    void SetRoadWidth(int16_t iWidth) override { m_width = iWidth; }  // map units
    void SetRoadGrade(int16_t iGrade) override { m_grade = iGrade; }
    void SetRoadSurface(const std::string& sSurface) override { m_surface = sSurface; }
    void SetRoadTraffic(const std::string& sTraffic) override { m_traffic = sTraffic; }
    // Shows the pending warning and frees the distance raster.
    void ReleaseModel() override;

    // --- ISedimentModelSettings ---------------------------------------------
    // The road field holding the grade (percent) that the road set-up wrote.
    void SetGradeFieldName(const std::string& sName) override { m_gradeField = sName; }
    // The lines burnt into the DEM and measured to (a null class: none).
    void SetStreamClass(const host::FeatureClassPtr& pStreamClass) override { m_streamClass = pStreamClass; }
    // Shows what the model noticed in the run, once, and ends the run's counts.
    void AnalysisFinished() override;
    // Burns the streams into the DEM's grid now and starts the fill, the flow
    // directions and the distances on another thread; AnalyzeRasters takes
    // the result when its own inputs turn out the same (the same DEM values,
    // stream cells and settings), and computes them itself otherwise.
    void PrepareRasters(const host::RasterPtr& pDem) override;

    // --- the model's own members -------------------------------------------
    [[nodiscard]] const std::string& GradeFieldName() const { return m_gradeField; }
    [[nodiscard]] const host::FeatureClassPtr& StreamClass() const { return m_streamClass; }

    // What the distance to streams is measured to (default: the mapped streams).
    void SetChannelSource(ChannelSource source) { m_channels = source; }
    [[nodiscard]] ChannelSource GetChannelSource() const { return m_channels; }
    // The DEM cells the stream layer's lines touched in the last analysis.
    [[nodiscard]] long MappedStreamCells() const { return m_mappedCells; }

    // Contributing area at which a cell becomes a stream cell, hectares (> 0;
    // std::invalid_argument otherwise).
    void SetThresholdAreaHa(double ha);
    [[nodiscard]] double ThresholdAreaHa() const { return m_thresholdHa; }

    // Uses the user's factor table file laid over the built-in table; an empty
    // path goes back to the built-in table. On an error the table and the file
    // setting stay as they were and the error's text is returned; empty on success.
    [[nodiscard]] std::string SetFactorTableFile(const std::string& path);
    [[nodiscard]] const std::string& FactorTableFile() const { return m_factorFile; }
    [[nodiscard]] const FactorTable& Factors() const { return m_factors; }
    // Why the file setting is not in use (it could not be read when the
    // project was opened); empty when it is.
    [[nodiscard]] const std::string& FactorTableProblem() const { return m_factorProblem; }

    // Shows what the model noticed since the last time in one message and
    // clears it. Returns the message; empty (and nothing shown) when there was
    // nothing to say.
    std::string FlushWarnings();

    // Opens the options form (modal).
    void ShowOptions();

    // The written distance raster's file; empty when none was written.
    [[nodiscard]] const std::string& DistanceRasterPath() const { return m_distPath; }

private:
    // What the raster analysis is computed from.
    struct RasterInputs {
        Grid dem;
        std::vector<uint8_t> mapped;  // cells of the stream layer's lines
        ChannelSource source = ChannelSource::MappedStreams;
        double thresholdM2 = 0.0;
        double metersPerUnit = 0.0;
        long mappedCells = 0;
        std::vector<std::string> notes;
        uint64_t demHash = 0;  // of the DEM's values
        [[nodiscard]] bool SameAs(const RasterInputs& o) const;
    };
    // False, having said why when `report`, when the inputs cannot be made.
    // values: with a copy of the DEM's values (else only their hash).
    bool GatherRasterInputs(const host::RasterPtr& pDem, RasterInputs& in, bool report, bool values);
    struct PreparedRasters {
        RasterInputs inputs;  // without the DEM's values
        std::future<Grid> distance;
    };

    // What the model noticed in a run, for the one message.
    struct Notes {
        int Segments = 0;                   // production estimates
        int FellBack = 0;                   // of them, with at least one default
        std::map<std::string, int> Defaults;  // attribute (the fields' names) -> segments
        std::map<std::string, std::map<std::string, int>> Unusable;  // field -> value -> segments
        std::string MissingGradeField;      // the grade field, when the road layer has none of that name
        int MissingGradeSegments = 0;
        int DefaultGrade = 0;
        std::vector<std::string> Raster;    // notes of the raster analysis
        int Culverts = 0;                   // delivery potentials asked for in the run
        int CulvertsOutside = 0;            // outside the raster
        int CulvertsWithoutDistance = 0;    // on NoData of the distance raster
    };

    void WriteDistanceRaster(host::Raster& distance, const host::Raster& dem);
    [[nodiscard]] double MetersPerUnitForDistances() const;

    host::IApplication* m_app = nullptr;
    host::ExtensionState m_state = host::ExtensionState::Enabled;

    // Settings.
    double m_thresholdHa = kDefaultThresholdHa;
    std::string m_factorFile;
    std::string m_factorProblem;
    FactorTable m_factors;
    std::string m_gradeField = "grade";
    ChannelSource m_channels = ChannelSource::MappedStreams;
    host::FeatureClassPtr m_streamClass;

    // Defaults handed over by the run (the host's initial values).
    int16_t m_age = 0;
    int16_t m_cover = 50;
    int16_t m_width = 12;
    int16_t m_grade = 6;
    std::string m_surface = "G2";
    std::string m_traffic = "L";

    // Rasters and the delivery distance.
    host::RasterLayerPtr m_distLayer;
    std::string m_distPath;
    double m_metersPerUnit = 0.0;  // of the analysed DEM or the handed-back layer; 0 unknown
    int16_t m_maxDelivery = 0;
    bool m_maxDeliverySet = false;

    long m_mappedCells = 0;

    Notes m_notes;
    bool m_inRun = false;  // between a successful AnalyzeRasters and AnalysisFinished
    std::optional<PreparedRasters> m_prepared;  // by PrepareRasters, until AnalyzeRasters
};

}  // namespace sedmodel
