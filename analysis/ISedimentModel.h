#pragma once
// The contract with the sediment model, a separate extension of the host that
// is found by its name and used only through this interface. Production and
// delivered sediment are in tonnes per year; delivery potential is a fraction.

#include <cstdint>
#include <memory>
#include <string>

#include "host/data/FeatureClass.h"
#include "host/map/RasterLayer.h"

class ISedimentModel {
public:
    virtual ~ISedimentModel() = default;

    // Delivery potential of a culvert at the point, written to its DELPOT.
    [[nodiscard]] virtual double GetDeliveryPotential(const host::Point& pPoint) = 0;
    // Sediment production of a road segment, written to its SEDPROD.
    [[nodiscard]] virtual double GetSedimentProduction(const host::Feature& pFeature) = 0;
    // Prepares the model for a run; false ends the run.
    [[nodiscard]] virtual bool AnalyzeRasters(const host::FeatureClassPtr& pRoadClass,
                                              const host::RasterPtr& pDem) = 0;
    [[nodiscard]] virtual host::RasterLayerPtr GetDistToStreamsLayer() = 0;
    virtual void SetDistToStreamsLayer(const host::RasterLayerPtr& pLayer) = 0;
    [[nodiscard]] virtual int16_t GetMaxDeliveryDistance() = 0;
    virtual void SetMaxDeliveryDistance(int16_t iDistance) = 0;
    virtual void SetRoadAge(int16_t iAge) = 0;
    virtual void SetSlopeCover(int16_t iCover) = 0;
    virtual void SetRoadWidth(int16_t iWidth) = 0;
    virtual void SetRoadGrade(int16_t iGrade) = 0;
    virtual void SetRoadSurface(const std::string& sSurface) = 0;
    virtual void SetRoadTraffic(const std::string& sTraffic) = 0;
    virtual void ReleaseModel() = 0;
};

// What a sediment model may take from the system besides ISedimentModel: the
// road field holding the grade and the stream layer the user chose. A model
// offers it by implementing this interface too; Run analysis hands both over
// right before AnalyzeRasters (the desktop and the command line go through
// that one place) and calls AnalysisFinished once every culvert is written.
class ISedimentModelSettings {
public:
    virtual ~ISedimentModelSettings() = default;

    // The road field with each segment's grade in percent (the one the road
    // set-up wrote); a model that cannot find it says so.
    virtual void SetGradeFieldName(const std::string& sName) = 0;
    // The user's streams (a line class); null when there is none.
    virtual void SetStreamClass(const host::FeatureClassPtr& pStreamClass) = 0;
    // The run has written every segment and culvert: the model may now tell
    // the user, once, what it noticed.
    virtual void AnalysisFinished() = 0;
    // A hint, well before AnalyzeRasters: the raster work that depends only
    // on this DEM and the stream class handed over may begin now, in the
    // background. AnalyzeRasters gives the same results with or without it.
    virtual void PrepareRasters(const host::RasterPtr& pDem) { (void)pDem; }
};

// The unit of SEDPROD and SED, as the outputs name it.
inline constexpr const char* kSedimentUnits = "t/yr";

inline constexpr const char* kSedimentModelIID = "{751DA1D2-4DEB-4111-A5D0-6F8605E19358}";
